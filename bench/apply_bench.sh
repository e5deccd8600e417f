#!/usr/bin/env bash
# Applies a revision of game-like files (bench/gametree.py: incompressible
# blobs, XML, CSV, small scripts; 3 bytes to 40 MB) split into volumes with
# the update run's own extraction, beside `7z x` of the same volumes, for
# several rounds in one run, the side that goes first alternating.
#   bench/apply_bench.sh [BUILD-DIR] [SIZE-MB] [VOLUME] [ROUNDS]
#   defaults: build 1024 100m 5; small mode: bench/apply_bench.sh build 64 8m 3
# Each round starts from an empty folder holding the volumes (hard links),
# after a `sync`. Ours is the apply time apply_bench prints (the archive
# applied over the folder, its one 100 ms pause left out) plus a `sync`;
# theirs is `7z x` plus a `sync`. Prints min and median of each, the ratios,
# and each side's peak resident memory; apply_bench's own line (with its
# bare inflate loop over the same entries) is shown for every round.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
size=${2:-1024}
volume=${3:-100m}
rounds=${4:-5}
bench=$build/bin/apply_bench
[[ -x $bench ]] || { echo "build $bench first (ninja -C $build apply_bench; needs -DVH_BENCH=ON)"; exit 1; }
command -v 7z > /dev/null || { echo "7z is missing (apt-get install -y p7zip-full)"; exit 1; }
fs=$(stat -f -c %T "$build")
[[ $fs != tmpfs && $fs != ramfs ]] || { echo "$build is on a $fs: the benchmark writes to a disk"; exit 1; }
work=$(mktemp -d "$build/apply_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
measure() { python3 -B "$here/measure.py" "$@"; }

python3 -B "$here/gametree.py" "$work/tree/1234" --size "$size"
mkdir -p "$work/volumes"
(cd "$work/tree" && zip -q -r -s "$volume" "$work/volumes/1234.zip" 1234)
echo "volumes: $(ls "$work/volumes" | wc -l), $(du -sm "$work/volumes" | cut -f1) MB"

results=$work/results.txt
ours() {
  rm -rf "$work/ours"
  mkdir "$work/ours"
  ln "$work"/volumes/* "$work/ours/"
  sync
  : > "$work/run.txt"
  out=$(measure run "$work/run.txt" apply -- "$bench" "$work/ours" 1234)
  measure run "$work/run.txt" sync -- sync
  echo "  ours:   $out"
  apply=$(sed -n 's/.*apply \([0-9.]*\) s.*/\1/p' <<<"$out")
  awk -v apply="$apply" '$1 == "apply" { peak = $3 } $1 == "sync" { s = $2 } END { printf "ours %.6f %d\n", apply + s, peak }' \
    "$work/run.txt" >> "$results"
}
theirs() {
  rm -rf "$work/7z"
  mkdir "$work/7z"
  sync
  measure run "$results" 7z -- sh -c "7z x -y -bd -o'$work/7z' '$work/volumes/1234.zip' > /dev/null && sync"
  echo "  7z x:   $(tail -n 1 "$results" | awk '{ printf "%.2f s", $2 }')"
}

for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  if ((round % 2)); then ours; theirs; else theirs; ours; fi
  if ((round == 1)); then
    diff -r "$work/tree/1234" "$work/7z/1234" > /dev/null || { echo "7z's tree differs from the source"; exit 1; }
    diff -r "$work/7z/1234" "$work/ours" -x '1234.z*' -x updater.log > /dev/null || { echo "extracted trees differ"; exit 1; }
  fi
done
measure summary "$results" ratio-of ours 7z
