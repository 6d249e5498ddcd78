#!/usr/bin/env python3
"""Times `tarn status --json` on a synthetic home against `du -s` of its folders.

The home is generated from a fixed seed under /tmp, outside the repository,
and kept for later runs: 20 agent worktrees of about 3,000 files each (five
under each of the Cursor, Conductor, Claude Squad and Vibe Kanban folders), a
Claude Code folder with 5,000 transcripts and its data folders, and some tool
caches. The scan's steps run at the same time, so the scan should take well
under what one `du -s` over the same folders takes.

Two `du -s` figures are given: over the folders the scan measures here (the
fair comparison: the agent folders, the Claude folder and the npm and pip
caches), and over every generated folder (adding the Go build cache, which
the Go step finds only where `go env` points, and go is not installed here). The state folder is redirected under /tmp, so the
report written by each run never touches the user's own.

    cmake -S . -B build-bench -DTARN_BENCH=ON && cmake --build build-bench -j4 --target tarn
    bench/status.py --binary build-bench/tarn
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from walk import machine_line

SEED = 1118
MARK = ".tarn-bench-home-v1"
WORKTREES = 20
FOLDERS_PER_WORKTREE, FILES_PER_FOLDER = 60, 50  # 3,000 files per worktree
PROJECTS, TRANSCRIPTS_PER_PROJECT = 50, 100      # 5,000 transcripts
SIZES = (0, 200, 900, 3000, 7000, 20000)

# Agent folders below the home folder ("tmp/" is the bench TMPDIR).
AGENT_FOLDERS = (".cursor/worktrees", "conductor/workspaces", ".claude-squad/worktrees",
                 "tmp/vibe-kanban/worktrees")
CLAUDE_FOLDERS = (".claude/projects", ".claude/debug", ".claude/file-history", ".claude/shell-snapshots")
CACHE_FOLDERS = (".npm/_cacache", "Library/Caches/pip")
# Measured by the Go cache step, which is not built yet.
PENDING_FOLDERS = ("Library/Caches/go-build",)


def write(path, size, rng):
    with open(path, "wb") as f:
        f.write(rng.randbytes(size) if size else b"")


def fill(folder, folders, files, rng, suffix=".dat"):
    for d in range(folders):
        sub = os.path.join(folder, f"d{d:03d}")
        os.makedirs(sub, exist_ok=True)
        for i in range(files):
            write(os.path.join(sub, f"f{i:03d}{suffix}"), rng.choice(SIZES), rng)


def make_home(home):
    if os.path.exists(os.path.join(home, MARK)):
        return
    if os.path.exists(home):
        shutil.rmtree(home)
    rng = random.Random(SEED)
    for w in range(WORKTREES):
        agent = AGENT_FOLDERS[w % len(AGENT_FOLDERS)]
        fill(os.path.join(home, agent, f"wt{w:02d}"), FOLDERS_PER_WORKTREE, FILES_PER_FOLDER, rng)
    projects = os.path.join(home, ".claude/projects")
    for p in range(PROJECTS):
        folder = os.path.join(projects, f"-Users-ana-src-p{p:02d}")
        os.makedirs(os.path.join(folder, "subagents"))
        for t in range(TRANSCRIPTS_PER_PROJECT):
            sub = "subagents/" if t % 4 == 0 else ""
            write(os.path.join(folder, f"{sub}s{t:03d}.jsonl"), rng.choice(SIZES[1:]), rng)
    fill(os.path.join(home, ".claude/debug"), 3, 100, rng, ".txt")
    fill(os.path.join(home, ".claude/file-history"), 40, 50, rng)
    fill(os.path.join(home, ".claude/shell-snapshots"), 1, 200, rng, ".sh")
    for cache in PENDING_FOLDERS + CACHE_FOLDERS:
        fill(os.path.join(home, cache), 50, 100, rng)
    with open(os.path.join(home, MARK), "w") as f:
        f.write("done\n")


def bench_env(home):
    """The environment of a tarn run on the bench home: its own temp, state
    and configuration folders, so nothing touches the user's own."""
    return {
        "HOME": home,
        "TMPDIR": os.path.join(home, "tmp"),
        "TARN_SYSTEM_TMP": os.path.join(home, "tmp"),
        "XDG_STATE_HOME": home + "-state",
        "XDG_CONFIG_HOME": home + "-config",
        "PATH": "/usr/bin:/bin",
        "NO_COLOR": "1",
    }


def find_hyperfine():
    if shutil.which("hyperfine") is None and os.geteuid() == 0:
        subprocess.run(["apt-get", "install", "-y", "hyperfine"], capture_output=True)
    return shutil.which("hyperfine")


def median_hyperfine(hyperfine, commands, runs, env):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        argv = [hyperfine, "-N", "--warmup", "3", "--runs", str(runs), "--export-json", out.name]
        argv += [" ".join(c) for c in commands]
        subprocess.run(argv, check=True, env=env, capture_output=True)
        results = json.load(open(out.name))["results"]
    for command, r in zip(("tarn", "du -s measured", "du -s all"), results):
        print(f"  {command}: mean CPU {r['user'] * 1000:.0f} ms user + {r['system'] * 1000:.0f} ms system")
    return [statistics.median(r["times"]) for r in results]


def median_repeated(commands, runs, env):
    times = [[] for _ in commands]
    for _ in range(3 + runs):
        for i, argv in enumerate(commands):
            start = time.perf_counter()
            subprocess.run(argv, check=True, env=env, capture_output=True)
            times[i].append(time.perf_counter() - start)
    return [statistics.median(t[3:]) for t in times]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build-bench/tarn")
    parser.add_argument("--home", default="/tmp/tarn-bench-home")
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()

    make_home(args.home)
    binary = os.path.abspath(args.binary)
    env = bench_env(args.home)
    measured = [os.path.join(args.home, f) for f in AGENT_FOLDERS + CLAUDE_FOLDERS + CACHE_FOLDERS]
    everything = measured + [os.path.join(args.home, f) for f in PENDING_FOLDERS]
    commands = [[binary, "status", "--json"], ["du", "-s"] + measured, ["du", "-s"] + everything]

    hyperfine = find_hyperfine()
    if hyperfine and all(" " not in part for c in commands for part in c):
        tarn, du_measured, du_all = median_hyperfine(hyperfine, commands, args.runs, env)
        how = "hyperfine"
    else:
        tarn, du_measured, du_all = median_repeated(commands, args.runs, env)
        how = "repeated runs"

    report = json.loads(subprocess.run(commands[0], check=True, env=env, capture_output=True).stdout)
    files = sum(len(fs) for f in everything for _, _, fs in os.walk(f))
    print(machine_line(args.home))
    print(f"{files} files; report: {len(report['sources'] or [])} sources, "
          f"{len(report['agents'] or [])} agents, took {report['took']}")
    print(f"median of {args.runs} ({how}): tarn status --json {tarn * 1000:.0f} ms, "
          f"du -s of the measured folders {du_measured * 1000:.0f} ms (ratio {tarn / du_measured:.2f}), "
          f"du -s of all folders {du_all * 1000:.0f} ms (ratio {tarn / du_all:.2f})")


if __name__ == "__main__":
    sys.exit(main())
