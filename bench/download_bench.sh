#!/usr/bin/env bash
# Downloads a 1 GB volume from nginx on loopback with the updater's driver
# and with curl, in one run, and prints both throughputs and their ratio.
#   bench/download_bench.sh [BUILD-DIR] [SIZE-MB]
set -euo pipefail
build=${1:-build}
size=${2:-1024}
bench=$build/bin/download_bench
[[ -x $bench ]] || { echo "build $bench first (cmake --build $build --target download_bench)"; exit 1; }
# Memory-backed by default, so that the disk does not drown the difference.
work=$(mktemp -d -p "${VH_BENCH_DIR:-$( [[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo /tmp)}")
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; wait; rm -rf "$work"' EXIT
mkdir -p "$work/root/patch" "$work/ours" "$work/curl"
dd if=/dev/urandom of="$work/root/patch/1.zip" bs=1M count="$size" status=none
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
master_process off; daemon off; error_log $work/error.log; pid $work/nginx.pid;
events {}
http { access_log off; sendfile on; client_body_temp_path $work/b; proxy_temp_path $work/p;
  fastcgi_temp_path $work/f; uwsgi_temp_path $work/u; scgi_temp_path $work/s;
  server { listen 127.0.0.1:$port; root $work/root; } }
CONF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done

best_ours=0; best_curl=0
for round in 1 2 3; do
  rm -f "$work/curl/1.zip"
  start=$(date +%s.%N)
  curl -s -o "$work/curl/1.zip" -H "Range: bytes=0-" "http://127.0.0.1:$port/patch/1.zip"
  end=$(date +%s.%N)
  c=$(python3 -c "print(f'{$size*1048576/($end-$start)/1e6:.1f}')")
  o=$("$bench" 127.0.0.1 "$port" /patch/ 1.zip "$work/ours")
  cmp -s "$work/ours/1.zip" "$work/root/patch/1.zip" || { echo "our download differs"; exit 1; }
  echo "round $round: ours $o MB/s, curl $c MB/s"
  best_ours=$(python3 -c "print(max($best_ours, $o))")
  best_curl=$(python3 -c "print(max($best_curl, $c))")
done
python3 -c "print(f'best: ours {$best_ours} MB/s, curl {$best_curl} MB/s, ratio {100*$best_ours/$best_curl:.1f} %')"
