# The one reader of the data files (the device library's logs and `qmxctl log`) for the
# scripts and the tests. A file is its header lines ("key,value") up to a blank line, the
# column line, then one row per reading, each ended by CR LF. Every column is found by its
# header, never by its place, so that added columns ("elapsed_s", "alarms") and the unit's
# name before the channel headers of a file of several units read alike:
#   time                          the reading's time (ISO 8601, to the millisecond)
#   ch1 ... / CH1 [mA] ...        the values        ("QMX-106 COM205 CH1 [mA]" in a file of several units)
#   status1 ...                   their status
#   range                         the range
#   quantity                      what the value measures, where a mode changes it (QMX-107, QMX-131)
# A gap (the unit gone) is a row whose value cells are all empty; it is whole, and no reading.
#
#   awk -f datafile.awk -v out=facts FILE
#       one line of facts: header=1 when the header lines and the column line are there,
#       model= port= interval_ms= channels= (value columns) columns= rows= (every line after
#       the column line) whole= (rows with every column, a time and CR LF) torn= gaps=
#       first= last= (the times of the first and last whole row that is a reading)
#   awk -f datafile.awk -v out=readings FILE
#       one line per whole row that is a reading: "TIME,v1,s1,...,vn,sn,range[,quantity]", the
#       fields in the order of the emulator's trace after its port
#   awk -f datafile.awk -v out=times FILE
#       the time of every whole row that is a reading, one a line
#   awk -f datafile.awk -v out=table FILE
#       the column line and every line after it, as they are: a script that reads the rows
#       itself finds the columns by name on the table's first line, whatever lines come before
function header_of(name) { sub(/\r$/, "", name); return name }
BEGIN { FS = ","; part = "head" }
part == "head" {
    line = $0
    sub(/\r$/, "", line)
    if (line == "") { part = "columns"; next }
    key = substr(line, 1, index(line, ",") - 1)
    value = substr(line, index(line, ",") + 1)
    if (key != "") head[key] = value
    next
}
part == "columns" {
    part = "rows"
    if (out == "table") print
    columns = NF
    for (i = 1; i <= NF; i++) {
        name = header_of($i)
        if (name == "time") timeColumn = i
        else if (match(name, /(^| )([Cc][Hh])[0-9]+( \[[^]]*\])?$/)) {
            n = substr(name, RSTART, RLENGTH); sub(/^ /, "", n); sub(/ .*/, "", n); n = substr(n, 3) + 0
            valueColumn[n] = i; if (n > channels) channels = n
        } else if (match(name, /(^| )status[0-9]+$/)) {
            n = substr(name, RSTART, RLENGTH); sub(/^ ?status/, "", n); statusColumn[n + 0] = i
        } else if (match(name, /(^| )range$/)) rangeColumn = i
        else if (match(name, /(^| )quantity$/)) quantityColumn = i
    }
    ok = timeColumn > 0 && rangeColumn > 0 && channels > 0 && ("model" in head) && ("port" in head)
    for (c = 1; c <= channels; c++) ok = ok && valueColumn[c] > 0 && statusColumn[c] > 0
    next
}
out == "table" { print; next }
{
    rows++
    whole = ok && /\r$/ && NF == columns && $timeColumn ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9]([+-][0-9][0-9]:[0-9][0-9]|Z)$/
    if (!whole) { torn++; next }
    sub(/\r$/, "")
    gap = 1
    for (c = 1; c <= channels; c++) if ($(valueColumn[c]) != "") gap = 0
    if (gap) { gaps++; next }
    wholeRows++
    if (first == "") first = $timeColumn
    last = $timeColumn
    if (out == "readings") {
        row = $timeColumn
        for (c = 1; c <= channels; c++) row = row "," $(valueColumn[c]) "," $(statusColumn[c])
        row = row "," $rangeColumn
        if (quantityColumn) row = row "," $quantityColumn
        print row
    } else if (out == "times") print $timeColumn
}
END {
    if (out == "facts")
        printf "header=%d model=%s port=%s interval_ms=%s channels=%d columns=%d rows=%d whole=%d torn=%d gaps=%d first=%s last=%s\n",
            ok, head["model"], head["port"], head["interval_ms"], channels, columns, rows, wholeRows, torn, gaps, first, last
}
