#!/usr/bin/env bash
# Installs what is missing, builds everything (plug-in, tests, host check,
# benchmarks) in Release and runs every test with ctest.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"

talvery_install_missing
talvery_configure "$TALVERY_ROOT/build-tests" -DTALVERY_BUILD_TESTS=ON
cmake --build "$TALVERY_ROOT/build-tests" -j "$TALVERY_JOBS"
cd "$TALVERY_ROOT/build-tests"
ctest --output-on-failure -j "$TALVERY_JOBS" --timeout 600
