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

from status import bench_env, make_home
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


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def seconds_of(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(value) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}[unit]


def wrk(port, path, connections, duration, pid=None, header=None):
    cpu_before = cpu_seconds(pid) if pid else 0
    extra = ["-H", header] if header else []
    out = subprocess.run(["wrk", f"-t{min(4, connections)}", f"-c{connections}", f"-d{duration}s", "--latency"] +
                         extra + [f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, text=True, check=True).stdout
    if "Latency Distribution" not in out:
        sys.exit(f"wrk on port {port}{path} got no answers:\n{out}")
    socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    return {
        "cpu_us": (cpu_seconds(pid) - cpu_before) / max(requests, 1) * 1e6 if pid else 0,
        "rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
        "requests": requests,
        "p99": seconds_of(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1)),
        "max": seconds_of(re.search(r"^\s+Latency\s+\S+\s+\S+\s+(\S+)", out, re.M).group(1)),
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
    env = bench_env(args.home) | {"BENCH_SLOW_SECONDS": str(2 * args.duration + 5)}
    print(machine_line(args.home))
    bare_port, bare1_port, tarn_port = free_port(), free_port(), free_port()
    bare = start(binary, ["bare", str(bare_port)], env)
    bare1 = start(binary, ["bare1", str(bare1_port)], env)
    tarn = start(binary, ["tarn", str(tarn_port), TOKEN], env)
    try:
        print(f"idle, wrk {args.duration} s per cell (4 threads); bare keeps connections open, "
              "bare/1 answers one request per connection as tarn does")
        print("| route | connections | tarn req/s | bare req/s | bare/1 req/s | tarn p99 | bare p99 | bare/1 p99 "
              "| tarn CPU/req | bare CPU/req | bare/1 CPU/req |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for path in ("/api/scan", "/api/report"):
            for connections in (8, 64):
                rows = [wrk(port, path, connections, args.duration, proc.pid)
                        for port, proc in ((tarn_port, tarn), (bare_port, bare), (bare1_port, bare1))]
                for name, r in zip(("tarn", "bare", "bare/1"), rows):
                    if r["errors"] or r["non2xx"]:
                        print(f"  {name} {path} at {connections}: {r['errors']} socket errors, {r['non2xx']} non-2xx")
                rps = " | ".join(f"{r['rps']:.0f}" for r in rows)
                p99 = " | ".join(f"{r['p99'] * 1e3:.2f} ms" for r in rows)
                cpu = " | ".join(f"{r['cpu_us']:.0f} µs" for r in rows)
                print(f"| {path} | {connections} | {rps} | {p99} | {cpu} |")

        start_threads = threads(tarn.pid)
        print("| under load | route | connections | req/s | p99 | max | socket errors | non-200 |")
        print("|---|---|---|---|---|---|---|---|")

        def load_rows(what):
            for path in ("/api/scan", "/api/report"):
                r = wrk(tarn_port, path, 64, args.duration)
                if tarn.poll() is not None:
                    sys.exit(f"the server ended with status {tarn.returncode}")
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
        for proc in (bare, bare1, tarn):
            proc.kill()


if __name__ == "__main__":
    main()
