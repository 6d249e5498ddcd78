#!/usr/bin/env python3
"""The storage scan (`tarn large --json`) against walkprobe, du and gdu on any
trees: warm cache, interleaved runs, medians. A benchmark, not a test: copy
the tables into BENCHMARKS.md with the machine line and the load printed.

    bench/storage.py --tarn build-rel/tarn /usr /work/benchtrees/flat100k /work/benchtrees/home1m
    bench/storage.py --tarn NEW --base OLD --runs 7 TREE...

Each tree is first checked: the scan's depth-1 folder credits in
storage.json add up to every regular file below them once by (device,
inode), in allocated 512-byte blocks, as `find -printf '%D %i %b'` says
(of the depth-1 folders among the 80 listed). With --base, the two builds
must also agree on those totals. Then every
command runs once to warm the cache, and RUNS rounds follow, each running
every command once, the first command of a round rotating, so that a burst
of load from elsewhere falls on all of them alike. Trees are made with
bench/gen_home.py, outside the repository (under /tmp or /work/benchtrees).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from machine import machine_line

HERE = os.path.dirname(os.path.abspath(__file__))


def scan_env(tree, state):
    env = dict(os.environ)
    # Only the walk of the tree is measured: no Spotlight, no disk tools,
    # no app folders.
    env.update(TARN_STORAGE_HOME=tree, XDG_STATE_HOME=state, XDG_CONFIG_HOME=state + "/config",
               TARN_STORAGE_NO_SPOTLIGHT="1", TARN_STORAGE_NO_DISKUTIL="1",
               TARN_STORAGE_APPS="", TARN_STORAGE_SYSTEM_APPS="")
    env.pop("TARN_STORAGE_BUDGET", None)
    return env


def run_once(argv, env):
    """Wall and CPU seconds (user + system)."""
    start = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed ({status})")
    return wall, ru.ru_utime + ru.ru_stime


def scan(tarn, tree, state):
    subprocess.run([tarn, "large", "--json"], env=scan_env(tree, state), stdout=subprocess.DEVNULL, check=True)
    with open(os.path.join(state, "tarn", "storage.json")) as f:
        return json.load(f)


def check(tree, tarn, base, state):
    tree = tree.rstrip("/") or "/"
    st = scan(tarn, tree, state)
    if st["partial"]:
        sys.exit(f"{tree}: the scan came back partial")
    depth1 = tree.count("/") + (0 if tree == "/" else 1)
    tops = [f for f in st["folders"] if f["path"].count("/") == depth1]
    got = (sum(f["files"] for f in tops), sum(f["bytes"] for f in tops))
    # The folders of a tree with more than 80 credited ones may not all be
    # listed; find reads the listed ones.
    find = subprocess.run(["find"] + sorted(f["path"] for f in tops) +
                          ["-xdev", "-type", "f", "-printf", "%D %i %b\n"], capture_output=True, text=True)
    seen = set()
    files = blocks = 0
    for line in find.stdout.splitlines():
        dev, ino, b = line.split()
        if (dev, ino) in seen:
            continue
        seen.add((dev, ino))
        files += 1
        blocks += int(b)
    want = (files, blocks * 512)
    all_tops = subprocess.run(["find", tree, "-xdev", "-mindepth", "1", "-maxdepth", "1", "-type", "d"],
                              capture_output=True, text=True).stdout.split()
    line = (f"{tree}: {len(tops)} of {len(all_tops)} depth-1 folders listed; find {want[0]} files, {want[1]} bytes "
            f"in them; tarn's credits {got[0]} files, {got[1]} bytes")
    if find.returncode != 0:
        line += " (find could not read everything; compare with care)"
    print(line)
    if got != want and find.returncode == 0:
        sys.exit(f"{tree}: MISMATCH between the scan and find")
    if base:
        old = scan(base, tree, state)
        # Which folder (and category) a file with hard links in two of them
        # counts in goes by which walker meets it first, so it moves from
        # run to run of one build; the totals may not.
        old_tops = [f for f in old["folders"] if f["path"].count("/") == depth1]
        old_got = (sum(f["files"] for f in old_tops), sum(f["bytes"] for f in old_tops))
        if old_got != got:
            sys.exit(f"{tree}: totals differ between {tarn} and {base}")
        same = sorted(tops, key=lambda f: f["path"]) == sorted(old_tops, key=lambda f: f["path"])
        print(f"{tree}: totals identical with {base}; depth-1 credits {'identical' if same else 'split otherwise'}")
    return want


def peak_rss(argv, env):
    """Peak RSS in MB, from /usr/bin/time: a child of this Python would
    report Python's own size, which it has until it runs the program."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1]) / 1024


def bench(tree, cmds, runs):
    for name, argv, env in cmds:
        run_once(argv, env)
    results = {name: [] for name, _, _ in cmds}
    for r in range(runs):
        order = cmds[r % len(cmds):] + cmds[:r % len(cmds)]
        for name, argv, env in order:
            results[name].append(run_once(argv, env))
    rss = {name: peak_rss(argv, env) for name, argv, env in cmds}
    return results, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("trees", nargs="+")
    ap.add_argument("--tarn", required=True, help="a Release build of tarn")
    ap.add_argument("--base", help="another build to compare, totals and times")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--walkprobe-src", default=os.path.join(HERE, "..", "..", "shared", "bench", "walkprobe.c"))
    args = ap.parse_args()
    if args.runs < 5:
        sys.exit("at least 5 runs")
    for tool in ("du", "gdu", "find", "cc"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (apt-get install gdu)")
    work = tempfile.mkdtemp(prefix="tarn-storage-bench-")
    probe = os.path.join(work, "walkprobe")
    subprocess.run(["cc", "-O2", "-pthread", "-o", probe, args.walkprobe_src], check=True)
    state = os.path.join(work, "state")

    with open("/proc/loadavg") as f:
        load_before = " ".join(f.read().split()[:3])
    tables = []
    for tree in args.trees:
        want = check(tree, args.tarn, args.base, state)
        env = scan_env(tree, state)
        cmds = [("tarn large --json", [args.tarn, "large", "--json"], env)]
        if args.base:
            cmds.append(("tarn large --json (base)", [args.base, "large", "--json"], env))
        cmds += [("walkprobe ROOT 8", [probe, tree, "8"], None),
                 ("du -s", ["du", "-s", tree], None),
                 ("gdu -n -p -s -c", ["gdu", "-n", "-p", "-s", "-c", tree], None)]
        res, rss = bench(tree, cmds, args.runs)
        ref = statistics.median(w for w, _ in res["walkprobe ROOT 8"])
        rows = [f"{tree} ({want[0]:,} files), {args.runs} interleaved runs, warm cache", "",
                "| command | median | min–max | vs walkprobe 8 | CPU (median) | peak RSS |", "|---|---|---|---|---|---|"]
        for name, _, _ in cmds:
            walls = [w for w, _ in res[name]]
            med = statistics.median(walls)
            cpu = statistics.median(c for _, c in res[name])
            rows.append(f"| `{name}` | {med:.3f} s | {min(walls):.3f}–{max(walls):.3f} s | {med / ref:.2f}x | "
                        f"{cpu:.2f} s | {rss[name]:.1f} MB |")
        tables.append("\n".join(rows))
        print(tables[-1] + "\n", flush=True)
    with open("/proc/loadavg") as f:
        load_after = " ".join(f.read().split()[:3])
    print(f"Machine: {machine_line(args.trees[0])}; load average {load_before} before, {load_after} after.")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
