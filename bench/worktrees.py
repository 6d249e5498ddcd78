#!/usr/bin/env python3
"""Times `tarn worktrees --json` against what a person would run by hand:
`git worktree list` and then `du -s` of each worktree, one after another.

The fixture is made from a fixed seed under /tmp, outside the repository,
and kept for later runs: one repository with 200 tracked files and 50 linked
worktrees, each with an ignored node_modules of 5,000 files in 250 folders.
tarn runs against a home of its own whose config.json points its
repo_roots at the fixture; everything runs several times on a warm cache and
the medians and their ratio are printed.

    cmake -S . -B build && cmake --build build -j4 --target tarn
    bench/worktrees.py --binary build/tarn
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

from machine import machine_line

SEED = 1112
WORKTREES = 50
TRACKED_FILES = 200
DEP_FOLDERS, DEP_FILES = 250, 20  # 5,000 files per node_modules
MARK = ".tarn-bench-worktrees-v1"

GIT_ENV = {
    "PATH": "/usr/bin:/bin",
    "HOME": "/nonexistent",
    "GIT_CONFIG_NOSYSTEM": "1",
    "GIT_CONFIG_GLOBAL": "/dev/null",
    "GIT_AUTHOR_NAME": "Bench",
    "GIT_AUTHOR_EMAIL": "bench@example.com",
    "GIT_COMMITTER_NAME": "Bench",
    "GIT_COMMITTER_EMAIL": "bench@example.com",
}


def git(cwd, *args):
    subprocess.run(["/usr/bin/git", "-C", cwd, *args], check=True, env=GIT_ENV, capture_output=True)


def write(path, size):
    with open(path, "wb") as f:
        f.write(b"x" * size)


def make_fixture(root):
    if os.path.exists(os.path.join(root, MARK)):
        return
    if os.path.exists(root):
        shutil.rmtree(root)
    rng = random.Random(SEED)
    repo = os.path.join(root, "src", "app")
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", "main")
    with open(os.path.join(repo, ".gitignore"), "w") as f:
        f.write("node_modules/\n")
    for i in range(TRACKED_FILES):
        folder = os.path.join(repo, "src", f"mod{i % 20:02d}")
        os.makedirs(folder, exist_ok=True)
        write(os.path.join(folder, f"file{i:03d}.c"), rng.choice((200, 1500, 6000)))
    git(repo, "add", ".")
    git(repo, "commit", "-q", "-m", "first")
    remote = os.path.join(root, "app.git")
    git(root, "init", "-q", "--bare", remote)
    git(repo, "remote", "add", "origin", remote)
    git(repo, "push", "-q", "origin", "main")
    for w in range(WORKTREES):
        path = os.path.join(root, "src", f"app-{w:02d}")
        git(repo, "worktree", "add", "-q", "-b", f"agent-{w:02d}", path)
        for d in range(DEP_FOLDERS):
            folder = os.path.join(path, "node_modules", f"pkg{d:03d}", "lib")
            os.makedirs(folder)
            for i in range(DEP_FILES):
                write(os.path.join(folder, f"f{i:02d}.js"), rng.choice((0, 300, 900, 2500, 9000)))
    home = os.path.join(root, "home")
    os.makedirs(os.path.join(home, ".config", "tarn"))
    with open(os.path.join(home, ".config", "tarn", "config.json"), "w") as f:
        json.dump({"repo_roots": [os.path.join(root, "src")]}, f)
    with open(os.path.join(root, MARK), "w") as f:
        f.write("done\n")


def timed(run):
    start = time.perf_counter()
    out = run()
    return time.perf_counter() - start, out


def by_hand(repo):
    listing = subprocess.run(["git", "-C", repo, "worktree", "list", "--porcelain"], check=True,
                             capture_output=True, text=True).stdout
    paths = [line[len("worktree "):] for line in listing.splitlines() if line.startswith("worktree ")][1:]
    total = 0
    for path in paths:
        du = subprocess.run(["du", "-s", path], check=True, capture_output=True, text=True).stdout
        total += int(du.split()[0])
    return f"{len(paths)} worktrees, {total} KiB"


def with_tarn(binary, home):
    # Both temp folders point into the fixture home: the rest of the scan
    # then finds next to nothing, and the machine's /tmp (where the other
    # benchmarks keep their large trees) is not walked.
    tmp = os.path.join(home, "tmp")
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "TMPDIR": tmp, "TARN_SYSTEM_TMP": tmp, "NO_COLOR": "1"}
    os.makedirs(tmp, exist_ok=True)
    out = subprocess.run([binary, "worktrees", "--json"], check=True, capture_output=True, text=True,
                         env=env).stdout
    worktrees = json.loads(out)
    shown = sum(w["shown"] for w in worktrees)
    return f"{len(worktrees)} worktrees, {shown // 1024} KiB shown"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/tarn")
    parser.add_argument("--root", default="/tmp/tarn-bench-worktrees")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()

    make_fixture(args.root)
    binary = os.path.abspath(args.binary)
    home = os.path.join(args.root, "home")
    repo = os.path.join(args.root, "src", "app")
    runs = {"tarn": lambda: with_tarn(binary, home), "by hand": lambda: by_hand(repo)}
    for run in runs.values():  # warm the cache
        run()
    times = {name: [] for name in runs}
    outs = {}
    for _ in range(args.runs):
        for name, run in runs.items():
            t, outs[name] = timed(run)
            times[name].append(t)
    medians = {name: statistics.median(ts) for name, ts in times.items()}
    print(machine_line(args.root))
    for name in runs:
        print(f"{name}: {outs[name]}")
    print(f"median of {args.runs}: tarn {medians['tarn'] * 1000:.0f} ms, git worktree list + du -s "
          f"{medians['by hand'] * 1000:.0f} ms, ratio {medians['tarn'] / medians['by hand']:.2f}")


if __name__ == "__main__":
    sys.exit(main())
