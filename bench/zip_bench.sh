#!/usr/bin/env bash
# Reading speed of the zip component beside the outside tools, in one run.
#
#   bash bench/zip_bench.sh            1024 MB of game-like data
#   bash bench/zip_bench.sh --quick    100 MB
#   bash bench/zip_bench.sh 300        any size in MB
#
# Makes the data, a plain archive (Info-ZIP zip) and the same archive split
# into 100 MB volumes (20 MB in quick mode), then times, over every entry
# inflated and CRC-checked with the output thrown away:
#   ours, a bare zlib inflate + crc32 loop (the limit), bsdtar, 7z, unzip;
# and for one encrypted stored entry: ours against a bare decrypt loop.
# Prints each time and ratio, and the peak resident memory of ours.
# ZIP_BENCH names the zip_bench program (default: built into build-bench/).
set -euo pipefail
cd "$(dirname "$0")/.."

size=1024
volume=100m
if [[ "${1:-}" == "--quick" ]]; then
  size=100
  volume=20m
elif [[ -n "${1:-}" ]]; then
  size=$1
fi

bench=${ZIP_BENCH:-}
if [[ -z "$bench" ]]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_TESTS=OFF >/dev/null
  cmake --build build-bench --target zip_bench >/dev/null
  bench=build-bench/bin/zip_bench
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zip_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== making ${size} MB of data and the archives in $work"
"$bench" gen "$work/data" "$size"
(cd "$work/data" && zip -q -r ../plain.zip .)
(cd "$work" && zip -q plain.zip --out split.zip -s "$volume")
ls "$work"/split.* | wc -l | xargs echo "split volumes:"

now() { date +%s.%N; }
# seconds a command takes; its output is dropped
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo "nan"; return; }
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
ours() { # prints seconds; the peak memory is left for peak_kb
  "$bench" "$@" >"$work/last"
  sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' "$work/last"
}
peak_kb() { sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p' "$work/last"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

sync
# warm the page cache so that every reader sees the same disk
cat "$work"/plain.zip "$work"/split.* >/dev/null

echo "== plain archive"
t_bare=$("$bench" bare "$work/plain.zip" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
t_ours=$(ours read "$work/plain.zip"); peak_plain=$(peak_kb)
t_bsdtar=$(timed bash -c "bsdtar -xOf '$work/plain.zip' >/dev/null")
t_7z=$(timed 7z t "$work/plain.zip")
t_unzip=$(timed unzip -tq "$work/plain.zip")
printf "%-8s %8.2f s\n" bare "$t_bare" ours "$t_ours" bsdtar "$t_bsdtar" 7z "$t_7z" unzip "$t_unzip"
echo "ours / bare (throughput) = $(ratio "$t_bare" "$t_ours")   (needs >= 0.80)"
echo "bsdtar / bare = $(ratio "$t_bare" "$t_bsdtar")  7z / bare = $(ratio "$t_bare" "$t_7z")  unzip / bare = $(ratio "$t_bare" "$t_unzip")"
echo "peak resident memory of ours: ${peak_plain} kB"

echo "== split archive (volumes of $volume)"
t_ours_split=$(ours read "$work/split.zip"); peak_split=$(peak_kb)
t_7z_split=$(timed 7z t "$work/split.zip")
printf "%-8s %8.2f s\n" ours "$t_ours_split" 7z "$t_7z_split"
echo "ours / 7z (throughput) = $(ratio "$t_7z_split" "$t_ours_split")   (needs > 1)"
echo "ours split / bare plain = $(ratio "$t_bare" "$t_ours_split")"
echo "peak resident memory of ours: ${peak_split} kB"

echo "== extraction to disk (ours, plain archive)"
t_extract=$(ours extract "$work/plain.zip" "$work/out")
printf "%-8s %8.2f s   peak %s kB\n" ours "$t_extract" "$(peak_kb)"
rm -rf "$work/out"

echo "== encrypted stored entry ($((size / 5)) MB)"
"$bench" makeenc "$work/enc.zip" $((size / 5)) "Varnholt-pw"
cat "$work/enc.zip" >/dev/null
t_bare_dec=$("$bench" baredecrypt "$work/enc.zip" "Varnholt-pw" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
t_ours_dec=$(ours read "$work/enc.zip" "Varnholt-pw")
printf "%-8s %8.2f s\n" bare "$t_bare_dec" ours "$t_ours_dec"
echo "ours / bare decrypt (throughput) = $(ratio "$t_bare_dec" "$t_ours_dec")   (needs >= 0.90)"
echo "peak resident memory of ours: $(peak_kb) kB"
