# Shared by ./run, ./test and bench/run: install what the build needs, then
# configure and build. Sourced, not run.

ZUDEZIR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The second line makes and checks the Debian package: dpkg-shlibdeps, the
# desktop entry's validator, groff and man for the manual pages, lintian,
# and bash-completion to try the completion of zudezir-cli.
ZUDEZIR_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev
                  libgl-dev libgtest-dev googletest fonts-dejavu-core fonts-liberation2
                  dpkg-dev desktop-file-utils man-db groff-base lintian bash-completion)

zudezir_install_packages() {
    local missing=() p
    for p in "${ZUDEZIR_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

# zudezir_build BUILD_DIR [extra cmake options...]; ZUDEZIR_TARGETS limits
# the build to those targets (the whole tree otherwise).
zudezir_build() {
    local dir=$1
    shift
    local werror=OFF
    [ "${ZUDEZIR_WERROR:-}" = "ON" ] && werror=ON
    cmake -S "$ZUDEZIR_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DZUDEZIR_WERROR=$werror "$@" >/dev/null
    local targets=()
    for t in ${ZUDEZIR_TARGETS:-}; do targets+=(--target "$t"); done
    cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}
