#!/usr/bin/env python3
"""Runs commands in turn, RUNS rounds of A B C ..., and appends one line per
run to DIR/NAME.time: wall seconds, CPU seconds (user + system) and peak
resident memory in KiB. Time and CPU come from the child's own resource
usage (wait4, at microsecond resolution). The peak comes from a second run
under /usr/bin/time: a child of this script counts the memory of the Python
process it was forked from, up to its exec, in its peak, which would hide
a small command's own. Taking the commands in
turn keeps their ratios meaningful when the machine's speed drifts: a ratio
is then taken round by round. Standard output goes to /dev/null.

Usage: bench-rusage.py RUNS DIR NAME 'COMMAND' [NAME 'COMMAND' ...]

Each COMMAND is one string, split as a shell splits words (no shell runs it).
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

runs, outdir, pairs = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
if not pairs or len(pairs) % 2:
    sys.exit(__doc__)
commands = [(pairs[i], shlex.split(pairs[i + 1])) for i in range(0, len(pairs), 2)]


gnu_time = shutil.which("time", path="/usr/bin")


def peak_kib(argv, fallback):
    if not gnu_time:
        return fallback
    with tempfile.NamedTemporaryFile("r") as f:
        subprocess.run([gnu_time, "-q", "-f", "%M", "-o", f.name] + argv, stdout=subprocess.DEVNULL, check=True)
        return int(f.read().split()[-1])


def run(argv):
    start = time.perf_counter()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("%s failed with status %d" % (argv[0], status))
    peak = peak_kib(argv, usage.ru_maxrss)
    return "%.6f %.6f %.6f %d\n" % (wall, usage.ru_utime, usage.ru_stime, peak)


for _, argv in commands:  # one warm-up each: page cache, the service's first answer
    run(argv)
lines = {name: [] for name, _ in commands}
for _ in range(runs):
    for name, argv in commands:
        lines[name].append(run(argv))
for name, rows in lines.items():
    with open(os.path.join(outdir, name + ".time"), "a") as f:
        f.writelines(rows)
