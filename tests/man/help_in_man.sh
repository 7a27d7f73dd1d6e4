#!/usr/bin/env bash
# Every option that `PROGRAM --help` lists appears in the program's man page source:
# each --option and -o, each key= of a unit option, and the first word of each
# indented line (commands, placeholders, flag options).
#   help_in_man.sh PROGRAM PAGE.scd
set -euo pipefail
program="$1" page="$2"
help=$("$program" --help)
mapfile -t words < <(
    {
        grep -oE '(^|[ [|])--?[a-zA-Z][a-zA-Z-]*' <<<"$help" | sed -E 's/^[ [|]//'
        grep -oE '[a-z_]+=' <<<"$help"
        grep -E '^  [^ ]' <<<"$help" | awk '{ print $1 }' | sed -E 's/=.*//'
    } | sort -u)
# The man source writes "--option" and "key=" as they are, bold or not.
text=$(sed -E 's/\*//g; s/(^|[^A-Za-z0-9])_/\1/g; s/_([^A-Za-z0-9]|$)/\1/g; s/\\//g' "$page")
missing=0
for w in "${words[@]}"; do
    [[ -z "$w" ]] && continue
    if ! grep -qF -- "$w" <<<"$text"; then
        echo "$(basename "$program") --help lists '$w', which $(basename "$page") does not" >&2
        missing=1
    fi
done
echo "$(basename "$program"): ${#words[@]} options of --help checked against $(basename "$page")"
exit $missing
