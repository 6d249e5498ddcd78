#!/usr/bin/env python3
"""The dashboard server under wrk, against a bare cpp-httplib server.

Both serve a report of 150 worktrees and 200 plan items (bench_ui, built
with the engine). Idle: wrk on GET /api/scan and /api/report at 8 and 64
connections, against the bare server sending the same bytes. Under load: a
rescan asked for every 100 ms (each a real reclaim scan of the status
benchmark's home), then a free that runs for a minute and a second free that
must be refused with 409, while wrk polls both routes at 64 connections;
every answer must be a 200, with no socket error, and the thread count must
come back to where it started.

    cmake -S . -B build-bench -DTARN_BENCH=ON -DCMAKE_BUILD_TYPE=Release
    cmake --build build-bench -j4 --target bench_ui
    bench/ui.py --binary build-bench/bench/bench_ui
"""

import argparse
import http.client
import os
import re
import socket
import subprocess
import sys
import threading
import time

from status import make_home
from walk import machine_line

TOKEN = "b" * 48


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(binary, args, env):
    proc = subprocess.Popen([binary] + args, env=env, stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "ready":
        sys.exit(f"{binary} {args} did not start")
    return proc


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))


def seconds_of(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(value) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}[unit]


def wrk(port, path, connections, duration):
    out = subprocess.run(["wrk", "-t4", f"-c{connections}", f"-d{duration}s", "--latency",
                          f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True, check=True).stdout
    socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {
        "rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
        "p99": seconds_of(re.search(r"99%\s+(\S+)", out).group(1)),
        "max": seconds_of(re.search(r"Latency\s+\S+\s+\S+\s+(\S+)", out).group(1)),
        "errors": sum(map(int, socket_errors.groups())) if socket_errors else 0,
        "non2xx": int(non2xx.group(1)) if non2xx else 0,
    }


def post(port, path, body):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    conn.request("POST", path, body=body, headers={"X-Tarn-Token": TOKEN, "Content-Type": "application/json"})
    reply = conn.getresponse()
    return reply.status, reply.read().decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build-bench/bench/bench_ui")
    parser.add_argument("--home", default="/tmp/tarn-bench-home")
    parser.add_argument("--duration", type=int, default=30)
    args = parser.parse_args()

    make_home(args.home)
    binary = os.path.abspath(args.binary)
    env = {
        "HOME": args.home,
        "TMPDIR": os.path.join(args.home, "tmp"),
        "TARN_SYSTEM_TMP": os.path.join(args.home, "tmp"),
        "XDG_STATE_HOME": args.home + "-state",
        "XDG_CONFIG_HOME": args.home + "-config",
        "PATH": "/usr/bin:/bin",
        "BENCH_SLOW_SECONDS": str(2 * args.duration + 5),
    }
    print(machine_line(args.home))
    bare_port, tarn_port = free_port(), free_port()
    bare = start(binary, ["bare", str(bare_port)], env)
    tarn = start(binary, ["tarn", str(tarn_port), TOKEN], env)
    try:
        print(f"idle, wrk {args.duration} s per row (4 threads)")
        print("| route | connections | tarn req/s | bare req/s | ratio | tarn p99 | bare p99 | ratio |")
        print("|---|---|---|---|---|---|---|---|")
        for path in ("/api/scan", "/api/report"):
            for connections in (8, 64):
                t = wrk(tarn_port, path, connections, args.duration)
                b = wrk(bare_port, path, connections, args.duration)
                for name, r in (("tarn", t), ("bare", b)):
                    if r["errors"] or r["non2xx"]:
                        print(f"  {name} {path} at {connections}: {r['errors']} socket errors, {r['non2xx']} non-2xx")
                print(f"| {path} | {connections} | {t['rps']:.0f} | {b['rps']:.0f} | {b['rps'] / t['rps']:.2f} "
                      f"| {t['p99'] * 1e3:.2f} ms | {b['p99'] * 1e3:.2f} ms | {t['p99'] / b['p99']:.2f} |")

        start_threads = threads(tarn.pid)
        print("| under load | route | connections | req/s | p99 | max | socket errors | non-200 |")
        print("|---|---|---|---|---|---|---|---|")

        def load_rows(what):
            for path in ("/api/scan", "/api/report"):
                r = wrk(tarn_port, path, 64, args.duration)
                print(f"| {what} | {path} | 64 | {r['rps']:.0f} | {r['p99'] * 1e3:.2f} ms | {r['max'] * 1e3:.0f} ms "
                      f"| {r['errors']} | {r['non2xx']} |")

        stop = threading.Event()
        rescans = {"asked": 0, "started": 0}

        def rescan_loop():
            while not stop.is_set():
                status, body = post(tarn_port, "/api/rescan", "")
                rescans["asked"] += 1
                rescans["started"] += '"started":true' in body
                time.sleep(0.1)

        loop = threading.Thread(target=rescan_loop)
        loop.start()
        load_rows("rescans")
        stop.set()
        loop.join()

        long_free = {}

        def free_slowly():
            long_free["reply"] = post(tarn_port, "/api/free", '{"ids":["slow"]}')

        freeing = threading.Thread(target=free_slowly)
        freeing.start()
        time.sleep(2)
        second = post(tarn_port, "/api/free", "{}")
        load_rows("a long free")
        freeing.join()
        print(f"rescans asked {rescans['asked']}, {rescans['started']} started a scan (the others found one "
              f"running); the long free answered {long_free['reply'][0]}, a second free meanwhile "
              f"{second[0]} {second[1].strip()!r}")
        end_threads = threads(tarn.pid)
        for _ in range(600):
            if end_threads <= start_threads:
                break
            time.sleep(0.1)
            end_threads = threads(tarn.pid)
        print(f"threads: {start_threads} before the load, {end_threads} after")
    finally:
        bare.kill()
        tarn.kill()


if __name__ == "__main__":
    main()
