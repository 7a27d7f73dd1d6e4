# A log checked against what the emulator sent (qmx-sim --trace). Sourced by scripts.
source "$(dirname "${BASH_SOURCE[0]}")/datafile.sh"

# Readings a unit streamed that its log lacks, counted against the emulator's trace
# (qmx-sim --trace): the log's rows are found in order among the readings its port streamed;
# every one streamed between the log's first row and its last that is not in the log is lost.
# Prints "lost foreign": foreign rows are rows the unit never sent. A log in which no reading
# was found has nothing to count: its loss reads -1, never 0.
lost_vs_trace() {
    local matched lost foreign
    read -r matched lost foreign _ < <(trace_match "$1" "$2")
    ((matched > 0)) || lost=-1
    echo "$lost $foreign"
}
