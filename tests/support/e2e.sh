# What the end-to-end scripts share. Sourced with the build's bin folder as $1: sets bin, a work
# folder with a private runtime folder, and check() with its counts (report() prints them and
# gives the exit status).
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
failures=0
pass=0
check() { # name, condition...
    local name="$1"
    shift
    if "$@"; then pass=$((pass + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
report() { # what was tested
    echo "$1: $pass passed, $failures failed"
    return $((failures > 0))
}
