# The checks of the end-to-end scripts: check NAME CONDITION... counts a pass, or says FAIL
# with the name and counts a failure. Sourced by scripts.
failures=0
pass=0
check() { # name, condition...
    local name="$1"
    shift
    if "$@"; then pass=$((pass + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
