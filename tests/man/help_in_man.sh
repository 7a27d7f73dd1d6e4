#!/usr/bin/env bash
# Every option that `PROGRAM --help` lists appears in the program's man page source:
# each --option and -o, each key= of a unit option, and the first word of each
# indented line (commands, placeholders, flag options). The usage is read from standard
# output, or from standard error for a program that prints it there.
#   help_in_man.sh PROGRAM PAGE.scd
set -euo pipefail
program="$1" page="$2"
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
help=$("$program" --help 2>"$errors")
[[ -n "$help" ]] || help=$(cat "$errors")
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
if [[ ${#words[@]} -eq 0 ]]; then
    echo "$(basename "$program") --help lists no option" >&2
    exit 1
fi
echo "$(basename "$program"): ${#words[@]} options of --help checked against $(basename "$page")"
exit $missing
