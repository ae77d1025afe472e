#!/usr/bin/env python3
"""Writes docs/performance.md from the measurements scripts/bench collected.

Usage: bench-report.py RESULTS_DIR RUNS [KEEP_FROM] > docs/performance.md

Medians with their interquartile range (p25-p75). A wall-time ratio's spread
is the range of the ratio between the two commands' quartiles, so it is wide
when either command varied; a CPU ratio is taken round by round (the
commands ran in turn) and given as its median with the min-max of the
rounds.

KEEP_FROM names the current report: everything in it from the line
HAND_WRITTEN on is written by hand (how the targets were reached, what is
left and why) and is carried over unchanged.
"""
import json
import os
import statistics
import sys

results, runs = sys.argv[1], sys.argv[2]
keep_from = sys.argv[3] if len(sys.argv) > 3 else None
HAND_WRITTEN = "<!-- Written by hand from here on: scripts/bench keeps it. -->"


def path(name):
    return os.path.join(results, name)


def read(name, default=""):
    try:
        with open(path(name)) as f:
            return f.read().strip()
    except OSError:
        return default


def quartiles(xs):
    xs = sorted(xs)
    if len(xs) < 4:
        return xs[0], statistics.median(xs), xs[-1]
    q = statistics.quantiles(xs, n=4)
    return q[0], q[1], q[2]


def hyperfine(name):
    """Command name -> list of wall times in seconds."""
    try:
        with open(path(name + ".json")) as f:
            data = json.load(f)
    except OSError:
        return {}
    return {r["command"]: r["times"] for r in data["results"]}


def timed(name):
    """Per-run (wall s, cpu s, peak KiB) from bench-rusage.py's lines."""
    rows = []
    for line in read(name + ".time").splitlines():
        parts = line.split()
        if len(parts) != 4:
            continue
        try:
            e, u, s, m = float(parts[0]), float(parts[1]), float(parts[2]), int(parts[3])
        except ValueError:
            continue
        rows.append((e, u + s, m))
    return rows


def ms(x):
    return "%.1f ms" % (x * 1000)


def ratio(a, b):
    """Median ratio a/b and its spread from the quartiles."""
    a25, a50, a75 = quartiles(a)
    b25, b50, b75 = quartiles(b)
    return a50 / b50, a25 / b75, a75 / b25


def paired(a_rows, b_rows):
    """CPU ratio a/b round by round: median, min, max."""
    rs = sorted(a[1] / b[1] for a, b in zip(a_rows, b_rows) if b[1] > 0)
    if not rs:
        return 0.0, 0.0, 0.0
    return statistics.median(rs), rs[0], rs[-1]


def ratio_text(r):
    return "%.2f (%.2f-%.2f)" % r


def verdict(ok):
    return "met" if ok else "**not met**"


def wall_row(cmd, times, base=None):
    q = quartiles(times)
    row = "| %s | %s | %s-%s |" % (cmd, ms(q[1]), ms(q[0]), ms(q[2]))
    if base is not None:
        row += " %s |" % ratio_text(ratio(times, base))
    return row


out = []
w = out.append
machine = dict(line.split(": ", 1) for line in read("machine").splitlines() if ": " in line)

w("# Performance")
w("")
w("Figures from `scripts/bench` (it builds the release binary, starts kelvo-sim")
w("with the records each comparison needs, and wrote this file down to the")
w("hand-written part at its end, which it keeps). Every ratio compares commands")
w("measured side by side in one run. Times are medians with the interquartile")
w("range; a wall-time ratio's spread is the ratio of the quartiles, a CPU ratio")
w("is taken round by round (the commands ran in turn) and given as its median")
w("with the lowest and highest round.")
w("")
w("## Machine")
w("")
w("- %s, %s MiB of memory, Linux %s" % (machine.get("machine", "?"), machine.get("memory", "?"),
                                        machine.get("kernel", "?")))
w("- load average during the run: %s (other builds share the cores, so" % machine.get("load", "?"))
w("  absolute times vary; the side-by-side ratios vary less)")
w("- %s; commit %s; measured %s" % (machine.get("compiler", "?"), machine.get("commit", "?"),
                                     machine.get("date", "?")))
w("- `%s`: %.1f MiB (release: `-O2` with link-time optimisation)" % (
    machine.get("kelvo", "kelvo"), int(machine.get("size", "0")) / 2**20))
w("- kelvo-sim: `%s`" % machine.get("sim", "?"))
w("")
w("Shared libraries of the release `kelvo` (`ldd`):")
w("")
w("```")
for line in read("ldd").splitlines():
    w(line.strip().split(" (0x")[0])
w("```")
w("")
w("Reproduce everything with `scripts/bench` (add `--runs N` for more runs).")
w("")

# 1. start-up
w("## 1. Start-up: `kelvo --version` at most 0.3 times `curl --version`; with 50 contexts, users and tokens at most 1.2 times `kelvo --version`")
w("")
startup = hyperfine("startup")
base = startup.get("curl --version")
version = startup.get("kelvo --version")
if base and version:
    w("| command | median | p25-p75 | ratio to curl | ratio to kelvo --version |")
    w("|---|---|---|---|---|")
    for cmd, times in startup.items():
        w(wall_row(cmd, times, base) + " %s |" % ratio_text(ratio(times, version)))
    w("")
    v = ratio(version, base)[0]
    w("- `kelvo --version`: %.2f times curl, target %s." % (v, verdict(v <= 0.3)))
    for cmd, times in startup.items():
        if cmd.startswith("kelvo auth contexts"):
            r = ratio(times, version)[0]
            w("- `%s`: %.2f times `kelvo --version`, target %s." % (cmd, r, verdict(r <= 1.2)))
else:
    w("Not measured.")
w("")
s_curl, s_version, s_contexts = timed("startup-curl"), timed("startup-version"), timed("startup-contexts")
if s_curl and s_version and s_contexts:
    w("CPU (user + system) of the same commands, taken in turn, %d rounds;" % len(s_curl))
    w("ratios round by round, median (min-max):")
    w("")
    w("| comparison | CPU ratio | CPU medians |")
    w("|---|---|---|")
    med = lambda rows: ms(statistics.median(r[1] for r in rows))
    v = paired(s_version, s_curl)
    c = paired(s_contexts, s_version)
    w("| `kelvo --version` / `curl --version` | %s | %s / %s |" % (ratio_text(v), med(s_version), med(s_curl)))
    w("| `kelvo auth contexts` (50, users with tokens) / `kelvo --version` | %s | %s / %s |" % (
        ratio_text(c), med(s_contexts), med(s_version)))
    w("")
    w("- CPU: `kelvo --version` target %s (%.2f); with 50 contexts target %s (%.2f)." % (
        verdict(v[0] <= 0.3), v[0], verdict(c[0] <= 1.2), c[0]))
    w("")

# 2. one call
w("## 2. One call: `kelvo bot list` at most 1.1 times curl")
w("")
one = hyperfine("onecall")
if "curl ListBots" in one and "kelvo bot list" in one:
    w("Three bots; curl sends the same Connect request (binary body, bearer token).")
    w("")
    w("| command | median | p25-p75 | ratio to curl |")
    w("|---|---|---|---|")
    for cmd, times in one.items():
        w(wall_row(cmd, times, one["curl ListBots"]))
    r = ratio(one["kelvo bot list"], one["curl ListBots"])
    w("")
    w("Target %s (%.2f)." % (verdict(r[0] <= 1.1), r[0]))
else:
    w("Not measured.")
w("")

# 3. large answers
w("## 3. Large answers: 10,000 bots with every field, compressed")
w("")
json_bytes = int(read("large-json-bytes", "0"))
table_bytes = int(read("large-table-bytes", "0"))
proto_bytes = int(read("large-proto-bytes", "0"))
gzip_bytes = int(read("large-gzip-bytes", "0"))
w("Each bot fills every field the schema gives it (25; learning mode is on in")
w("every other one): a map of two addon states, two addon assignments, an")
w("exposed port with basic authentication, an FQDN and a CIDR egress rule, the")
w("Helm release health, the allocation, a uid, chart versions, RFC 3339 times")
w("of the last backup and of the egress window, and texts with quotes, a tab,")
w("a newline, a backslash, a control character and non-ASCII letters. The")
w("answer's binary Protocol Buffers body is %.2f MB (%d bytes a bot); kelvo" % (proto_bytes / 1e6, proto_bytes // 10000))
w("asks for gzip and receives %.2f MB; curl asks for no compression and" % (gzip_bytes / 1e6))
w("receives the body as it is. kelvo prints %.2f MB of JSON or %.2f MB of" % (json_bytes / 1e6, table_bytes / 1e6))
w("table.")
w("")
curl_rows = timed("large-curl")
json_rows, table_rows, version_rows = timed("large-json"), timed("large-table"), timed("version")
if curl_rows and json_rows and table_rows and version_rows:
    curl_cpu = [r[1] for r in curl_rows]
    w("CPU is user + system time and peak memory the maximum resident set, both")
    w("from each process's own resource usage (wait4), %d rounds of the four" % len(curl_rows))
    w("commands taken in turn; a CPU ratio is taken round by round: median (min-max).")
    w("")
    w("| command | CPU median | p25-p75 | CPU ratio to curl | peak memory (median) |")
    w("|---|---|---|---|---|")
    q = quartiles(curl_cpu)
    w("| curl ListBots (uncompressed) | %s | %s-%s | 1 | %.1f MiB |" % (
        ms(q[1]), ms(q[0]), ms(q[2]), statistics.median(r[2] for r in curl_rows) / 1024))
    version_peak = statistics.median(r[2] for r in version_rows) * 1024
    budget = version_peak + 2 * proto_bytes
    verdicts = []
    for label, rows in (("kelvo bot list", json_rows), ("kelvo bot list -o table", table_rows)):
        cpu = [r[1] for r in rows]
        q = quartiles(cpu)
        rr = paired(rows, curl_rows)
        peaks = [r[2] * 1024 for r in rows]
        peak = statistics.median(peaks)
        w("| %s | %s | %s-%s | %s | %.1f MiB |" % (label, ms(q[1]), ms(q[0]), ms(q[2]), ratio_text(rr), peak / 2**20))
        verdicts.append((label, rr[0] <= 2, max(peaks) < budget, rr[0], peak, max(peaks)))
    w("| kelvo --version | | | | %.1f MiB |" % (version_peak / 2**20))
    w("")
    w("Targets: at most 2 times curl's CPU; peak memory below `--version`'s peak")
    w("plus 2 times the uncompressed body, %.1f MiB." % (budget / 2**20))
    w("")
    for label, cpu_ok, mem_ok, r, peak, top in verdicts:
        w("- `%s`: CPU %s (%.2f times curl), memory %s (%.1f MiB median, %.1f MiB at most, of %.1f MiB)." % (
            label, verdict(cpu_ok), r, verdict(mem_ok), peak / 2**20, top / 2**20, budget / 2**20))
    w("")
large = hyperfine("large")
if large.get("curl ListBots"):
    w("Wall time of the same commands:")
    w("")
    w("| command | median | p25-p75 | ratio to curl |")
    w("|---|---|---|---|")
    for cmd, times in large.items():
        w(wall_row(cmd, times, large["curl ListBots"]))
    w("")

micro = read("micro.json")
if micro:
    w("Micro-benchmarks (`build/release/bench/kelvo_bench`, Google Benchmark):")
    w("")
    w("| benchmark | time per round | throughput |")
    w("|---|---|---|")
    printer_rate = None
    for b in json.loads(micro)["benchmarks"]:
        rate = b.get("bytes_per_second")
        unit = b.get("time_unit", "ns")
        w("| %s | %.3g %s | %s |" % (b["name"], b["real_time"], unit,
                                      "%.0f MB/s" % (rate / 1e6) if rate else ""))
        if b["name"] == "JsonPrinter":
            printer_rate = rate
    w("")
    if printer_rate:
        w("JSON printer target (at least 200 MB/s) %s: %.0f MB/s." % (verdict(printer_rate >= 200e6),
                                                                     printer_rate / 1e6))
    w("")

# 4. apply
w("## 4. `apply` of 1,000 documents: at most 1.2 times a minimal keep-alive client")
w("")
apply_ = hyperfine("apply")
keys = list(apply_)
if len(keys) == 2:
    w("The manifest alternates three bots and three addons, so after the first")
    w("run every document is a lookup and an update. kelvo opened %s TCP" % read("apply-connections", "?"))
    w("connection(s) for the %s calls; the minimal client is one curl given" % read("apply-calls", "?"))
    w("every call in order (`curl -K`, one URL each, `next` between them), which")
    w("keeps one connection alive, sending the requests kelvo sent, read back")
    w("from kelvo-sim's journal (as JSON, where kelvo sends binary).")
    w("")
    w("| command | median | p25-p75 | ratio to curl |")
    w("|---|---|---|---|")
    for cmd in keys:
        w(wall_row(cmd, apply_[cmd], apply_[keys[0]]))
    r = ratio(apply_[keys[1]], apply_[keys[0]])
    w("")
    w("Target %s (%.2f)." % (verdict(r[0] <= 1.2), r[0]))
else:
    w("Not measured.")
w("")

# 5. shell
w("## 5. Remote shell: `kelvo bot shell NAME -- cat FILE` of 100 MiB")
w("")
shell = timed("shell")
shell_bytes = int(read("shell-bytes", "0"))
if shell and shell_bytes:
    wall = statistics.median(r[0] for r in shell)
    w("kelvo-sim runs `cat` on the same machine and sends its output as WebSocket")
    w("frames; kelvo writes them to standard output (/dev/null).")
    w("")
    w("| received | wall median | throughput | kelvo CPU (median) | kelvo peak memory |")
    w("|---|---|---|---|---|")
    w("| %.1f MiB | %.2f s | %.0f MiB/s | %.2f s | %.1f MiB |" % (
        shell_bytes / 2**20, wall, shell_bytes / 2**20 / wall, statistics.median(r[1] for r in shell),
        statistics.median(r[2] for r in shell) / 1024))
else:
    w("Not measured.")
w("")

kept = ""
if keep_from:
    try:
        with open(keep_from) as f:
            text = f.read()
        if HAND_WRITTEN in text:
            kept = text[text.index(HAND_WRITTEN):]
    except OSError:
        pass
if not kept:
    kept = HAND_WRITTEN + "\n\n## What remains\n\n(to be written from the figures above)\n"
sys.stdout.write("\n".join(out).rstrip() + "\n\n" + kept)
