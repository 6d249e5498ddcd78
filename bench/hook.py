#!/usr/bin/env python3
"""Times `tarn hook` as Claude Code runs it, against `jq -e .at` on the same report.

The hook runs inside Claude Code's 5-second hook budget, on every session
start and before every subagent, so its own time matters. Each run reads the
configuration, the free space and a report.json of about 2 MB written ten
minutes earlier (so it counts as recent and its plan is read for the advice),
and answers: PreToolUse for an "Agent" tool under the floor (the JSON that
asks), SessionStart under the floor (the note, plus a sessions.jsonl line).
`jq -e .at` parses the same report once and prints one field: the least any
reader of that file can do. Also timed: one `tarn watch --once` round that
finds nothing to do (a recent watch.json and room above the floor).

Everything lives in a temporary home that is removed afterwards.

    cmake -S . -B build-bench -DTARN_BENCH=ON && cmake --build build-bench -j4 --target tarn
    bench/hook.py --binary build-bench/tarn
"""

import argparse
import datetime
import json
import os
import random
import resource
import statistics
import subprocess
import tempfile
import time

from machine import machine_line

SEED = 1109
REPORT_BYTES = 2_000_000


def report(now):
    """A report of about REPORT_BYTES: many sources, plan items and worktrees."""
    rng = random.Random(SEED)
    at = (now - datetime.timedelta(minutes=10)).isoformat()
    doc = {"at": at, "took": "41.3s", "version": "0.3.3", "free": 50_000_000_000,
           "capacity": 1_000_000_000_000, "floor": 60_000_000_000,
           "sources": [], "plan": [], "agents": [], "worktrees": [], "snapshots": None, "setup": None}
    kinds = ["share", "leftover", "redownload", "rebuild", "yours"]
    i = 0
    while len(json.dumps(doc, indent=2)) < REPORT_BYTES:
        for _ in range(200):
            i += 1
            path = f"/Users/ana/src/project{i % 97}/.worktrees/agent-{i:05d}/node_modules"
            size = rng.randrange(1, 5_000_000_000)
            kind = kinds[i % len(kinds)]
            doc["sources"].append({"id": f"src-{i}", "label": f"Source {i}", "owner": "Claude Code", "path": path,
                                   "bytes": size, "kind": kind, "note": "measured during the scan"})
            doc["plan"].append({"id": f"item-{i}", "title": f"Remove dependencies of worktree {i}",
                                "why": "finished worktree, nothing unpushed, idle for 9 days", "kind": kind,
                                "bytes": size, "auto": kind != "yours", "owner": "Claude Code",
                                "cmd": f"rm -rf {path}"})
            doc["worktrees"].append({"path": path, "name": f"agent-{i:05d}", "repo_name": f"project{i % 97}",
                                     "owner": "Claude Code", "bytes": size, "status": "finished",
                                     "why": "merged into main 9 days ago"})
    return json.dumps(doc, indent=2) + "\n"


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(argv, env, stdin, runs):
    """Median and p99 wall time, and median CPU time (user + system), of `runs` runs.

    CPU time barely moves when the machine is shared, where wall time does."""
    times, cpu = [], []
    for _ in range(runs):
        start, cpu_start = time.perf_counter(), cpu_of_children()
        subprocess.run(argv, env=env, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
        cpu.append(cpu_of_children() - cpu_start)
    times.sort()
    return statistics.median(times), times[min(len(times) - 1, int(len(times) * 0.99))], statistics.median(cpu)


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/tarn")
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    with tempfile.TemporaryDirectory(prefix="tarn-bench-hook-") as root:
        home = os.path.join(root, "home")
        state = os.path.join(home, ".local/state/tarn")
        os.makedirs(state)
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "TZ": "UTC", "NO_COLOR": "1", "TARN_NO_NOTIFY": "1",
               "TMPDIR": os.path.join(root, "tmp"), "TARN_SYSTEM_TMP": os.path.join(root, "tmp")}
        os.makedirs(env["TMPDIR"])
        report_path = os.path.join(state, "report.json")
        with open(report_path, "w") as f:
            f.write(report(datetime.datetime.now(datetime.timezone.utc)))
        size = os.path.getsize(report_path)
        subprocess.run([binary, "config", "floor", "1000000"], env=env, stdout=subprocess.DEVNULL, check=True)

        pre = json.dumps({"session_id": "bench", "tool_name": "Agent", "tool_input": {"isolation": "worktree"}})
        start = json.dumps({"session_id": "bench", "cwd": home, "source": "startup"})
        # One warm-up run of each, so the page cache holds the binary and the report.
        for event, stdin in (("PreToolUse", pre), ("SessionStart", start)):
            out = subprocess.run([binary, "hook", event], env=env, input=stdin, capture_output=True, text=True)
            assert out.returncode == 0 and out.stdout, (event, out)
        results = {
            "hook PreToolUse": timed([binary, "hook", "PreToolUse"], env, pre.encode(), args.runs),
            "hook SessionStart": timed([binary, "hook", "SessionStart"], env, start.encode(), args.runs),
            "jq -e .at": timed(["jq", "-e", ".at", report_path], env, b"", args.runs),
        }

        subprocess.run([binary, "config", "floor", "1"], env=env, stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(state, "watch.json"), "w") as f:
            json.dump({"last_scan": datetime.datetime.now(datetime.timezone.utc).isoformat(),
                       "last_notify": "0001-01-01T00:00:00Z"}, f)
        idle = subprocess.run([binary, "watch", "--once"], env=env, capture_output=True, text=True)
        assert "nothing to do" in idle.stderr, idle.stderr
        results["watch round, nothing to do"] = timed([binary, "watch", "--once"], env, b"", args.runs)

        print(f"Machine: {machine_line(root)}")
        print(f"report.json: {size:,} bytes; {args.runs} runs each\n")
        print("| | median | p99 | median / jq | CPU median | CPU / jq |")
        print("|---|---|---|---|---|---|")
        jq, jq_cpu = results["jq -e .at"][0], results["jq -e .at"][2]
        for name, (median, p99, cpu) in results.items():
            print(f"| {name} | {ms(median)} | {ms(p99)} | {median / jq:.2f} | {ms(cpu)} | {cpu / jq_cpu:.2f} |")
        print(f"\nLoad average after the run: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
