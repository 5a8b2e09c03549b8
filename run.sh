#!/usr/bin/env bash
# Installs what is missing, builds the plug-in in Release, installs the VST3
# bundle into ~/.vst3 and starts the Standalone app.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"

talvery_install_missing
talvery_configure "$TALVERY_ROOT/build" -DTALVERY_BUILD_TESTS=OFF
cmake --build "$TALVERY_ROOT/build" --target Talvery_All -j "$TALVERY_JOBS"

artefacts="$TALVERY_ROOT/build/Talvery_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Talvery.vst3"
cp -R "$artefacts/VST3/Talvery.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Talvery.vst3"

exec "$artefacts/Standalone/Talvery"
