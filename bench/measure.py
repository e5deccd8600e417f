"""Times child processes and reads their peak resident memory, for the
benchmarks that set our programs beside the tools a person would use.

Each command runs as a child process; its wall time is taken around it and
its peak resident set size is the kernel's ru_maxrss of the child and of
every descendant it waited for. A child forked from this Python process
starts with the interpreter's pages and keeps that mark after its exec, so
the figure comes from GNU time (/usr/bin/time -f %M), itself small, which
forks the command and reads its ru_maxrss with wait4; without GNU time it
is os.wait4's figure here, which is then at least this interpreter's size.

As a program, for the shell benchmarks:
    python3 bench/measure.py run FILE LABEL -- COMMAND [ARG...]
        runs COMMAND (its output passes through) and appends
        "LABEL SECONDS PEAK-KB" to FILE; exits with COMMAND's status
    python3 bench/measure.py summary FILE [ratio-of LABEL-A LABEL-B]
        prints min and median time and the largest peak of each label, and
        the ratios A / B of the min and of the median
"""

import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

GNU_TIME = "/usr/bin/time"

# Children still running, stopped by stop_children() on the way out.
_running = set()


class Run:
    """What one child process took: seconds, peak resident KB, exit code."""

    def __init__(self, seconds, peak_kb, code):
        self.seconds, self.peak_kb, self.code = seconds, peak_kb, code


def run(argv, stdout=subprocess.DEVNULL, stderr=None, cwd=None, env=None):
    """Runs argv to its end, input closed."""
    report = None
    if os.access(GNU_TIME, os.X_OK):
        fd, report = tempfile.mkstemp(prefix="measure.")
        os.close(fd)
        argv = [GNU_TIME, "-f", "%M", "-o", report, *argv]
    try:
        start = time.perf_counter()
        # A group of its own: an interruption stops the command with GNU time.
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, cwd=cwd, env=env,
                                start_new_session=True)
        _running.add(proc)
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            _running.discard(proc)
        seconds = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        peak = usage.ru_maxrss
        if report:
            with open(report) as f:
                lines = f.read().split()
            # A command ended by a signal has a line about it first.
            peak = int(lines[-1]) if lines and lines[-1].isdigit() else 0
        return Run(seconds, peak, proc.returncode)
    finally:
        if report:
            os.unlink(report)


def stop_children():
    """Kills the children still running (after an interruption), with what
    they started, and reaps them."""
    for proc in list(_running):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        except OSError:
            pass
        _running.discard(proc)


class Side:
    """One side of a comparison measured as a sequence of commands: the wall
    time from the start of the first to the end of the last, and the largest
    peak among them."""

    def __init__(self):
        self.start = time.perf_counter()
        self.peak_kb = 0

    def run(self, argv, what, **kwargs):
        r = run(argv, **kwargs)
        self.peak_kb = max(self.peak_kb, r.peak_kb)
        if r.code != 0:
            raise RuntimeError("%s failed (exit %d): %s" % (what, r.code, " ".join(argv)))
        return r

    def seconds(self):
        return time.perf_counter() - self.start


def min_median(values):
    return min(values), statistics.median(values)


def _summary(path, ratio):
    rows = {}
    with open(path) as f:
        for line in f:
            label, seconds, peak = line.split()
            rows.setdefault(label, []).append((float(seconds), int(peak)))
    figures = {}
    for label, values in rows.items():
        low, mid = min_median([s for s, _ in values])
        figures[label] = (low, mid)
        print("%-10s %d rounds: min %.2f s, median %.2f s, peak %.1f MB"
              % (label, len(values), low, mid, max(p for _, p in values) / 1024.0))
    if ratio:
        a, b = figures[ratio[0]], figures[ratio[1]]
        print("%s / %s: min %.2f, median %.2f" % (ratio[0], ratio[1], a[0] / b[0], a[1] / b[1]))


def main(argv):
    if len(argv) >= 5 and argv[1] == "run" and argv[4] == "--":
        r = run(argv[5:], stdout=None)
        with open(argv[2], "a") as f:
            f.write("%s %.6f %d\n" % (argv[3], r.seconds, r.peak_kb))
        return r.code
    if len(argv) in (3, 6) and argv[1] == "summary" and (len(argv) == 3 or argv[3] == "ratio-of"):
        _summary(argv[2], argv[4:6] if len(argv) == 6 else None)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
