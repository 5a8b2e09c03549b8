#!/usr/bin/env bash
# Compiles the five Unity scripts against the Unity stand-ins, runs the
# catalog lookups under mono, and proves the check live on a broken copy.
# Usage: check_csharp.sh MCS MONO RESOURCES WORK
set -u
mcs="$1"; mono="$2"; resources="$3"; work="$4"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "$mcs" ] || [ ! -x "$mcs" ]; then echo "skipped: mcs not found (Debian package mono-mcs)"; exit 77; fi
if [ -z "$mono" ] || [ ! -x "$mono" ]; then echo "skipped: mono not found (Debian package mono-mcs)"; exit 77; fi
rm -rf "$work"; mkdir -p "$work/broken"
scripts=(TalveryDialogueCatalog.cs TalveryDialogueImporter.cs TalveryDialoguePlayer.cs
         TalveryDialogueDemoBuilder.cs TalverySessionImporter.cs)

compile() {  # compile OUT DIR: the scripts of DIR plus the stand-ins
    local out="$1" dir="$2" files=()
    for s in "${scripts[@]}"; do files+=("$dir/$s"); done
    "$mcs" -nologo -warnaserror+ -target:library -out:"$out" "$here/unity/UnityStubs.cs" "${files[@]}"
}

compile "$work/Talvery.dll" "$resources" || { echo "FAILED: the Unity scripts do not compile"; exit 1; }
"$mcs" -nologo -out:"$work/checks.exe" -r:"$work/Talvery.dll" "$here/unity/CatalogChecks.cs" || exit 1
(cd "$work" && "$mono" checks.exe) || { echo "FAILED: catalog lookups"; exit 1; }

for s in "${scripts[@]}"; do cp "$resources/$s" "$work/broken/"; done
printf '\r\nnamespace FenwoodMarkHouse.Talvery { class Broken { int x = ; } }\r\n' >> "$work/broken/TalverySessionImporter.cs"
if compile "$work/broken.dll" "$work/broken" > "$work/broken.log" 2>&1; then
    echo "FAILED: a deliberately broken script compiled; the check is not live"; exit 1
fi
echo "Unity scripts compile; catalog lookups pass; a broken copy is refused"
