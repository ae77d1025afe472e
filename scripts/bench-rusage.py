#!/usr/bin/env python3
"""Runs a command RUNS times and appends one line per run to OUT:
wall seconds, CPU seconds (user + system) and peak resident memory in KiB,
from the child's own resource usage (wait4, what /usr/bin/time reads too, at
microsecond resolution). Standard output goes to /dev/null.

Usage: bench-rusage.py RUNS OUT command [args...]
"""
import os
import subprocess
import sys
import time

runs, out, argv = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
with open(out, "a") as f:
    for _ in range(runs):
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit("%s failed with status %d" % (argv[0], status))
        f.write("%.6f %.6f %.6f %d\n" % (wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss))
