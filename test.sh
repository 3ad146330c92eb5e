#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in a normal build and once
# with AddressSanitizer and UndefinedBehaviorSanitizer. Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVI_SANITIZE=ON

status=0
export ASAN_OPTIONS=detect_leaks=0
(cd build-asan && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
echo
echo "== normal build =="
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
exit $status
