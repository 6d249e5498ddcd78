#!/usr/bin/env python3
"""Times the identical-file step with its clone replacement against
`hardlink --reflink=always -c` and `jdupes -r -B` on copies of one XFS image.

The image (made once from a fixed seed and kept under /tmp) holds a
repository folder and four agent worktrees, each with the same node_modules
of 20,000 files (about 240 MB; 45% of the files are under 4 KiB). Every tool
runs on its own fresh copy of the image, loop-mounted; used space is read
after a remount before and after each run, so the bytes the plan offered can
be checked against what the volume gave back. Needs root (mount), xfsprogs,
util-linux's hardlink and openssl; installs jdupes from Debian when missing.

    cmake -S . -B build-bench -DTARN_BENCH=ON
    cmake --build build-bench -j4 --target bench_dedupe bench_hash
    bench/dedupe.py --bin build-bench/bench
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

from machine import machine_line

SEED = 1119
PACKAGES = 800
FILES_PER_PACKAGE = 25  # 20,000 files
WORKTREES = 4
IMAGE_BYTES = 3 << 30
MARK = ".tarn-bench-dedupe-v1"


def sh(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw).stdout


def file_size(rng):
    r = rng.random()
    if r < 0.45:
        return rng.randrange(100, 4096)
    if r < 0.98:
        return rng.randrange(4096, 24 * 1024)
    # a few large bundles, log-uniform from 32 KiB to 512 KiB
    return int(32 * 1024 * (16 ** rng.random()))


def make_node_modules(root, rng):
    n = 0
    for p in range(PACKAGES):
        pkg = os.path.join(root, "node_modules", f"pkg{p:03d}")
        for i in range(FILES_PER_PACKAGE):
            sub = ("lib", "dist", "dist/esm", "src", "node_modules/dep/lib")[i % 5]
            folder = os.path.join(pkg, sub)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"f{i:02d}.js"), "wb") as f:
                f.write(rng.randbytes(file_size(rng)))
            n += 1
    return n


class Mount:
    def __init__(self, image, where):
        self.image, self.where = image, where

    def __enter__(self):
        os.makedirs(self.where, exist_ok=True)
        sh(["mount", "-o", "loop", self.image, self.where])
        return self.where

    def __exit__(self, *exc):
        sh(["umount", self.where])


def used_bytes(path):
    st = os.statvfs(path)
    return (st.f_blocks - st.f_bfree) * st.f_frsize


def worktree_paths(mnt):
    return [os.path.join(mnt, "wt", f"w{i}") for i in range(1, WORKTREES + 1)]


def make_master(work):
    master = os.path.join(work, "master.img")
    if os.path.exists(os.path.join(work, MARK)):
        return master
    os.makedirs(work, exist_ok=True)
    with open(master, "wb") as f:
        f.truncate(IMAGE_BYTES)
    sh(["mkfs.xfs", "-q", "-f", "-m", "reflink=1", master])
    with Mount(master, os.path.join(work, "mnt")) as mnt:
        os.makedirs(os.path.join(mnt, "app"))
        with open(os.path.join(mnt, "app", "README"), "w") as f:
            f.write("app\n")
        first, *rest = worktree_paths(mnt)
        os.makedirs(first)
        make_node_modules(first, random.Random(SEED))
        for wt in rest:
            # Real copies: GNU cp would clone on this volume by default.
            sh(["cp", "-a", "--reflink=never", first, wt])
        # Past the quiet period of an hour.
        old = time.time() - 7200
        for dirpath, _, files in os.walk(os.path.join(mnt, "wt")):
            for name in files:
                os.utime(os.path.join(dirpath, name), (old, old), follow_symlinks=False)
        sh(["sync"])
    with open(os.path.join(work, MARK), "w") as f:
        f.write("done\n")
    return master


def warm(mnt):
    for dirpath, _, files in os.walk(mnt):
        for name in files:
            with open(os.path.join(dirpath, name), "rb") as f:
                while f.read(1 << 20):
                    pass


def run_tool(work, master, name, argv_for, warm_cache):
    """One run on a fresh copy; returns seconds, used-space drop and output."""
    image = os.path.join(work, "run.img")
    where = os.path.join(work, "run")
    sh(["cp", "--sparse=always", "--reflink=never", master, image])
    try:
        with Mount(image, where) as mnt:
            before = used_bytes(mnt)
        with Mount(image, where) as mnt:
            if warm_cache:
                warm(mnt)
            start = time.perf_counter()
            out = sh(argv_for(mnt))
            seconds = time.perf_counter() - start
            second = None
            if name.startswith("tarn"):
                start = time.perf_counter()
                again = sh(argv_for(mnt))
                second = (time.perf_counter() - start, again.strip())
        with Mount(image, where) as mnt:
            after = used_bytes(mnt)
        return seconds, before - after, out.strip(), second
    finally:
        os.remove(image)


def openssl_speed():
    out = sh(["openssl", "speed", "-evp", "sha256", "-seconds", "3"], stdin=subprocess.DEVNULL)
    for line in out.splitlines():
        if line.startswith("sha256") or line.startswith("SHA256") or line.startswith("SHA2-256"):
            cols = re.findall(r"([\d.]+)k", line)
            # columns: 16, 64, 256, 1024, 8192, 16384 bytes; in 1000s of bytes/s
            return float(cols[4]) * 1000, float(cols[5]) * 1000
    raise RuntimeError("no sha256 line in openssl speed output:\n" + out)


def ensure_jdupes():
    if shutil.which("jdupes"):
        return
    subprocess.run(["apt-get", "update", "-qq"], check=True)
    subprocess.run(["apt-get", "install", "-y", "-qq", "jdupes"], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build-bench/bench")
    parser.add_argument("--work", default="/tmp/tarn-bench-dedupe")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--hash-only", action="store_true", help="only the hashing figures")
    parser.add_argument("--before", help="the bench folder of an older build, timed in the same run")
    args = parser.parse_args()
    ensure_jdupes()
    master = make_master(args.work)
    print(machine_line(args.work))
    print(f"load average at the start: {os.getloadavg()[0]:.1f}")
    env = dict(os.environ, TARN_DEDUPE_QUIET="0")
    os.environ.update(env)

    tools = {
        "tarn": lambda m: [os.path.join(args.bin, "bench_dedupe"), os.path.join(m, "app"), *worktree_paths(m)],
        **({"tarn before": lambda m: [os.path.join(args.before, "bench_dedupe"), os.path.join(m, "app"),
                                      *worktree_paths(m)]} if args.before else {}),
        "hardlink": lambda m: ["hardlink", "--reflink=always", "-c", "-q", os.path.join(m, "wt")],
        "jdupes": lambda m: ["jdupes", "-q", "-r", "-B", os.path.join(m, "wt")],
    }
    for warm_cache in () if args.hash_only else (False, True):
        print(f"== {'warm cache' if warm_cache else 'fresh mount'}, median of {args.runs}")
        for name, argv_for in tools.items():
            times, drops, seconds_again = [], [], []
            for _ in range(args.runs):
                t, drop, out, second = run_tool(args.work, master, name, argv_for, warm_cache)
                times.append(t)
                drops.append(drop)
                if second:
                    seconds_again.append(second[0])
            line = f"{name:9s} {statistics.median(times):7.2f} s  freed {statistics.median(drops):,} bytes"
            if name.startswith("tarn"):
                line += f"  second run {statistics.median(seconds_again):.2f} s  [{out}] [again: {second[1]}]"
            print(line, flush=True)

    # Hashing through the engine's hasher against openssl's own figure.
    with Mount(master, os.path.join(args.work, "mnt")) as mnt:
        files = []
        for dirpath, _, names in os.walk(worktree_paths(mnt)[0]):
            for n in names:
                p = os.path.join(dirpath, n)
                if os.path.getsize(p) >= 4096:
                    files.append(p)
        hashers = [("", args.bin)] + ([(" (before)", args.before)] if args.before else [])
        hashed = [(tag, sh([os.path.join(b, "bench_hash")], input="\n".join(files))) for tag, b in hashers]
        read_only = sh([os.path.join(args.bin, "bench_hash"), "--read-only"], input="\n".join(files))
    # And on one large file, where opening and reading cost little.
    big = os.path.join(args.work, "big.bin")
    if not os.path.exists(big):
        rng = random.Random(SEED)
        with open(big, "wb") as f:
            for _ in range(256):
                f.write(rng.randbytes(1 << 20))
    hashed_big = [(tag, sh([os.path.join(b, "bench_hash"), big])) for tag, b in hashers]
    k8, k16 = openssl_speed()
    print(f"openssl speed -evp sha256: {k8 / 1e6:.0f} MB/s at 8 KiB, {k16 / 1e6:.0f} MB/s at 16 KiB")
    runs = [("node_modules files of 4 KiB and more" + tag, out) for tag, out in hashed]
    runs += [("one 256 MiB file" + tag, out) for tag, out in hashed_big]
    for what, out in runs:
        mbps = float(re.search(r" mb_per_s=([\d.]+)", out).group(1)) * 1e6
        cpu = re.search(r"cpu_mb_per_s=([\d.]+)", out)
        by_cpu = f" (by CPU time {float(cpu.group(1)) * 1e6 / k16:.2f})" if cpu else ""
        print(f"hashing {what}, one thread: {out.strip()}; ratio to openssl at 16 KiB {mbps / k16:.2f}{by_cpu}")
    # One core that reads the small files and digests them can do no better
    # than both costs added up.
    reads = float(re.search(r" mb_per_s=([\d.]+)", read_only).group(1)) * 1e6
    ceiling = 1 / (1 / reads + 1 / k16)
    print(f"reading the same node_modules files without hashing: {read_only.strip()}; one core that reads and "
          f"hashes them can reach {ceiling / 1e6:.0f} MB/s, {ceiling / k16:.2f} of openssl")


if __name__ == "__main__":
    sys.exit(main())
