#!/usr/bin/env bash
# The package merge beside cp + sync of the package, in one run.
#
#   bench/merge_bench.sh [BUILD-DIR] [PACKAGE-MB] [CHANGED] [ROUNDS]
#   full size (default):  bench/merge_bench.sh build 500 500 5
#   small mode (seconds): bench/merge_bench.sh build 50 50 3
#
# Makes a package of PACKAGE-MB of game-like entries (merge_bench make) and
# a source that replaces CHANGED of them with entries of the same kind and
# about the same size, then times, in ROUNDS rounds of alternating order,
# each after a sync:
#   cp + sync   cp of the package to a new file and sync of that file;
#   merge       merge_bench merge: the merge alone, as the updater runs it
#               (its working copy flushed and moved into place);
#   updater     when vhupdater and vhpatch are built: `vhupdater --console
#               manualy` applying a revision built by `vhpatch build` whose
#               only change is those entries (volumes and lists already in
#               the installation), with and without its fixed pauses (3 s
#               before the run, 100 ms for each applied volume); and beside
#               it the same run for a revision of one small file, whose time
#               taken off leaves what the revision's size costs (the
#               updater's other fixed pauses and start-up go too).
# Prints min and median of each, their ratios to cp + sync, and the peak
# resident memory of the merge and of the updater (ru_maxrss).
# MERGE_BENCH_DIR: where the data go (default: a new folder under TMPDIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${2:-500}
changed=${3:-500}
rounds=${4:-5}
[[ -x $build/bin/merge_bench ]] || { echo "build $build/bin/merge_bench first (cmake --build $build --target merge_bench)"; exit 1; }
exec python3 - "$build" "$size" "$changed" "$rounds" <<'EOF'
import os, shutil, statistics, subprocess, sys, tempfile, time

build, size, changed, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
source = os.getcwd()
bench = os.path.join(build, "bin", "merge_bench")
sys.path.insert(0, os.path.join(source, "tests", "integration", "e2e"))
import e2e

work = tempfile.mkdtemp(prefix="merge_bench.", dir=os.environ.get("MERGE_BENCH_DIR"))
folder = os.path.join(work, "m")
os.makedirs(folder)
package = os.path.join(folder, "pack.ipf")


def run(argv, **kwargs):
    """Wall time and peak resident memory (KiB) of one child process."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, **kwargs)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    out = proc.stdout.read().decode(errors="replace") if proc.stdout else ""
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(argv), proc.returncode, out))
    return seconds, usage.ru_maxrss, out


def cp_sync():
    target = os.path.join(work, "cp.ipf")
    seconds, _, _ = run(["sh", "-c", 'cp "$1" "$2" && sync "$2"', "sh", package, target])
    os.remove(target)
    return seconds


def merge():
    seconds, rss, _ = run([bench, "merge", folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return seconds, rss


def restore():
    os.replace(package + ".backup", package)


try:
    subprocess.run([bench, "make", folder, size, changed], check=True)
    updater = os.path.join(build, "bin", "vhupdater")
    vhpatch = os.path.join(build, "bin", "vhpatch")
    with_updater = os.access(updater, os.X_OK) and os.access(vhpatch, os.X_OK)

    # The merged package once, checked and kept as the new version.
    subprocess.run(["sync"])
    merge()
    subprocess.run([bench, "check", folder], check=True)
    if with_updater:
        for tree in ("old", "new"):
            os.makedirs(os.path.join(work, tree, "data"))
            e2e.put(os.path.join(work, tree, "release", "vh.exe"), e2e.GAME_SCRIPT)
        os.link(package, os.path.join(work, "new", "data", "pack.ipf"))
    restore()

    times = {"cp + sync": [], "merge": []}
    rss = {"merge": 0}
    if with_updater:
        e2e.Paths.updater, e2e.Paths.vhpatch, e2e.Paths.source = updater, vhpatch, source
        os.link(package, os.path.join(work, "old", "data", "pack.ipf"))
        server = os.path.join(work, "web", "patch")
        started = time.monotonic()
        e2e.tool("build", "--old", os.path.join(work, "old"), "--new", os.path.join(work, "new"), "--revision", "1",
                 "--out", server, "--volume-size", "100m", "--quiet")
        volumes = sorted(n for n in os.listdir(server) if e2e.VOLUME.match(n))
        print("vhpatch build: %.1f s, volumes %s" % (time.monotonic() - started, " ".join(volumes)))
        os.remove(os.path.join(work, "old", "data", "pack.ipf"))
        # The same run for a revision of one small file: what the updater
        # takes besides the merge (start-up, its pauses, the lists).
        for tree, text in (("tiny-old", b"version 0"), ("tiny-new", b"version 1")):
            e2e.put(os.path.join(work, tree, "readme.txt"), text)
            e2e.put(os.path.join(work, tree, "release", "vh.exe"), e2e.GAME_SCRIPT)
        tiny = os.path.join(work, "web", "tiny")
        e2e.tool("build", "--old", os.path.join(work, "tiny-old"), "--new", os.path.join(work, "tiny-new"),
                 "--revision", "1", "--out", tiny, "--quiet")
        tinyVolumes = [n for n in os.listdir(tiny) if e2e.VOLUME.match(n)]
        install = os.path.join(work, "game")
        runtime = os.path.join(work, "run")
        os.makedirs(runtime, mode=0o700)
        for name in ("updater", "updater minus pauses", "updater, one-file revision",
                     "updater minus one-file run"):
            times[name] = []
        rss["updater"] = 0

    def run_updater(tree, served, linkPackage):
        """One run of vhupdater --console manualy applying the revision in
        served to a fresh installation of tree: seconds, peak memory."""
        shutil.rmtree(install, ignore_errors=True)
        e2e.make_installation(install, tree, "http://127.0.0.1:9/patch/")
        if linkPackage:
            os.link(package, os.path.join(install, "data", "pack.ipf"))
        for name in os.listdir(served):
            if e2e.VOLUME.match(name) or name.endswith(".txt"):
                os.link(os.path.join(served, name), os.path.join(install, name))
        if not os.path.exists(os.path.join(install, "prepare_revision_v2.txt")):
            e2e.put(os.path.join(install, "prepare_revision_v2.txt"), b"")
        subprocess.run(["sync"])
        seconds, peak, out = run(e2e.updater_argv(install, "manualy"), cwd="/", stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=e2e.runtime_env(runtime))
        if e2e.read_revision(install) != b"1":
            sys.exit("the updater did not apply the revision:\n" + out)
        return seconds, peak

    def updater_round():
        seconds, peak = run_updater(os.path.join(work, "old"), server, True)
        times["updater"].append(seconds)
        times["updater minus pauses"].append(seconds - 3.0 - 0.1 * len(volumes))
        rss["updater"] = max(rss["updater"], peak)
        baseline, _ = run_updater(os.path.join(work, "tiny-old"), tiny, False)
        times["updater, one-file revision"].append(baseline)
        # Both runs apply as many volumes: the same pauses.
        times["updater minus one-file run"].append(seconds - baseline + 0.1 * (len(tinyVolumes) - len(volumes)))

    for r in range(rounds):
        steps = ["cp", "merge"] + (["updater"] if with_updater else [])
        if r % 2:
            steps.reverse()
        for step in steps:
            subprocess.run(["sync"])
            if step == "cp":
                times["cp + sync"].append(cp_sync())
            elif step == "merge":
                seconds, peak = merge()
                restore()
                times["merge"].append(seconds)
                rss["merge"] = max(rss["merge"], peak)
            else:
                updater_round()
        print("round %d: %s" % (r + 1, ", ".join("%s %.2f s" % (k, v[-1]) for k, v in times.items())), flush=True)

    base = times["cp + sync"]
    print("package %.0f MB, %s changed entries, %d rounds" % (os.path.getsize(package) / 1048576, changed, rounds))
    for name, values in times.items():
        line = "%-28s min %6.2f s  median %6.2f s" % (name, min(values), statistics.median(values))
        if values is not base and name != "updater, one-file revision":
            line += "  ratio to cp + sync: min %.2f, median %.2f" % (
                min(values) / min(base), statistics.median(values) / statistics.median(base))
        print(line)
    for name, peak in rss.items():
        print("peak resident memory of the %s: %.1f MiB" % (name, peak / 1024))
finally:
    shutil.rmtree(work, ignore_errors=True)
EOF
