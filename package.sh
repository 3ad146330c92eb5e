#!/usr/bin/env bash
# Builds Tavi's Debian package, out/tavi_<version>_<arch>.deb: a Release tree of the programs,
# plug-ins and desktop files only (no tests), laid out under /usr by the install rules.
#   ./package.sh [BUILD_DIR]   (an already built tree instead, e.g. the test command's)
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh package
if [ $# -gt 0 ]; then
  tree=$1
  cmake --build "$tree" -j"$(nproc)" --target tavi_programs
else
  tree=build-package
  bash scripts/build.sh "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -- tavi_programs
fi
mkdir -p out
rm -rf "$tree/_package"
(cd "$tree" && cpack -G DEB -B "$(pwd)/_package" >/dev/null)
deb=$(ls "$tree"/_package/tavi_*.deb)
mv -f "$deb" out/
echo "Written: $(pwd)/out/$(basename "$deb")"
