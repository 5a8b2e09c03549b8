#!/usr/bin/env bash
# Byte-compiles both Unreal Python importers, runs their checks against a
# fake `unreal` module, and proves the check live on a broken copy.
# Usage: check_python.sh PYTHON RESOURCES WORK
set -u
python="$1"; resources="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "$python" ] || [ ! -x "$python" ]; then echo "skipped: python3 not found (Debian package python3)"; exit 77; fi
rm -rf "$work"; mkdir -p "$work"
for s in import_talvery_dialogue.py import_talvery_session.py; do
    "$python" -c 'import py_compile, sys; py_compile.compile(sys.argv[1], cfile=sys.argv[2], doraise=True)' \
        "$resources/$s" "$work/$s.pyc" || { echo "FAILED: $s does not compile"; exit 1; }
done
PYTHONDONTWRITEBYTECODE=1 "$python" "$here/unreal/test_importers.py" "$resources" || exit 1
cp "$resources/import_talvery_session.py" "$work/broken.py"
printf '\r\ndef broken(:\r\n    pass\r\n' >> "$work/broken.py"
if "$python" -c 'import py_compile, sys; py_compile.compile(sys.argv[1], cfile=sys.argv[2], doraise=True)' \
        "$work/broken.py" "$work/broken.pyc" > /dev/null 2>&1; then
    echo "FAILED: a deliberately broken script compiled; the check is not live"; exit 1
fi
echo "Unreal Python importers compile and pass; a broken copy is refused"
