#!/usr/bin/env bash
# Merges a source of 1,000 changed entries into a 1 GB package and prints the
# time beside a plain copy of that package (and beside cp), in one run.
#   bench/merge_bench.sh [BUILD-DIR] [PACKAGE-MB] [ENTRIES] [CHANGED]
#   small mode: bench/merge_bench.sh build 64 2000 1000
set -euo pipefail
build=${1:-build}
size=${2:-1024}
entries=${3:-2000}
changed=${4:-1000}
bench=$build/bin/merge_bench
[[ -x $bench ]] || { echo "build $bench first (cmake --build $build --target merge_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" "$work" "$size" "$entries" "$changed" | tee "$work/out.txt"
sync
start=$(date +%s.%N)
cp "$work/pack.ipf.backup" "$work/cp.ipf" && sync "$work/cp.ipf"
end=$(date +%s.%N)
merge=$(sed -n 's/.*merge \([0-9.]*\) s.*/\1/p' "$work/out.txt")
python3 -c "print(f'cp {$end-$start:.2f} s; merge / cp {$merge/($end-$start):.2f}')"
