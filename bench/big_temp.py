#!/usr/bin/env python3
"""Times `tarn status --json` with a big system temp folder against the
reference walker at eight threads and `du -s` of the same folder.

The temp folder is a generated tree (bench/gen_home.py: skewed fan-out, git
object stores, node_modules trees, hard links, symbolic links, sparse and
large files), made once under /tmp and kept for later runs. tarn runs in an
empty home of its own with that tree as the system temp folder, so the temp
step's sizes of its top folders are all the work there is. Every command
runs on a warm cache, the commands taking turns, and the medians are
printed with the machine line and the load average.

    cmake -S . -B build-bench -DTARN_BENCH=ON && cmake --build build-bench -j4 --target tarn
    bench/big_temp.py --tarn build-bench/tarn [--before path/to/older/tarn]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

from machine import machine_line

MARK = ".tarn-bench-bigtemp-v1"


def make_tree(root, files):
    tree = os.path.join(root, "tmp")
    mark = os.path.join(root, MARK)
    if os.path.exists(mark):
        return tree
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "gen_home.py"), tree, "--files", str(files)], check=True)
    with open(mark, "w") as f:
        f.write("done\n")
    return tree


def tarn_env(root, tree):
    home = os.path.join(root, "home")
    os.makedirs(os.path.join(home, "tmp"), exist_ok=True)
    return {
        "HOME": home,
        "TMPDIR": os.path.join(home, "tmp"),
        "TARN_SYSTEM_TMP": tree,
        "XDG_STATE_HOME": home + "-state",
        "XDG_CONFIG_HOME": home + "-config",
        "PATH": "/usr/bin:/bin",
        "NO_COLOR": "1",
    }


def timed(argv, env=None):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarn", default="build-bench/tarn")
    parser.add_argument("--before", help="another tarn to time in the same run")
    parser.add_argument("--root", default="/tmp/tarn-bench-bigtemp")
    parser.add_argument("--files", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--walkprobe", default=os.path.join(os.path.dirname(__file__), "../../shared/bench/walkprobe.c"))
    args = parser.parse_args()

    tree = make_tree(args.root, args.files)
    probe = os.path.join(args.root, "walkprobe")
    subprocess.run(["cc", "-O2", "-pthread", "-o", probe, args.walkprobe], check=True)
    env = tarn_env(args.root, tree)

    commands = {"tarn status --json": [args.tarn, "status", "--json"]}
    if args.before:
        commands["tarn status --json (before)"] = [args.before, "status", "--json"]
    commands["walkprobe ROOT 8"] = [probe, tree, "8"]
    commands["du -s"] = ["du", "-s", tree]

    for argv in commands.values():  # warm the cache
        timed(argv, env)
    times = {name: [] for name in commands}
    for _ in range(args.runs):
        for name, argv in commands.items():
            times[name].append(timed(argv, env))

    print(machine_line(tree))
    print(f"load average during the run: {os.getloadavg()[0]:.1f}")
    probe_median = statistics.median(times["walkprobe ROOT 8"])
    for name, ts in times.items():
        m = statistics.median(ts)
        print(f"{name:28s} median {m:7.3f} s  min {min(ts):7.3f}  max {max(ts):7.3f}  "
              f"vs walkprobe 8: {m / probe_median:.2f}x")


if __name__ == "__main__":
    sys.exit(main())
