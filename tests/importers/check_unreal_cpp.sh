#!/usr/bin/env bash
# Syntax smoke check of the Unreal C++ files against stand-in headers (not an
# Unreal build), and proof that the check is live on a broken copy.
# Usage: check_unreal_cpp.sh CXX RESOURCES WORK
set -u
cxx="$1"; resources="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "$cxx" ] || [ ! -x "$cxx" ]; then echo "skipped: g++ not found (Debian package g++)"; exit 77; fi
rm -rf "$work"; mkdir -p "$work/broken"
check() {  # check DIR
    # Headers go through a one-line unit, as a module's sources include them.
    for f in TalveryDialogueRow.h TalveryDialoguePlayerComponent.h TalveryDialoguePlayerComponent.cpp; do
        printf '#include "%s"\n' "$f" | "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
            -I "$here/unreal/stubs" -I "$1" -x c++ - || return 1
    done
}
check "$resources" || { echo "FAILED: the Unreal C++ files do not compile against the stand-ins"; exit 1; }
cp "$resources"/TalveryDialogue*.h "$resources"/TalveryDialoguePlayerComponent.cpp "$work/broken/"
printf '\r\nstatic int broken = UndeclaredTalveryName;\r\n' >> "$work/broken/TalveryDialoguePlayerComponent.cpp"
if check "$work/broken" > "$work/broken.log" 2>&1; then
    echo "FAILED: a deliberately broken file compiled; the check is not live"; exit 1
fi
echo "Unreal C++ files pass the syntax smoke check; a broken copy is refused"
