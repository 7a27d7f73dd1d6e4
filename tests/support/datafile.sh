# Data files read through the one reader (datafile.awk), and checked against the emulator's
# trace (qmx-sim --trace). Sourced by scripts.
datafile_awk="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/datafile.awk"

# The facts of a data file (see datafile.awk): datafile_facts FILE
datafile_facts() {
    if [[ -f "$1" ]]; then awk -f "$datafile_awk" -v out=facts "$1"; else echo "header=0 rows=0 whole=0 torn=0"; fi
}
# One fact: datafile_fact FILE NAME (empty when the file lacks it)
datafile_fact() { datafile_facts "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
# The column line and the rows of a data file, as they are (line 1 names the columns): datafile_table FILE
datafile_table() { [[ -f "$1" ]] && awk -f "$datafile_awk" -v out=table "$1"; }
# The readings of a data file, "TIME,v1,s1,...,range" a line: datafile_readings FILE
datafile_readings() { [[ -f "$1" ]] && awk -f "$datafile_awk" -v out=readings "$1"; }

# A log against the trace of the emulator that served it: trace_match FILE TRACE [FROM]
# The log's readings are found in order among those its port streamed (after the first FROM
# of them). Prints "matched lost foreign first last": the readings found, those streamed between
# the first found and the last that the log lacks, the log's readings that the unit never sent,
# and the places in the port's stream of the first and last found (1 for the first it sent).
trace_match() {
    local port
    port=$(datafile_fact "$1" port)
    datafile_readings "$1" | awk -F, -v port="$port" -v from="${3:-0}" '
        FNR == NR { if ($1 == port) sent[++m] = substr($0, length($1) + 2); next }
        { row = substr($0, index($0, ",") + 1)
          for (k = (j ? j : from) + 1; k <= m && sent[k] != row; k++) {}
          if (k > m) { foreign++; next }
          if (!first) first = k
          last = k; matched++; j = k }
        END { print matched + 0, (matched ? last - first + 1 - matched : 0), foreign + 0, first + 0, last + 0 }' "$2" -
}
# The readings a port streamed so far by the trace: trace_sent TRACE COMn
trace_sent() { grep -c "^$2," "$1" 2>/dev/null || true; }
