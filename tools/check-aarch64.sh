#!/usr/bin/env bash
# Compiles every source of the plug-in and of the engine library for aarch64
# with the project's own flags (syntax only): the code must build for any CPU
# that GCC targets, not just the one it is developed on. Installs Debian's
# cross compiler and the arm64 headers of the libraries that keep them per
# architecture. Not part of ./test.sh.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

talvery_install_missing

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# libmpg123 keeps mpg123.h under /usr/include/<triplet>/.
cross_packages=(g++-aarch64-linux-gnu libmpg123-dev:arm64)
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
