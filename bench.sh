#!/usr/bin/env bash
# Benchmarks: builds a Release tree and runs every bench/*.sh with BUILD pointing at it.
# Figures are reported side by side with third-party peers, as ratios.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh test
bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release
export BUILD=$(pwd)/build-bench
for script in bench/*.sh; do
  echo "=== $(basename "$script" .sh) ==="
  bash "$script"
  echo
done
