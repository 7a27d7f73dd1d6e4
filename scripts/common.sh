# Shared by scripts/run, scripts/test and scripts/bench. Source it; do not run it.
set -euo pipefail

QMX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QMX_ROOT

qmx_log() { printf '== %s\n' "$*" >&2; }

# Installs the packages of scripts/packages.txt that are missing.
qmx_ensure_packages() {
    local missing=() pkg
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done < "$QMX_ROOT/scripts/packages.txt"
    ((${#missing[@]} == 0)) && return 0
    qmx_log "installing: ${missing[*]}"
    local sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures (once) and builds one build folder: qmx_build DIR [cmake options...]
qmx_build() {
    local dir="$1"
    shift
    if [[ ! -f "$dir/build.ninja" ]]; then
        cmake -S "$QMX_ROOT" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
    fi
    cmake --build "$dir" --parallel "$(nproc)" >&2
}
