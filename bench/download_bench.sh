#!/usr/bin/env bash
# Downloads one volume from nginx on loopback to disk with the updater's
# own download driver and with `curl -o FILE`, in alternating order over
# several rounds, and prints for each the minimum and median time and
# throughput, their ratio, and the peak resident memory of each process.
#
#   bench/download_bench.sh [BUILD-DIR] [--small | SIZE-MB] [ROUNDS]
#     full mode: 1024 MB, 5 rounds; --small: 64 MB
#
# The files are written to disk (VH_BENCH_DIR, else /var/tmp), never to
# memory; between runs the written file is synced and removed outside the
# timing. The driver sleeps 200 ms per volume by design (100 ms after the
# answer, 100 ms after the last byte): "ours" is its whole time, "ours -
# pauses" the same without those 200 ms, which is what is compared.
set -euo pipefail
build=${1:-build}
size=1024
rounds=${3:-5}
case ${2:-} in
  --small) size=64 ;;
  "") ;;
  *) size=$2 ;;
esac
bench=$build/bin/download_bench
[[ -x $bench ]] || { echo "build $bench first (cmake --build $build --target download_bench)"; exit 1; }
command -v nginx >/dev/null || { echo "nginx is needed"; exit 1; }
command -v curl >/dev/null || { echo "curl is needed"; exit 1; }

work=$(mktemp -d -p "${VH_BENCH_DIR:-/var/tmp}" download_bench.XXXXXX)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; wait; rm -rf "$work"' EXIT
mkdir -p "$work/root/patch" "$work/ours" "$work/curl"
head -c $((size * 1048576)) /dev/urandom > "$work/root/patch/1.zip"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
master_process off; daemon off; worker_processes 1; error_log $work/error.log; pid $work/nginx.pid;
events {}
http { access_log off; sendfile on; keepalive_timeout 60s; client_body_temp_path $work/b; proxy_temp_path $work/p;
  fastcgi_temp_path $work/f; uwsgi_temp_path $work/u; scgi_temp_path $work/s;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $work/root; } }
CONF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
# The served file is read once so that both clients get it from the cache.
curl -s -o /dev/null "http://127.0.0.1:$port/patch/1.zip"
sync

python3 - "$work" "$port" "$size" "$rounds" "$bench" <<'PY'
import os, statistics, subprocess, sys, time

work, port, size, rounds, bench = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
source = os.path.join(work, "root/patch/1.zip")
nbytes = os.path.getsize(source)
PAUSES = 0.2  # the driver's fixed sleeps per volume

def run(argv, out):
    """Seconds and peak resident KiB of one child process; the output is
    checked, synced and removed outside the timing."""
    if os.path.exists(out):
        os.remove(out)
    os.sync()
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed" % argv[0])
    if subprocess.run(["cmp", "-s", out, source]).returncode != 0:
        sys.exit("%s: the downloaded file differs" % argv[0])
    os.remove(out)
    os.sync()
    return seconds, usage.ru_maxrss

ours_argv = [bench, "127.0.0.1", port, "/patch/", "1.zip", os.path.join(work, "ours")]
curl_argv = ["curl", "-s", "-o", os.path.join(work, "curl/1.zip"), "http://127.0.0.1:%s/patch/1.zip" % port]
times = {"ours": [], "curl": []}
rss = {"ours": 0, "curl": 0}
for r in range(rounds):
    order = ["curl", "ours"] if r % 2 == 0 else ["ours", "curl"]
    line = []
    for who in order:
        if who == "ours":
            s, m = run(ours_argv, os.path.join(work, "ours/1.zip"))
        else:
            s, m = run(curl_argv, os.path.join(work, "curl/1.zip"))
        times[who].append(s)
        rss[who] = max(rss[who], m)
        line.append("%s %.3f s" % (who, s))
    print("round %d: %s" % (r + 1, ", ".join(line)), flush=True)

def show(name, values):
    lo, med = min(values), statistics.median(values)
    print("%-13s min %.3f s (%6.1f MB/s)  median %.3f s (%6.1f MB/s)"
          % (name, lo, nbytes / lo / 1e6, med, nbytes / med / 1e6))
    return lo, med

print("%d MB to disk, %d rounds" % (size, rounds))
c = show("curl -o", times["curl"])
o = show("ours", times["ours"])
p = show("ours - pauses", [t - PAUSES for t in times["ours"]])
print("speed ratio ours/curl:          min %.2f  median %.2f" % (c[0] / o[0], c[1] / o[1]))
print("speed ratio (ours - pauses)/curl: min %.2f  median %.2f" % (c[0] / p[0], c[1] / p[1]))
print("peak resident memory: ours %.1f MiB, curl %.1f MiB" % (rss["ours"] / 1024, rss["curl"] / 1024))
PY
