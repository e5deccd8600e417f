#!/usr/bin/env python3
"""The whole updater's road, timed beside what a person would run by hand
for the same update, in the same run.

    python3 bench/update_bench.py [--build DIR] [--rounds N] [--scenario NAME[,NAME...]]
                                  [--scale F | --small] [--work DIR] [--check-pauses] [--keep]

Scenarios (default: all, in this order):
  apply           a 1 GB revision of game-like files (blobs, XML, CSV, small
                  scripts; 3 bytes to 40 MB) in 100 MB volumes, applied from
                  the folder: `vhupdater --console manualy` with the lists
                  and volumes already there, against `7z x` of the same
                  volumes into a copy of the installation, then `sync`.
  download        the same revision served by nginx on loopback, fetched and
                  applied by `vhupdater --console`, against `curl -o` of each
                  volume, `7z x`, `sync`.
  small           20,000 files of 4-64 KB in 300 folders, from the folder,
                  against `7z x` + `sync`.
  small-download  the same, served by nginx, against curl + `7z x` + `sync`.
  onefolder       5,000 files of 4-64 KB in one folder, from the folder,
                  against `7z x` + `sync`; ours alone also at 1,250 and 2,500
                  files, with the time per file at each size.
  merge           500 changed entries of 96-140 KB merged into a ~500 MB
                  encrypted package of 5,000 such entries, through a revision
                  applied with manualy, against `cp` of the package + `sync`.
In each revision about half of the files are changed (the installation has
an earlier version of them) and the rest are new.

--scale F multiplies every size and count (and the volume size, at least
64 KB); --small is --scale 0.03125 with one round, a check of the
instrument that ends in under a minute (the pauses below alone are 3.5 s
per run of ours, and there are eight). The whole run at full size takes
about half an hour on two cores, mostly in the runs of ours.

Each round sets both sides up from the same state (outside the timed part):
the installation is copied anew with `cp -a` from a pristine template (the
volumes of a run from the folder are hard-linked beside it: the updater only
reads and deletes them), then `sync` so that earlier writes do not land in
the measurement. Nothing is dropped from the page cache: both sides read
what was just written. The side that goes first alternates each round. A
side's time runs from the start of its first command to the end of its
`sync` (ours is the updater's run then `sync`, so both pay for their
writes). Its peak is the largest resident set size among its processes
(their ru_maxrss, read through GNU time: see measure.py). After every run of ours the installation must hold
the new tree (every path and size; the bytes of a sample of files; package
entries by size, CRC and name) and the new revision in updater.revision.txt,
with no working files and no volumes left; 7z's result is checked the same
way in the first round.

Pauses. The updater sleeps where its design asks for it; "without pauses"
subtracts exactly these from our time (pauses() below):
  - 3000 ms before a run begins (UpdateRun: 60 sleeps of 50 ms);
  - 100 ms after the check for working files left by a broken run
    (RecoverWorkingFiles, every run);
  - 100 ms for every applied volume (RevisionApplier::ApplyVolume);
  - 100 ms before a revision's archive is opened, on its last volume
    (ApplyPatchArchive: once per revision);
  - 100 ms before "Complete" is shown (UpdateRun);
  downloads only:
  - for each of the two lists: 2 ms after it is opened, 2 ms after every
    full 8 KB block, 100 ms when it is complete (RevisionLists);
  - 200 ms for every downloaded volume: 100 ms after it is opened, 100 ms
    when it is complete (VolumeDownloads).
So a run from the folder with V volumes sleeps 3300 + 100 V ms, and one
that downloads them 3504 + 300 V ms, plus 2 ms per full 8 KB block of the
lists.
Sleeps of 0 ms (yields) are not counted; neither is the window's last idle
wait (about 100 ms: the console window closes after its queue has been quiet
for 100 ms once the run ended). --check-pauses runs ours once under strace
before the rounds and compares the sleeps it made with this count.

Needs: built vhupdater and vhpatch (ninja -C build vhupdater vhpatch), 7z
(p7zip-full), curl and nginx for the download scenarios. The data lives in a
folder under the build folder (or --work), which must not be a tmpfs; it is
removed at the end, also after Ctrl-C, and nginx is stopped.
"""

import sys

sys.dont_write_bytecode = True  # the source tree stays clean

import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration", "e2e"))

import e2e  # noqa: E402
import gametree  # noqa: E402
import measure  # noqa: E402

GIB = 1 << 30
LISTS = ("revisions_v2.txt", "prepare_revision_v2.txt")
SCENARIOS = ("apply", "download", "small", "small-download", "onefolder", "merge")
PACKAGE = "data/world.ipf"


def log(text):
    print(text, flush=True)


def sh(*argv, quiet=True):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL if quiet else None)


def vhpatch(*args):
    run = subprocess.run([e2e.Paths.vhpatch, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    if run.returncode != 0:
        raise RuntimeError("vhpatch %s: %s" % (" ".join(args), run.stdout.decode(errors="replace")))
    return run.stdout.decode(errors="replace")


def pauses(volumes, download_lists=None):
    """The milliseconds the updater sleeps by design in one run applying one
    revision of volumes volumes; download_lists: the sizes of the two lists
    when the run downloads."""
    ms = 3000 + 100 + 100 * volumes + 100 + 100
    if download_lists is not None:
        ms += sum(2 + 2 * (size // 8192) + 100 for size in download_lists) + 200 * volumes
    return ms


def file_system(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()


def sha1(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def game_listing(root):
    """{path: size} of the game's files below root: the updater's own files,
    started.txt and volumes at the top are left out."""
    found = {}
    for folder, _, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        for name in files:
            if rel_folder == "." and (name in e2e.UPDATER_OWN or name == "started.txt" or e2e.VOLUME.match(name)):
                continue
            rel = name if rel_folder == "." else rel_folder + "/" + name
            found[rel] = os.lstat(os.path.join(folder, name)).st_size
    return found


def package_listing(path):
    """(size, crc, name) of every entry of a package, sorted."""
    rows = []
    for line in vhpatch("ipf", "list", path).splitlines()[1:]:
        parts = line.split(None, 3)
        if len(parts) == 4:
            rows.append((parts[0], parts[2], parts[3]))
    return sorted(rows)


class Revision:
    """One revision: the new tree, the server folder vhpatch built, and the
    pristine installation (the old tree, the updater, its configuration,
    revision 0) that every round copies."""

    def __init__(self, work, name, number, make_old, make_new, volume_size, address):
        self.name, self.number = name, number
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        old, self.new = os.path.join(self.dir, "old"), os.path.join(self.dir, "new")
        started = time.monotonic()
        make_old(old)
        make_new(self.new)
        self.server = os.path.join(work, "web", name, "patch")
        vhpatch("build", "--old", old, "--new", self.new, "--revision", str(number), "--out", self.server,
                "--volume-size", "%dk" % (volume_size // 1024), "--quiet")
        self.volumes = sorted(n for n in os.listdir(self.server) if n.split(".")[0] == str(number))
        self.volume_bytes = sum(os.path.getsize(os.path.join(self.server, n)) for n in self.volumes)
        self.list_sizes = [os.path.getsize(os.path.join(self.server, n)) for n in LISTS]
        self.address = address + name + "/patch/"
        self.template = os.path.join(self.dir, "template")
        e2e.make_installation(self.template, old, self.address)
        shutil.rmtree(old)
        self.expected = game_listing(self.new)
        self.new_bytes = sum(self.expected.values())
        self.hashes = {}
        self.packages = {}
        self.runtime = os.path.join(self.dir, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.volume_stats = self._volume_stats()
        log("%s: %d files, %.1f MB in the new tree; revision %d in %d volumes, %.1f MB (%.0f s to make)"
            % (name, len(self.expected), self.new_bytes / 1048576.0, number, len(self.volumes),
               self.volume_bytes / 1048576.0, time.monotonic() - started))

    def _volume_stats(self):
        return [(os.stat(os.path.join(self.server, n)).st_size, os.stat(os.path.join(self.server, n)).st_mtime_ns)
                for n in self.volumes]

    def verify(self, root, sample_seed, ours):
        """root holds the new tree; ours: also the revision record, and no
        working files or volumes left. Raises on a difference."""
        where = "%s (%s)" % (root, "ours" if ours else "theirs")
        found = game_listing(root)
        if sorted(found) != sorted(self.expected):
            missing = sorted(set(self.expected) - set(found))[:5]
            extra = sorted(set(found) - set(self.expected))[:5]
            raise RuntimeError("%s: tree differs; missing %s, extra %s" % (where, missing, extra))
        plain = sorted(n for n in self.expected if not n.endswith(".ipf"))
        for name in plain:
            if found[name] != self.expected[name]:
                raise RuntimeError("%s: %s has %d bytes, not %d" % (where, name, found[name], self.expected[name]))
        rng = random.Random(sample_seed)
        sample = set(plain if len(plain) <= 300 else rng.sample(plain, 300))
        sample.update(sorted(plain, key=lambda n: -self.expected[n])[:3])
        for name in sorted(sample):
            if name not in self.hashes:
                self.hashes[name] = sha1(os.path.join(self.new, name))
            if sha1(os.path.join(root, name)) != self.hashes[name]:
                raise RuntimeError("%s: %s differs from the new tree" % (where, name))
        for name in (n for n in self.expected if n.endswith(".ipf")):
            if name not in self.packages:
                self.packages[name] = package_listing(os.path.join(self.new, name))
            if package_listing(os.path.join(root, name)) != self.packages[name]:
                raise RuntimeError("%s: the entries of %s differ from the new tree's" % (where, name))
        if ours:
            revision = e2e.read_revision(root).strip()
            if revision != str(self.number).encode():
                raise RuntimeError("%s: updater.revision.txt holds %r" % (where, revision))
            working, volumes = e2e.leftovers(root)
            if working or volumes:
                raise RuntimeError("%s: left behind %s" % (where, (working + volumes)[:5]))
        if self._volume_stats() != self.volume_stats:
            raise RuntimeError("the server's volumes of %s changed" % self.name)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(os.path.dirname(self.server), ignore_errors=True)


class Case:
    """A scenario on a revision: from the folder (manual) or downloaded, and
    what the other side does (7z, curl7z, cp)."""

    def __init__(self, name, revision, download, theirs, files):
        self.name, self.revision, self.download, self.theirs, self.files = name, revision, download, theirs, files
        self.ours, self.others = [], []  # (seconds, peak KB) per round
        self.pause = pauses(len(revision.volumes), revision.list_sizes if download else None) / 1000.0


def ours_argv(case, install):
    return e2e.updater_argv(install, *(() if case.download else ("manualy",)))


def set_up_ours(case):
    rev = case.revision
    install = os.path.join(rev.dir, "game")
    sh("cp", "-a", rev.template, install)
    if not case.download:
        for name in rev.volumes:
            os.link(os.path.join(rev.server, name), os.path.join(install, name))
        for name in LISTS:
            shutil.copy(os.path.join(rev.server, name), os.path.join(install, name))
    return install


def run_ours(case, round_index):
    rev = case.revision
    install = set_up_ours(case)
    sh("sync")
    output = os.path.join(rev.dir, "ours.out")
    side = measure.Side()
    with open(output, "wb") as out:
        r = measure.run(ours_argv(case, install), stdout=out, stderr=subprocess.STDOUT, cwd="/",
                        env=e2e.runtime_env(rev.runtime))
    side.peak_kb = r.peak_kb
    if r.code != 0:
        with open(output, errors="replace") as f:
            tail = f.read()[-2000:]
        raise RuntimeError("%s: vhupdater exited %d:\n%s" % (case.name, r.code, tail))
    side.run(["sync"], "sync")
    seconds = side.seconds()
    rev.verify(install, round_index, ours=True)
    shutil.rmtree(install)
    return seconds, side.peak_kb


def run_theirs(case, round_index, check):
    rev = case.revision
    theirs = os.path.join(rev.dir, "theirs")
    os.makedirs(theirs)
    target = os.path.join(theirs, str(rev.number))
    if case.theirs == "cp":
        source = os.path.join(rev.template, PACKAGE)
        sh("sync")
        side = measure.Side()
        side.run(["cp", source, os.path.join(theirs, "copy.ipf")], "cp")
        side.run(["sync"], "sync")
        seconds = side.seconds()
        if check and sha1(source) != sha1(os.path.join(theirs, "copy.ipf")):
            raise RuntimeError("cp made another package")
    else:
        # The archive's paths begin with the revision's folder: the copy of
        # the installation gets that name, and 7z writes over it.
        sh("cp", "-a", rev.template, target)
        sh("sync")
        side = measure.Side()
        folder = rev.server
        if case.theirs == "curl7z":
            folder = target
            for name in rev.volumes:
                side.run(["curl", "-sS", "--fail", "-o", os.path.join(target, name), rev.address + name], "curl")
        side.run(["7z", "x", "-y", "-bd", "-o" + theirs, os.path.join(folder, "%d.zip" % rev.number)], "7z")
        side.run(["sync"], "sync")
        seconds = side.seconds()
        if check:
            rev.verify(target, round_index, ours=False)
    shutil.rmtree(theirs)
    return seconds, side.peak_kb


def run_case(case, rounds):
    for i in range(rounds):
        sides = ["ours", "theirs"] if case.theirs else ["ours"]
        if i % 2:
            sides.reverse()
        line = []
        for side in sides:
            if side == "ours":
                seconds, peak = run_ours(case, i)
                case.ours.append((seconds, peak))
                line.append("ours %.2f s (%.2f without pauses), %.0f MB" % (seconds, seconds - case.pause,
                                                                            peak / 1024.0))
            else:
                seconds, peak = run_theirs(case, i, check=(i == 0))
                case.others.append((seconds, peak))
                line.append("theirs %.2f s, %.0f MB" % (seconds, peak / 1024.0))
        log("  %s round %d: %s (load %.2f)" % (case.name, i + 1, "; ".join(line), os.getloadavg()[0]))


def check_pauses(case):
    """Runs ours once under strace and compares its sleeps with pauses()."""
    if not shutil.which("strace"):
        log("--check-pauses: no strace")
        return
    install = set_up_ours(case)
    trace = os.path.join(case.revision.dir, "sleeps.trace")
    with open(os.devnull, "wb") as out:
        r = measure.run(["strace", "-f", "-qq", "-e", "trace=nanosleep,clock_nanosleep", "-o", trace,
                         *ours_argv(case, install)], stdout=out, stderr=subprocess.STDOUT, cwd="/",
                        env=e2e.runtime_env(case.revision.runtime))
    if r.code != 0:
        raise RuntimeError("vhupdater under strace exited %d" % r.code)
    counts = {}
    pattern = re.compile(r"nanosleep\((?:CLOCK_\w+, (?:0|TIMER_ABSTIME), )?\{tv_sec=(\d+), tv_nsec=(\d+)\}")
    with open(trace) as f:
        for line in f:
            m = pattern.search(line)
            if m and "resumed" not in line:
                ms = int(m.group(1)) * 1000 + int(m.group(2)) // 1000000
                counts[ms] = counts.get(ms, 0) + 1
    traced = sum(ms * n for ms, n in counts.items())
    log("%s: sleeps made %d ms (%s), counted %d ms" % (case.name, traced, ", ".join(
        "%d x %d ms" % (n, ms) for ms, n in sorted(counts.items())), case.pause * 1000))
    shutil.rmtree(install)


def report(cases):
    """The figures as Markdown tables."""
    log("")
    log("Seconds, min / median over the rounds. np: without the updater's pauses (the pause column)."
        " Ratios ours / theirs. Peak resident memory in MB.")
    log("")
    log("| scenario | ours | ours np | pauses | theirs | ratio | ratio np | peak ours | peak theirs |")
    log("|---|---|---|---|---|---|---|---|---|")
    pair = lambda a, b, f="%.2f": (f + " / " + f) % (a, b)
    for case in cases:
        if not case.others:
            continue
        o = measure.min_median([s for s, _ in case.ours])
        t = measure.min_median([s for s, _ in case.others])
        np = (o[0] - case.pause, o[1] - case.pause)
        log("| %s | %s | %s | %.2f | %s | %s | %s | %.1f | %.1f |" % (
            case.name, pair(*o), pair(*np), case.pause, pair(*t), pair(o[0] / t[0], o[1] / t[1]),
            pair(np[0] / t[0], np[1] / t[1]), max(p for _, p in case.ours) / 1024.0,
            max(p for _, p in case.others) / 1024.0))
    folder = sorted((c for c in cases if c.name.startswith("onefolder")), key=lambda c: c.files)
    if folder:
        log("")
        log("Ours with every file in one folder:")
        log("")
        log("| files | ours | ours np | ms per file np |")
        log("|---|---|---|---|")
        for case in folder:
            o = measure.min_median([s for s, _ in case.ours])
            np = (o[0] - case.pause, o[1] - case.pause)
            log("| %d | %s | %s | %s |" % (case.files, pair(*o), pair(*np),
                                            pair(np[0] * 1000 / case.files, np[1] * 1000 / case.files, "%.3f")))


class Interrupted(Exception):
    pass


def on_signal(signum, frame):
    raise Interrupted("signal %d" % signum)


def main():
    parser = argparse.ArgumentParser(description="Times the updater's whole road beside 7z, curl and cp.")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"), help="build folder (default: build)")
    parser.add_argument("--rounds", type=int, help="rounds of each scenario (default 5, 1 with --small)")
    parser.add_argument("--scenario", default=",".join(SCENARIOS), help="comma-separated: " + ", ".join(SCENARIOS))
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every size and count")
    parser.add_argument("--small", action="store_true", help="--scale 0.03125, one round: a quick check")
    parser.add_argument("--work", help="folder for the data (default: a new one under the build folder)")
    parser.add_argument("--check-pauses", action="store_true", help="compare the sleeps made with those counted")
    parser.add_argument("--keep", action="store_true", help="keep the data (trees, templates, server folders)")
    args = parser.parse_args()
    scale = 0.03125 if args.small else args.scale
    rounds = args.rounds or (1 if args.small else 5)
    selected = [s.strip() for s in args.scenario.split(",") if s.strip()]
    for name in selected:
        if name not in SCENARIOS:
            parser.error("unknown scenario %s (%s)" % (name, ", ".join(SCENARIOS)))
    e2e.Paths.updater = os.path.join(args.build, "bin", "vhupdater")
    e2e.Paths.vhpatch = os.path.join(args.build, "bin", "vhpatch")
    e2e.Paths.source = SOURCE
    for path in (e2e.Paths.updater, e2e.Paths.vhpatch):
        if not os.access(path, os.X_OK):
            sys.exit("%s is missing: ninja -C %s vhupdater vhpatch" % (path, args.build))
    downloads = any(s.endswith("download") for s in selected)
    for program in ["7z", "cp", "sync"] + (["curl", "nginx"] if downloads else []):
        if not shutil.which(program):
            sys.exit("%s is missing%s" % (program, " (apt-get install -y p7zip-full)" if program == "7z" else ""))

    parent = args.work or args.build
    os.makedirs(parent, exist_ok=True)
    kind = file_system(parent)
    if kind in ("tmpfs", "ramfs"):
        sys.exit("%s is on a %s: give --work a folder on a disk" % (parent, kind))
    work = tempfile.mkdtemp(prefix="update_bench.", dir=parent)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    nginx = None
    started = time.monotonic()
    cases = []
    try:
        commit = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                                text=True).stdout.strip()
        log("update_bench: commit %s, scale %g, %d rounds, data in %s (%s); load %s" % (
            commit, scale, rounds, work, kind, " ".join("%.2f" % x for x in os.getloadavg())))
        os.makedirs(os.path.join(work, "web"))
        address = "http://127.0.0.1:9/"
        if downloads:
            nginx = e2e.Nginx(os.path.join(work, "web"))
            address = nginx.url("")
        volume = max(64 << 10, int(100 * (1 << 20) * scale))

        def play(revision, specs):
            for name, download, theirs in specs:
                if name in selected:
                    case = Case(name, revision, download, theirs, len(revision.expected))
                    if args.check_pauses:
                        check_pauses(case)
                    run_case(case, rounds)
                    cases.append(case)

        if "apply" in selected or "download" in selected:
            size = int(GIB * scale)
            files = gametree.game_files(size, seed=11, tag="r")
            base = gametree.game_files(size // 20, seed=12, tag="b")
            old, new = gametree.revision_pair(files, seed=13, base=base)
            rev = Revision(work, "game", 2001, lambda p: gametree.write_tree(p, old),
                           lambda p: gametree.write_tree(p, new), volume, address)
            play(rev, [("apply", False, "7z"), ("download", True, "curl7z")])
            if not args.keep:
                rev.remove()

        if "small" in selected or "small-download" in selected:
            files = gametree.small_files(max(8, int(20000 * scale)), max(2, int(300 * scale ** 0.5)), 4096, 65536,
                                         seed=21)
            old, new = gametree.revision_pair(files, seed=22)
            rev = Revision(work, "small", 3001, lambda p: gametree.write_tree(p, old),
                           lambda p: gametree.write_tree(p, new), volume, address)
            play(rev, [("small", False, "7z"), ("small-download", True, "curl7z")])
            if not args.keep:
                rev.remove()

        if "onefolder" in selected:
            for i, count in enumerate((1250, 2500, 5000)):
                n = max(4, int(count * scale))
                files = gametree.small_files(n, 1, 4096, 65536, seed=31 + i, prefix="data/one")
                old, new = gametree.revision_pair(files, seed=41 + i)
                rev = Revision(work, "onefolder%d" % n, 4001 + i, lambda p: gametree.write_tree(p, old),
                               lambda p: gametree.write_tree(p, new), volume, address)
                case = Case("onefolder" if count == 5000 else "onefolder-%d" % n, rev, False,
                            "7z" if count == 5000 else None, n)
                if args.check_pauses and count == 5000:
                    check_pauses(case)
                run_case(case, rounds)
                cases.append(case)
                if not args.keep:
                    rev.remove()

        if "merge" in selected:
            count = max(10, int(5000 * scale))
            changed = max(1, int(500 * scale))
            entries = gametree.small_files(count, 20, 96 << 10, 140 << 10, seed=51,
                                           kinds=("blob",) * 8 + ("xml", "csv"))
            rng = random.Random(52)
            picked = set(rng.sample(range(count), changed))
            new_entries = [e.changed(rng.getrandbits(63)) if i in picked else e for i, e in enumerate(entries)]
            base = gametree.game_files(int(GIB * scale) // 50, seed=53, tag="b")

            def make(root, package_entries):
                folder = root + ".entries"
                gametree.write_tree(folder, package_entries)
                os.makedirs(os.path.dirname(os.path.join(root, PACKAGE)), exist_ok=True)
                vhpatch("ipf", "pack", folder, os.path.join(root, PACKAGE))
                shutil.rmtree(folder)
                gametree.write_tree(root, base)

            rev = Revision(work, "merge", 5001, lambda p: make(p, entries), lambda p: make(p, new_entries), volume,
                           address)
            log("merge: the package holds %d entries, %.1f MB; %d changed" % (
                count, os.path.getsize(os.path.join(rev.new, PACKAGE)) / 1048576.0, changed))
            play(rev, [("merge", False, "cp")])
            if not args.keep:
                rev.remove()

        report(cases)
        log("")
        log("whole run %.0f s; load at the end %s" % (time.monotonic() - started,
                                                       " ".join("%.2f" % x for x in os.getloadavg())))
        return 0
    except (KeyboardInterrupt, Interrupted):
        log("interrupted")
        return 130
    finally:
        measure.stop_children()
        if nginx:
            nginx.close()
        if args.keep:
            log("data kept in %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
