# A log checked against what the emulator sent (qmx-sim --trace). Sourced by scripts.

# A row's fields after its time and elapsed seconds are the trace's line after its port.
# Readings a unit streamed that its log lacks, counted against the emulator's trace
# (qmx-sim --trace): the log's rows are found in order among the readings its port streamed;
# every one streamed between the log's first row and its last that is not in the log is lost.
# Prints "lost foreign": foreign rows are rows the unit never sent.
lost_vs_trace() {
    local port
    port=$(sed -n 2p "$1" | cut -d, -f2 | tr -d '\r')
    awk -F, -v port="$port" '
        FNR == NR { if ($1 == port) sent[++m] = substr($0, length($1) + 2); next }
        FNR > 6 { row = $0; sub(/^[^,]*,[^,]*,/, "", row); sub(/\r$/, "", row)
                  for (k = j + 1; k <= m && sent[k] != row; k++) {}
                  if (k > m) { foreign++; next }
                  if (!first) first = k
                  last = k; matched++; j = k }
        END { print (matched ? last - first + 1 - matched : 0), foreign + 0 }' "$2" "$1"
}
