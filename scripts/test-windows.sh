#!/usr/bin/env bash
# The whole Windows stage: the cross build (optimised as shipped), its import
# tables and every test of build-win under wine, the fault road of
# vhupdater.exe and the skin page in Chromium included. The test command runs
# the same stage without those two longer runs. About 12 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [[ $(id -u) == 0 ]]; then
  bash scripts/install-deps.sh --browser
fi
if command -v npm >/dev/null; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVH_WERROR=ON \
      -DCMAKE_BUILD_TYPE=Release -DVH_TESTS=ON -DVH_BENCH=OFF >/dev/null
cmake --build build-win -j"$jobs"
bash scripts/check-imports.sh build-win/bin/vhupdater.exe build-win/bin/vhpatch.exe
winetmp=$(mktemp -d)
export VH_WINEPREFIX=$winetmp/prefix
trap 'WINEPREFIX=$VH_WINEPREFIX wineserver -k 2>/dev/null || true; rm -rf "$winetmp"' EXIT
(cd build-win && ctest --output-on-failure --no-tests=error -j"$jobs" --timeout 900)
echo "Windows stage passed"
