#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: in an ASan+UBSan build, the engine's
# tests again under ThreadSanitizer, the Debian package's checks, and everything in the normal
# build (last, so the output ends with CTest's summary of the whole suite).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh test
jobs=$(nproc)
# Warnings are errors in every tree the tests build. The normal tree is the one ./run.sh builds
# without tests: they are turned back on.
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVI_WERROR=ON -DBUILD_TESTING=ON
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVI_SANITIZE=ON -DTAVI_WERROR=ON -DTAVI_BENCHMARKS=OFF
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAVI_TSAN=ON -DTAVI_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target engine_tests effect_chain_tests
# Kessa's plain routines, as built on processors without SSE (e.g. aarch64).
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVI_KESSA_PORTABLE=ON -DTAVI_WERROR=ON >/dev/null
cmake --build build-portable -j"$jobs" --target kessa_tests kessa_dsp_tests

status=0
echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j"$jobs" --timeout 600) || status=1
echo
echo "== Engine fault-injection soak (AddressSanitizer, leaks checked) =="
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ./bin/engine_soak --seconds 60) || status=1
echo
echo "== ThreadSanitizer: engine and effect chain =="
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -R '^(EngineTest|EffectChain)' --timeout 600) || status=1
echo
echo "== Kessa, plain routines only =="
(cd build-portable && ctest --output-on-failure -R '^Kessa\.' -E '^Kessa\.EditorX11$' --timeout 600) || status=1
echo
echo "== Debian package (from the normal build): lintian, desktop files, unpacked and run =="
rm -f out/tavi_*.deb
(bash package.sh build && bash packaging/check_package.sh out/tavi_*.deb) || status=1
echo
echo "== Normal build =="
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600) || status=1
exit $status
