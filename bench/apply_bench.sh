#!/usr/bin/env bash
# Applies a 1 GB revision split into 100 MB volumes with the updater and
# prints the time beside 7z x of the same volumes and beside the bare
# inflate loop, in one run.
#   bench/apply_bench.sh [BUILD-DIR] [SIZE-MB] [VOLUME]
#   small mode: bench/apply_bench.sh build 64 10m
set -euo pipefail
build=${1:-build}
size=${2:-1024}
volume=${3:-100m}
bench=$build/bin/apply_bench
[[ -x $bench ]] || { echo "build $bench first (cmake --build $build --target apply_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/1234/data" "$work/ours" "$work/7z"
# Half incompressible, half text-like: both inflate paths are exercised.
files=$(( size / 4 ))
for i in $(seq 1 "$files"); do
  if (( i % 2 )); then
    head -c 4194304 /dev/urandom > "$work/tree/1234/data/f$i.bin"
  else
    yes "line $i of a text file that compresses well, with some numbers $RANDOM" | head -c 4194304 > "$work/tree/1234/data/f$i.txt" || true
  fi
done
(cd "$work/tree" && zip -q -r -s "$volume" "$work/ours/1234.zip" 1234)
ls "$work/ours" | wc -l | xargs echo "volumes:"
sync
out=$("$bench" "$work/ours" 1234)
echo "$out"
start=$(date +%s.%N)
(cd "$work/ours" && 7z x -y -o"$work/7z" 1234.zip > /dev/null)
sync
end=$(date +%s.%N)
apply=$(sed -n 's/.*apply \([0-9.]*\) s.*/\1/p' <<<"$out")
diff -r "$work/7z/1234" "$work/ours" -x '1234.z*' -x updater.log > /dev/null || { echo "extracted trees differ"; exit 1; }
python3 -c "print(f'7z x {$end-$start:.2f} s; apply / 7z {$apply/($end-$start):.2f}')"
