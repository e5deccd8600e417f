#!/usr/bin/env bash
# Download to disk from nginx on loopback: the updater beside `curl -o FILE`
# on the same server and files, in alternating order over several rounds.
# Prints the minimum and median time and throughput of each, their ratios,
# and the peak resident memory of each process.
#
#   bench/download_bench.sh [--small] [--size MB] [--rounds N] [--rate MB/s] [--updater] [BUILD-DIR]
#
#   --rate     nginx sends each answer at most this fast (a link's speed:
#              100 is about a gigabit line); without it, as fast as loopback
#              and the processors allow;
#   default    one volume of 1024 MB (--small: 64 MB), 5 rounds, fetched by
#              download_bench: the update run's own driver (CUpdaterDlg::
#              DownloadVolume, with the window's side handling the progress
#              messages), in a process of its own; once as an unsigned
#              server's volume and once checked as a signed server's (its
#              SHA-256 computed as it arrives), to state what the check
#              costs;
#   --updater  the whole program: `vhupdater --console` in a fresh
#              installation updating to a revision of that size, built by
#              vhpatch in volumes of 100 MB (--small: 16 MB); timed from the
#              start to the end of the last download (the run is then
#              stopped: the applying is not measured here). curl fetches the
#              same volumes in one process.
#
# Files go to disk (VH_BENCH_DIR, else /var/tmp); between runs the written
# files are checked against the served ones, synced and removed, outside the
# timing. The updater sleeps by design: 3 s before the run starts, 200 ms per
# volume downloaded (100 ms after the answer, 100 ms after the last byte)
# and 100 ms per volume applied (each but the last is applied, which takes
# no time, before the next is fetched). The figures "- pauses" leave those
# out; they are what is compared with curl.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=build size=1024 rounds=5 updater=0 small=0 sized=0 rate=
while (($#)); do
  case $1 in
    --small) small=1 ;;
    --size) size=$2; sized=1; shift ;;
    --rounds) rounds=$2; shift ;;
    --rate) rate=$2; shift ;;
    --updater) updater=1 ;;
    -*) echo "unknown option $1"; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
((small && !sized)) && size=64
volume=100m
((small)) && volume=16m
for tool in nginx curl cmp /usr/bin/time; do
  command -v $tool >/dev/null || { echo "$tool is needed"; exit 1; }
done
if ((updater)); then
  programs="vhupdater vhpatch"
else
  programs=download_bench
fi
for p in $programs; do
  [[ -x $build/bin/$p ]] || { echo "build $build/bin/$p first (cmake --build $build --target $p)"; exit 1; }
done
build=$(cd "$build" && pwd)

work=$(mktemp -d -p "${VH_BENCH_DIR:-/var/tmp}" download_bench.XXXXXX)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; wait; rm -rf "$work"' EXIT
mkdir -p "$work/root/patch"
if ((updater)); then
  echo "making a revision of $size MB in volumes of $volume with vhpatch"
  python3 - "$here" "$build" "$work" "$size" "$volume" <<'PY'
import os, sys
sys.dont_write_bytecode = True
here, build, work, size, volume = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
sys.path.insert(0, os.path.join(here, "tests/integration/e2e"))
import e2e
e2e.Paths.vhpatch = os.path.join(build, "bin/vhpatch")
old = {"files": {"readme.txt": b"version 0", "release/vh.exe": e2e.GAME_SCRIPT}, "packages": {}}
new = e2e.clone(old)
new["files"]["readme.txt"] = b"version 1"
e2e.make_tree(os.path.join(work, "v0"), old)
e2e.make_tree(os.path.join(work, "v1"), new)
with open(os.path.join(work, "v1/big.bin"), "wb") as f:
    for _ in range(size):
        f.write(os.urandom(1 << 20))
e2e.tool("build", "--old", os.path.join(work, "v0"), "--new", os.path.join(work, "v1"), "--revision", "101",
         "--out", os.path.join(work, "root/patch"), "--volume-size", volume, "--quiet")
PY
  rm -rf "$work/v1"
else
  head -c $((size * 1048576)) /dev/urandom > "$work/root/patch/1.zip"
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
master_process off; daemon off; worker_processes 1; error_log $work/error.log; pid $work/nginx.pid;
events {}
http { access_log off; sendfile on; keepalive_timeout 60s; keepalive_requests 10000; ${rate:+limit_rate ${rate}m;}
  client_body_temp_path $work/b; proxy_temp_path $work/p;
  fastcgi_temp_path $work/f; uwsgi_temp_path $work/u; scgi_temp_path $work/s;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $work/root; } }
CONF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
# The served files are read once so that every run gets them from the cache.
cat "$work"/root/patch/* > /dev/null
sync

python3 - "$here" "$build" "$work" "$port" "$size" "$rounds" "$updater" "$rate" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, tempfile, time
sys.dont_write_bytecode = True
here, build, work, port = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
size, rounds, updater, rate = int(sys.argv[5]), int(sys.argv[6]), sys.argv[7] == "1", sys.argv[8]
sys.path.insert(0, os.path.join(here, "tests/integration/e2e"))
import e2e

served = os.path.join(work, "root/patch")
url = "http://127.0.0.1:%s/patch/" % port
if updater:
    volumes = sorted((n for n in os.listdir(served) if n.startswith("101.")), key=lambda n: (n.endswith(".zip"), n))
else:
    volumes = ["1.zip"]
nbytes = sum(os.path.getsize(os.path.join(served, v)) for v in volumes)
PAUSE_PER_VOLUME = 0.2   # downloaded
PAUSE_PER_APPLIED = 0.1  # every volume but the last is applied (at once) before the next comes
PAUSE_BEFORE_RUN = 3.0


def check_and_clear(folder):
    """The downloaded volumes must be the served ones; then they go."""
    for v in volumes:
        if subprocess.run(["cmp", "-s", os.path.join(folder, v), os.path.join(served, v)]).returncode != 0:
            sys.exit("%s: the downloaded file differs" % os.path.join(folder, v))
    shutil.rmtree(folder)
    os.sync()


def timed(argv):
    """Seconds and peak resident KiB of one program run to its end. GNU time
    starts it: a child of this Python would count Python's own memory from
    before the exec as its peak."""
    report = os.path.join(work, "time.txt")
    os.sync()
    start = time.monotonic()
    code = subprocess.call(["/usr/bin/time", "-f", "%M %U %S", "-o", report, *argv], stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    if code != 0:
        sys.exit("%s failed" % argv[0])
    with open(report) as f:
        peak, user, system = f.read().split()[-3:]
    return seconds, int(peak), float(user) + float(system)


def run_curl():
    folder = os.path.join(work, "curl")
    os.makedirs(folder)
    argv = ["curl", "-s"]
    for v in volumes:
        argv += ["-o", os.path.join(folder, v), url + v]
    seconds, peak, cpu = timed(argv)
    check_and_clear(folder)
    return {"curl": seconds}, peak, cpu


def run_driver(checked=()):
    folder = os.path.join(work, "ours")
    os.makedirs(folder)
    seconds, peak, cpu = timed([os.path.join(build, "bin/download_bench"), "127.0.0.1", port, "/patch/", volumes[0], folder,
                                *checked])
    check_and_clear(folder)
    if checked:
        return {"ours checked": seconds, "ours checked - pauses": seconds - PAUSE_PER_VOLUME}, peak, cpu
    return {"ours": seconds, "ours - pauses": seconds - PAUSE_PER_VOLUME}, peak, cpu


def run_checked():
    """The driver checking the volume as a signed server's."""
    return run_driver((str(os.path.getsize(os.path.join(served, volumes[0]))), signed_digest))


def run_updater():
    e2e.Paths.updater = os.path.join(build, "bin/vhupdater")
    e2e.Paths.source = here
    install = os.path.join(work, "game")
    e2e.make_installation(install, os.path.join(work, "v0"), url, revision=100)
    runtime = tempfile.mkdtemp(dir=work)
    os.chmod(runtime, 0o700)
    downloading = "status: " + e2e.config_text("Downloading")
    updating = "status: " + e2e.config_text("Updating")
    os.sync()
    start = time.monotonic()
    proc = subprocess.Popen(e2e.updater_argv(install), cwd="/", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=e2e.runtime_env(runtime))
    first = end = None
    for raw in proc.stdout:
        line = raw.decode(errors="replace")
        if first is None and line.startswith(downloading):
            first = time.monotonic()
        if line.startswith(updating):
            end = time.monotonic()
            break
    # The peak of the program itself (its own memory since the exec), and
    # its processor time so far.
    peak = 0
    with open("/proc/%d/status" % proc.pid) as f:
        for field in f:
            if field.startswith("VmHWM:"):
                peak = int(field.split()[1])
    with open("/proc/%d/stat" % proc.pid) as f:
        ticks = f.read().rsplit(")", 1)[1].split()
    cpu = (int(ticks[11]) + int(ticks[12])) / os.sysconf("SC_CLK_TCK")
    proc.kill()
    proc.stdout.close()
    proc.wait()
    if first is None or end is None:
        sys.exit("the updater did not download the revision")
    check_and_clear(install)
    shutil.rmtree(runtime)
    pauses = PAUSE_PER_VOLUME * len(volumes) + PAUSE_PER_APPLIED * (len(volumes) - 1)
    return {"ours, whole run": end - start,
            "ours, whole run - pauses": end - start - PAUSE_BEFORE_RUN - pauses,
            "ours, downloads": end - first,
            "ours, downloads - pauses": end - first - pauses}, peak, cpu


sides = [("curl", run_curl), ("ours", run_updater if updater else run_driver)]
if not updater:
    signed_digest = subprocess.run(["sha256sum", os.path.join(served, volumes[0])], stdout=subprocess.PIPE,
                                   check=True).stdout.split()[0].decode()
    sides.append(("ours checked", run_checked))
times = {}
rss = {who: 0 for who, _ in sides}
cpus = {who: [] for who, _ in sides}
for r in range(rounds):
    # Each side in turn takes each place in the order.
    shift = r % len(sides)
    order = sides[shift:] + sides[:shift]
    shown = []
    for who, run in order:
        result, peak, cpu = run()
        rss[who] = max(rss[who], peak)
        cpus[who].append(cpu)
        for name, seconds in result.items():
            times.setdefault(name, []).append(seconds)
        shown.append("%s %.3f s" % (who, list(result.values())[-1]))
    print("round %d: %s" % (r + 1, ", ".join(shown)), flush=True)

print("%s: %d volume(s), %.0f MB to disk, %d rounds%s" % ("vhupdater --console" if updater else "download driver",
                                                         len(volumes), nbytes / 1e6, rounds,
                                                         ", sent at %s MB/s at most" % rate if rate else ""))
for name, values in times.items():
    lo, med = min(values), statistics.median(values)
    print("  %-26s min %7.3f s (%6.1f MB/s)   median %7.3f s (%6.1f MB/s)"
          % (name, lo, nbytes / lo / 1e6, med, nbytes / med / 1e6))
curl = times["curl"]
for name, values in times.items():
    if name != "curl":
        print("  speed %-26s / curl: min %.2f, median %.2f"
              % (name, min(curl) / min(values), statistics.median(curl) / statistics.median(values)))
if "ours checked - pauses" in times:
    plain, checked = times["ours - pauses"], times["ours checked - pauses"]
    print("  cost of the check (checked / unchecked, without pauses): min %.3f, median %.3f"
          % (min(checked) / min(plain), statistics.median(checked) / statistics.median(plain)))
print("  processor time (user + system, median): %s"
      % ", ".join("%s %.3f s" % (who, statistics.median(cpus[who])) for who, _ in sides))
print("  peak resident memory: %s" % ", ".join("%s %.1f MiB" % (who, rss[who] / 1024) for who, _ in sides))
PY
