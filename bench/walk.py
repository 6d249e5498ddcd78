#!/usr/bin/env python3
"""Times the single-threaded tree walk against `du -s` on one generated tree.

The tree (200,000 files in 4,000 folders, with hard links, a sparse file and
symbolic links) is made from a fixed seed under /tmp, outside the repository,
and kept for later runs. Both programs run several times on a warm cache; the
medians and their ratio are printed.

    cmake -S . -B build-bench -DTARN_BENCH=ON && cmake --build build-bench -j4 --target bench_walk
    bench/walk.py --binary build-bench/bench/bench_walk
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

from machine import machine_line

SEED = 1107
TOP, MID, LEAF = 20, 10, 20  # 20 * 10 * 20 = 4,000 leaf folders
FILES_PER_LEAF = 50          # 200,000 files
LINK_EVERY = 97              # every 97th file is a second name of the one before
SYMLINK_EVERY = 211          # and every 211th a symbolic link
MARK = ".tarn-bench-tree-v1"


def make_tree(root):
    if os.path.exists(os.path.join(root, MARK)):
        return
    if os.path.exists(root):
        shutil.rmtree(root)
    rng = random.Random(SEED)
    os.makedirs(root)
    outside = root + "-outside"
    os.makedirs(outside, exist_ok=True)
    with open(os.path.join(outside, "large"), "wb") as f:
        f.write(b"L" * (64 << 20))
    n = 0
    previous = None
    for t in range(TOP):
        for m in range(MID):
            for l in range(LEAF):
                folder = os.path.join(root, f"top{t:02d}", f"mid{m:02d}", f"leaf{l:02d}")
                os.makedirs(folder)
                for i in range(FILES_PER_LEAF):
                    path = os.path.join(folder, f"file{i:03d}-{rng.randrange(1 << 30):x}.dat")
                    n += 1
                    if previous and n % LINK_EVERY == 0:
                        os.link(previous, path)
                    elif n % SYMLINK_EVERY == 0:
                        os.symlink(previous or outside, path)
                    else:
                        size = rng.choice((0, 100, 700, 3000, 5000, 20000))
                        with open(path, "wb") as f:
                            f.write(b"x" * size)
                        previous = path
    os.symlink(os.path.join(outside, "large"), os.path.join(root, "outside-link"))
    with open(os.path.join(root, "sparse"), "wb") as f:
        f.write(b"s" * 4096)
        f.truncate(10 * 1000 * 1000 * 1000)
    with open(os.path.join(root, MARK), "w") as f:
        f.write("done\n")


def timed(argv):
    start = time.perf_counter()
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    return time.perf_counter() - start, out.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build-bench/bench/bench_walk")
    parser.add_argument("--root", default="/tmp/tarn-bench-tree")
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()

    make_tree(args.root)
    walk = [args.binary, args.root]
    du = ["du", "-s", args.root]
    for argv in (walk, du):  # warm the cache
        timed(argv)
    walk_times, du_times = [], []
    for _ in range(args.runs):
        t, walk_out = timed(walk)
        walk_times.append(t)
        t, du_out = timed(du)
        du_times.append(t)
    w, d = statistics.median(walk_times), statistics.median(du_times)
    print(machine_line(args.root))
    print(f"walk: {walk_out}")
    print(f"du -s: {du_out}")
    print(f"median of {args.runs}: walk {w * 1000:.0f} ms, du -s {d * 1000:.0f} ms, ratio {w / d:.2f}")


if __name__ == "__main__":
    sys.exit(main())
