#!/usr/bin/env python3
"""`tarn ui` against nginx serving the same bytes, under wrk.

A real `tarn ui` runs on the status benchmark's home; once its first scan
has finished, the bytes of its GET /api/report are written as a static file
that Debian's nginx-light serves (as application/json) from two server
blocks: one with `keepalive_requests 1`, one with nginx's default. Two
modes, like for like:

  one request per connection  wrk sends "Connection: close" to tarn, which
                              then closes after its reply; nginx closes
                              after each reply by its keepalive_requests 1
  keep-alive                  both keep the connection (nginx's default)

at 1, 8 and 64 connections. Each cell runs tarn and nginx in turn (which
goes first rotates), RUNS times; the tables hold the medians and the load
average as the cell ended. With --before, a second `tarn ui` (an earlier
build, on the same home) takes its turn in every cell too, so before and
after are measured side by side. At the end wrk keeps 64 connections on
tarn for a million requests and the server's resident memory is read
before and after. Loopback only; never in CI.

    apt-get install nginx-light wrk
    cmake --build build -j4 --target tarn
    bench/server_nginx.py --binary build/tarn [--before path/to/earlier/tarn]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from status import bench_env, make_home
from walk import machine_line
from ui import free_port, threads, wrk

NGINX_CONF = """
worker_processes auto;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ }}
http {{
    access_log off;
    sendfile on;
    tcp_nodelay on;
    default_type application/json;
    server {{
        listen 127.0.0.1:{once};
        keepalive_requests 1;
        root {dir}/root;
    }}
    server {{
        listen 127.0.0.1:{kept};
        root {dir}/root;
    }}
}}
"""


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


def start_tarn(binary, env, port):
    proc = subprocess.Popen([binary, "ui", "--no-open", "--port", str(port)], env=env,
                            stdout=subprocess.PIPE, text=True)
    for _ in range(4):
        line = proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if m:
            port = int(m.group(1))
    return proc, port


def wait_for_first_scan(port):
    for _ in range(600):
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/scan") as r:
            if b'"gen":1' in r.read():
                return
        time.sleep(0.1)
    sys.exit("the first scan did not finish")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/tarn")
    parser.add_argument("--home", default="/tmp/tarn-bench-home")
    parser.add_argument("--duration", type=int, default=5, help="seconds of wrk per run")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--million", type=int, default=1000000, help="requests of the memory run")
    parser.add_argument("--before", help="an earlier tarn, measured in the same cells")
    args = parser.parse_args()

    make_home(args.home)
    env = bench_env(args.home)
    print(machine_line(args.home))
    print(f"load average at the start: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    tarn, tarn_port = start_tarn(os.path.abspath(args.binary), env, free_port())
    old, old_port = None, None
    work = tempfile.mkdtemp(prefix="tarn-nginx-")
    nginx = None
    try:
        wait_for_first_scan(tarn_port)
        if args.before:
            old, old_port = start_tarn(os.path.abspath(args.before), env, free_port())
            wait_for_first_scan(old_port)
        with urllib.request.urlopen(f"http://127.0.0.1:{tarn_port}/api/report") as r:
            report = r.read()
        os.makedirs(os.path.join(work, "root", "api"))
        with open(os.path.join(work, "root", "api", "report"), "wb") as f:
            f.write(report)
        once, kept = free_port(), free_port()
        with open(os.path.join(work, "nginx.conf"), "w") as f:
            f.write(NGINX_CONF.format(dir=work, once=once, kept=kept))
        nginx = subprocess.Popen(["nginx", "-c", os.path.join(work, "nginx.conf"), "-g", "daemon off;"])
        time.sleep(0.5)
        print(f"GET /api/report: {len(report)} bytes; tarn {threads(tarn.pid)} threads when idle; "
              f"wrk {args.duration} s per run, {args.runs} runs per cell, medians")

        earlier = " | before req/s | ratio | before p99 | p99 ratio" if old else ""
        print(f"| mode | connections | tarn req/s | nginx req/s | ratio | tarn p99 | nginx p99 | p99 ratio{earlier} "
              "| tarn threads | errors | non-2xx | load |")
        print("|---" * (12 + (4 if old else 0)) + "|")
        for mode, nginx_port, header in (("one request per connection", once, "Connection: close"),
                                         ("keep-alive", kept, None)):
            for connections in (1, 8, 64):
                sides = [("tarn", tarn_port), ("nginx", nginx_port)] + ([("before", old_port)] if old else [])
                runs = {name: [] for name, _ in sides}
                most_threads = 0
                for run in range(args.runs):
                    for name, port in sides[run % len(sides):] + sides[:run % len(sides)]:
                        r = wrk(port, "/api/report", connections, args.duration, header=header)
                        runs[name].append(r)
                        if name == "tarn":
                            most_threads = max(most_threads, threads(tarn.pid))
                rps = {name: statistics.median(r["rps"] for r in rs) for name, rs in runs.items()}
                p99 = {name: statistics.median(r["p99"] for r in rs) for name, rs in runs.items()}
                errors = sum(r["errors"] for r in runs["tarn"])
                non2xx = sum(r["non2xx"] for r in runs["tarn"])
                if old and any(r["errors"] or r["non2xx"] for r in runs["before"]):
                    print(f"before, {mode}, {connections} connections: "
                          f"{sum(r['errors'] for r in runs['before'])} socket errors, "
                          f"{sum(r['non2xx'] for r in runs['before'])} non-2xx")
                cells = f"| {mode} | {connections} | {rps['tarn']:.0f} | {rps['nginx']:.0f} " \
                        f"| {rps['tarn'] / rps['nginx']:.2f} | {p99['tarn'] * 1e3:.2f} ms " \
                        f"| {p99['nginx'] * 1e3:.2f} ms | {p99['tarn'] / p99['nginx']:.2f} "
                if old:
                    cells += f"| {rps['before']:.0f} | {rps['before'] / rps['nginx']:.2f} " \
                             f"| {p99['before'] * 1e3:.2f} ms | {p99['before'] / p99['nginx']:.2f} "
                load = os.getloadavg()[0]
                print(cells + f"| {most_threads} | {errors} | {non2xx} | {load:.1f} |", flush=True)

        before = resident_kib(tarn.pid)
        done = 0
        while done < args.million:
            r = wrk(tarn_port, "/api/report", 64, 10)
            done += r["requests"]
            if r["errors"] or r["non2xx"]:
                print(f"memory run: {r['errors']} socket errors, {r['non2xx']} non-2xx")
        print(f"memory over {done} keep-alive requests at 64 connections: {before} KiB resident before, "
              f"{resident_kib(tarn.pid)} KiB after; {threads(tarn.pid)} threads")
        print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    finally:
        tarn.kill()
        if old:
            old.kill()
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
