#!/usr/bin/env bash
# Compiles every source of the plug-in and of the engine library for aarch64
# with the project's own flags (syntax only): the code must build for any CPU
# that GCC targets, not just the one it is developed on. Then cross-builds the
# engine library and its tests for aarch64 (GoogleTest from Debian's sources)
# and runs them under qemu-user: the engine must give the same samples there,
# its render checksums included. Installs Debian's cross compiler, qemu-user,
# GoogleTest's sources and the arm64 headers of the libraries that keep them
# per architecture. Not part of ./test.sh.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

talvery_install_missing

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# libmpg123 keeps mpg123.h under /usr/include/<triplet>/.
cross_packages=(g++-aarch64-linux-gnu libmpg123-dev:arm64 qemu-user-static googletest)
missing=()
for p in "${cross_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The host build's compile commands carry the flags; only the binary-data
# headers that the sources include need generating.
dir="$TALVERY_ROOT/build-aarch64-check"
talvery_configure "$dir" -DTALVERY_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
headers=()
for target in TalveryImportersData TalveryFonts TalveryBrand; do
    headers+=("juce_binarydata_$target/JuceLibraryCode/$target.h")
done
cmake --build "$dir" --target "${headers[@]}" > /dev/null

python3 - "$TALVERY_ROOT" "$dir/compile_commands.json" "$TALVERY_JOBS" <<'PY'
import json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

root, commands, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
folders = ("core", "engine", "effects", "recording", "editor", "pages", "studio", "game")

def cross(entry):
    args = shlex.split(entry["command"])
    out = ["aarch64-linux-gnu-g++", "-fsyntax-only"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
        elif a in ("-o", "-c"):
            skip = a == "-o"
        else:
            out.append(a)
    return out

entries = []
for e in json.load(open(commands)):
    rel = os.path.relpath(e["file"], root)
    if rel.split(os.sep)[0] in folders:
        entries.append((rel, e))
entries.sort()

def run(item):
    rel, e = item
    p = subprocess.run(cross(e), cwd=e["directory"], capture_output=True, text=True)
    return rel, p.returncode, p.stderr

failed = 0
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for rel, rc, err in pool.map(run, entries):
        if rc != 0:
            failed += 1
            print(f"FAILED {rel}\n{err}", flush=True)
print(f"aarch64: {failed} of {len(entries)} sources failed")
sys.exit(1 if failed else 0)
PY

# The engine library and its tests for aarch64. talvery_dsp needs nothing but
# the C++ library; GoogleTest is built from Debian's sources with the same
# cross compiler into the build folder.
cross="$TALVERY_ROOT/build-aarch64"
toolchain="$cross/aarch64.cmake"
mkdir -p "$cross"
cat > "$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu "$cross/gtest")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
launcher=()
command -v ccache > /dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$cross/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$cross/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$cross/gtest" -DBUILD_GMOCK=OFF \
        "${launcher[@]}" > /dev/null
    cmake --build "$cross/gtest-build" -j "$TALVERY_JOBS" > /dev/null
    cmake --install "$cross/gtest-build" > /dev/null
fi
cmake -S "$TALVERY_ROOT" -B "$cross/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTALVERY_DSP_ONLY=ON -DTALVERY_BUILD_TESTS=ON "${launcher[@]}" > /dev/null
cmake --build "$cross/build" -j "$TALVERY_JOBS" --target talvery_dsp_tests > /dev/null
tests="$cross/build/tests/talvery_dsp_tests"
readelf -h "$tests" | grep -q AArch64 || { echo "$tests is not an aarch64 program"; exit 1; }

# qemu-user 7.2 here never returns from an aarch64 program's first thread
# start (a program that only starts and joins one std::thread hangs alike),
# so the tests that start threads run natively only, in ./test.sh.
threaded="MeterTransport.LosesNoPeakWhenTakenConcurrently"
threaded+=":InputScopeTransport.OneWriterAndOneReaderSeeEveryAcceptedFrameInOrder"
threaded+=":AdaptiveToneCapture.TwoThreadsArmCancelReArmAndComplete"
threaded+=":AllocationCounter.IgnoresOtherThreadsAndPlainArithmetic"
start=$(date +%s)
status=0
timeout 7200 qemu-aarch64-static -L /usr/aarch64-linux-gnu "$tests" --gtest_filter="-$threaded" > "$cross/tests.log" 2>&1 \
    || status=$?
grep -E "^\[  (PASSED|FAILED|SKIPPED)  \]|DISABLED TEST" "$cross/tests.log" || tail -n 20 "$cross/tests.log"
echo "aarch64: talvery_dsp_tests under qemu-aarch64-static: exit $status in $(( $(date +%s) - start )) s (log: $cross/tests.log)"
exit "$status"
