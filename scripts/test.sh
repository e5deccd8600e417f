#!/usr/bin/env bash
# Every test of the project: installs what is missing, checks that every
# include points down the layers, builds, and runs
#  1. the unit and integration tests (warnings are errors),
#  2. the Windows build (mingw-w64): its import tables, its unit tests and
#     its start-up and update runs under wine, in a wine prefix of its own
#     (scripts/test-windows.sh adds the fault road and the skin page),
#  3. the same tests with AddressSanitizer and UndefinedBehaviorSanitizer,
#  4. each fuzz target for a bounded time (VH_FUZZ_SECONDS, default 30).
# Set VH_SKIP_SANITIZE=1, VH_SKIP_WINDOWS=1 or VH_SKIP_FUZZ=1 to leave a stage
# out while working.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

if [[ $(id -u) == 0 ]]; then
  bash scripts/install-deps.sh --browser
fi
# The browser tests drive Chromium with playwright-core (pinned in package-lock.json);
# without it they report themselves skipped.
if command -v npm >/dev/null; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "== layers"
bash scripts/check-layers.sh

echo "== build (release, warnings as errors)"
cmake -S . -B build -G Ninja -DVH_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVH_TESTS=ON -DVH_BENCH=ON \
      -DVH_SANITIZE=OFF -DVH_FUZZ=OFF >/dev/null
cmake --build build -j"$jobs"
echo "== tests"
(cd build && ctest --output-on-failure --no-tests=error -j"$jobs" --timeout 600)

if [[ "${VH_SKIP_WINDOWS:-0}" != 1 ]]; then
  echo "== build (Windows, mingw-w64, warnings as errors)"
  # Unoptimised (the shipped build is -O3): the stage tests what the code does
  # on Windows in a third of the compile time.
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVH_WERROR=ON \
        -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O0" "-DCMAKE_C_FLAGS_RELEASE=-O0" \
        -DVH_TESTS=ON -DVH_BENCH=OFF >/dev/null
  cmake --build build-win -j"$jobs"
  echo "== Windows programs import only system DLLs"
  bash scripts/check-imports.sh build-win/bin/vhupdater.exe build-win/bin/vhpatch.exe
  echo "== tests under wine"
  winetmp=$(mktemp -d)
  export VH_WINEPREFIX=$winetmp/prefix
  trap 'WINEPREFIX=$VH_WINEPREFIX wineserver -k 2>/dev/null || true; rm -rf "$winetmp"' EXIT
  # The longer wine runs (the fault road and the skin page) are
  # scripts/test-windows.sh's, with everything else of this stage.
  (cd build-win && ctest --output-on-failure --no-tests=error -j"$jobs" --timeout 900 -LE wine-long)
  WINEPREFIX=$VH_WINEPREFIX wineserver -k 2>/dev/null || true
  rm -rf "$winetmp"
  trap - EXIT
  unset VH_WINEPREFIX
fi

if [[ "${VH_SKIP_SANITIZE:-0}" != 1 ]]; then
  echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
  cmake -S . -B build-asan -G Ninja -DVH_WERROR=ON -DVH_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVH_TESTS=ON \
        -DVH_FUZZ=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  echo "== tests under sanitizers"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure --no-tests=error -j"$jobs" --timeout 900 -LE nosanitize)
fi

if [[ "${VH_SKIP_FUZZ:-0}" != 1 ]]; then
  echo "== fuzz targets"
  cmake -S . -B build-fuzz -G Ninja -DVH_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  targets=()
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
  cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"
  secs=${VH_FUZZ_SECONDS:-30}
  shopt -s nullglob
  for target in build-fuzz/bin/*_fuzz; do
    name=$(basename "$target")
    corpus=$(mktemp -d)
    seeds=()
    [[ -d fuzz/corpus/$name ]] && seeds=(fuzz/corpus/$name)
    echo "-- $name for ${secs}s"
    "$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       "$corpus" "${seeds[@]}" 2>"$corpus.log" || { tail -50 "$corpus.log"; exit 1; }
    tail -1 "$corpus.log"
    rm -rf "$corpus" "$corpus.log"
  done
fi
echo "all test stages passed"
