#!/usr/bin/env bash
# Starts the Standalone app on a virtual display, lets it run, asks it to quit
# and fails if it crashed before or did not end cleanly after.
set -u
app="$1"
[ -x "$app" ] || { echo "no Standalone app at $app"; exit 1; }
log=$(mktemp)
# A private HOME: the app's settings and preferences go there, not to the user's.
home=$(mktemp -d)
export HOME="$home"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    "$0" > "$1" 2>&1 &
    pid=$!
    sleep 4
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"; echo "exited early with status $?"; exit 1
    fi
    kill -TERM "$pid"
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"; echo "did not quit on SIGTERM"; exit 1
    fi
    wait "$pid"; status=$?
    # 143 = ended by SIGTERM through the default handler, 0 = JUCE quit cleanly
    if [ "$status" -ne 0 ] && [ "$status" -ne 143 ]; then
        echo "quit with status $status"; exit 1
    fi
' "$app" "$log"
rc=$?
cat "$log"
if grep -qE "Leaked objects detected|JUCE Assertion failure|Segmentation fault" "$log"; then
    rc=1
fi
rm -f "$log"
rm -rf "$home"
exit $rc
