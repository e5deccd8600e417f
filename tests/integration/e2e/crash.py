"""Crash consistency of the update: one clean run is traced for every
system call that changes the disk; then, for each of them, a fresh
installation is updated by a run that strace kills at that call, started
again until a run completes, and started once more. Each such point must end
at the expected final state with nothing left over, and the last start must
apply nothing.

strace counts `when=K` per thread: a point (call, K) kills the process at the
K-th such call of whichever thread reaches it first.
"""

import sys

sys.dont_write_bytecode = True  # the source tree stays clean

import collections
import concurrent.futures
import os
import re
import shutil
import tempfile

import e2e

DISK_CALLS = ("write", "pwrite64", "ftruncate", "rename", "renameat", "renameat2", "unlink", "unlinkat",
              "mkdir", "mkdirat", "fsync", "fdatasync")
TRACE_LINE = re.compile(r"^(\d+)\s+([a-z0-9_]+)\(")


class Campaign:
    def __init__(self, workdir):
        self.workdir = workdir
        versions = e2e.game_versions()
        self.trees, server = e2e.build_server(workdir, versions)
        self.nginx = e2e.Nginx(os.path.join(workdir, "web"))
        self.address = self.nginx.url("patch/")
        self.expected = e2e.expected_state(versions[-1])
        self.final_revision = str(e2e.revision(len(versions) - 1)).encode()

    def close(self):
        self.nginx.close()

    def fresh(self, name):
        folder = os.path.join(self.workdir, name)
        install = os.path.join(folder, "game")
        runtime = os.path.join(folder, "run")
        os.makedirs(runtime, mode=0o700)
        e2e.make_installation(install, self.trees[0], self.address)
        return folder, install, runtime

    def points(self):
        """Every (call, K) of a clean run, with the calls counted."""
        folder, install, runtime = self.fresh("clean")
        trace = os.path.join(folder, "trace.txt")
        run = e2e.run_updater(install, runtime,
                              prefix=("strace", "-f", "-qq", "-o", trace, "-e", "trace=" + ",".join(DISK_CALLS)))
        if run.code != 0 or e2e.config_text("Complete") not in run.statuses():
            raise RuntimeError("the clean run did not complete:\n" + run.out + run.err)
        counts = collections.Counter()
        with open(trace) as f:
            for line in f:
                m = TRACE_LINE.match(line)
                if m:
                    counts[(m.group(1), m.group(2))] += 1
        per_call = collections.Counter()
        for (tid, call), n in counts.items():
            per_call[call] = max(per_call[call], n)
        shutil.rmtree(folder, ignore_errors=True)
        return [(call, k) for call in sorted(per_call) for k in range(1, per_call[call] + 1)], per_call

    def check_point(self, point):
        """Outcome of one crash point: (point, fired, problems, volumes left)."""
        call, k = point
        folder, install, runtime = self.fresh("p-%s-%d" % (call, k))
        problems = []
        try:
            first = e2e.run_updater(install, runtime, prefix=(
                "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                "-e", "inject=%s:signal=KILL:when=%d" % (call, k)))
            fired = first.code in (-9, 128 + 9)  # strace ends as its tracee did
            for attempt in range(6):
                again = e2e.run_updater(install, runtime)
                if again.code == 0 and e2e.config_text("Complete") in again.statuses():
                    break
            else:
                problems.append("no run completed; last:\n" + again.out[-2000:] + again.err[-2000:])
            last = e2e.run_updater(install, runtime)
            applied = [s for s in last.statuses()
                       if s.startswith(e2e.config_text("Updating")) or s.startswith(e2e.config_text("Downloading"))]
            if applied:
                problems.append("the last start applied: %s" % applied)
            if e2e.read_revision(install) != self.final_revision:
                problems.append("revision record %r" % e2e.read_revision(install))
            working, volumes = e2e.leftovers(install)
            if working:
                problems.append("working files left: %s" % working)
            state = e2e.game_state(install)
            if state != self.expected:
                problems.append("state differs: %s" % describe_difference(state, self.expected))
            return point, fired, problems, volumes
        finally:
            if not problems:
                shutil.rmtree(folder, ignore_errors=True)

    def run(self, points, jobs=6, report=print):
        results = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for point, fired, problems, volumes in pool.map(self.check_point, points):
                results.append((point, fired, problems, volumes))
                if problems:
                    report("%s:%d FAILED: %s" % (point[0], point[1], "; ".join(problems)))
        return results


def describe_difference(state, expected):
    notes = []
    for kind in ("files", "packages"):
        for name in sorted(set(state[kind]) | set(expected[kind])):
            if state[kind].get(name) != expected[kind].get(name):
                notes.append(name)
    return ", ".join(notes)


def summary(results):
    fired = sum(1 for r in results if r[1])
    recovered = sum(1 for r in results if r[1] and not r[2])
    behind = sum(1 for r in results if r[1] and r[3])
    failed = [r for r in results if r[2]]
    return fired, recovered, behind, failed


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description="crash points of an update, killed and recovered")
    parser.add_argument("--updater", required=True)
    parser.add_argument("--vhpatch", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--every", type=int, default=1, help="take every N-th crash point")
    parser.add_argument("--max", type=int, default=0, help="at most this many points (0: all)")
    parser.add_argument("--jobs", type=int, default=6)
    args = parser.parse_args(argv)
    e2e.Paths.updater, e2e.Paths.vhpatch, e2e.Paths.source = args.updater, args.vhpatch, args.source
    workdir = tempfile.mkdtemp(prefix="vhe2e-crash.")
    campaign = Campaign(workdir)
    failed = []
    try:
        points, per_call = campaign.points()
        print("clean run: " + ", ".join("%s %d" % (c, n) for c, n in sorted(per_call.items())), flush=True)
        chosen = points[::max(args.every, 1)]
        if args.max:
            chosen = chosen[:args.max]
        results = campaign.run(chosen, args.jobs, report=lambda line: print(line, flush=True))
        fired, recovered, behind, failed = summary(results)
        print("%d crash points, %d recovered (%d tried, %d not reached, %d left volumes of an applied revision)"
              % (fired, recovered, len(results), len(results) - fired, behind))
        for point, _, _, volumes in results:
            if volumes:
                print("  volumes left after %s:%d: %s" % (point[0], point[1], " ".join(volumes)))
        return 0 if not failed else 1
    finally:
        campaign.close()
        if failed:
            print("the installations of the failed points are kept in " + workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
