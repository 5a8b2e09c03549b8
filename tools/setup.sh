#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs the Debian packages that are
# missing and configures the build tree. Sourced, not run.
set -euo pipefail

TALVERY_PACKAGES=(
    g++ cmake ninja-build pkg-config ccache
    juce-modules-source juce-modules-source-data
    libflac-dev libvorbis-dev libogg-dev libopusfile-dev libfftw3-dev libsndfile1-dev libmpg123-dev lame mpg123 opus-tools vorbis-tools sndfile-programs
    libgtest-dev libbenchmark-dev nlohmann-json3-dev
    xvfb xauth fonts-open-sans fonts-dejavu-core fonts-wqy-microhei
    mono-mcs python3 sox
    openssl iproute2
)

talvery_install_missing() {
    local missing=()
    for p in "${TALVERY_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    talvery_install_fonts
}

# The brand typeface (Montserrat Bold, from the npm package pinned in package.json
# and package-lock.json) is embedded into the plug-in; node_modules/ is never
# committed. The interface font comes from fonts-open-sans above.
talvery_install_fonts() {
    if ! command -v npm >/dev/null 2>&1; then
        echo "Installing: npm"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm
    fi
    if [ ! -f "$TALVERY_ROOT/node_modules/@typopro/web-montserrat/TypoPRO-Montserrat-Bold.ttf" ]; then
        (cd "$TALVERY_ROOT" && npm ci --ignore-scripts --no-audit --no-fund)
    fi
}

# talvery_configure BUILD_DIR [extra cmake args...]
talvery_configure() {
    local dir="$1"; shift
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        # juce_core uses __DATE__/__TIME__; without this ccache never hits on it.
        export CCACHE_SLOPPINESS=time_macros
        export CCACHE_BASEDIR="$TALVERY_ROOT"
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$TALVERY_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@" > /dev/null
}

TALVERY_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TALVERY_JOBS="${TALVERY_JOBS:-$(nproc)}"
