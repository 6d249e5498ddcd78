#!/usr/bin/env python3
"""Times `tarn mcp`: replies per second, the cost of one headroom call,
reservations from many servers at once, and memory under an endless line.

1. 100,000 pings and 10,000 headroom calls piped into one `tarn mcp`
   (interleaved, one headroom after every ten pings), then each kind alone.
   The peer is the smallest useful JSON-RPC server in Python (json.loads per
   line, json.dumps per reply, one write each), fed the same 100,000 pings.
2. 50 `tarn mcp` processes started at once, each piping 20 reserve calls:
   1,000 reservations must end up in reservations.json with distinct ids.
3. Peak resident memory (`/usr/bin/time -v`) of `tarn mcp` while a 1 GiB
   line without a line feed streams in.

Every run uses a home, state and configuration folder of its own under /tmp,
so nothing of the user's own state is read or written.

    cmake --build build -j4 --target tarn
    bench/mcp.py --binary build/tarn
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from machine import machine_line

PINGS, HEADROOMS = 100_000, 10_000
SERVERS, RESERVES_EACH = 50, 20
LINE_BYTES = 1 << 30

PEER = r"""
import json, sys
out = sys.stdout.buffer
for line in sys.stdin.buffer:
    if not line.strip():
        continue
    req = json.loads(line)
    if req.get("id") is None:
        continue
    out.write(json.dumps({"jsonrpc": "2.0", "id": req["id"], "result": {}}, separators=(",", ":")).encode() + b"\n")
    out.flush()
"""


def ping(i):
    return b'{"jsonrpc":"2.0","id":%d,"method":"ping"}\n' % i


def tool(i, name, arguments="{}"):
    return b'{"jsonrpc":"2.0","id":%d,"method":"tools/call","params":{"name":"%s","arguments":%s}}\n' % (
        i, name.encode(), arguments.encode())


def environment(root):
    env = {"PATH": "/usr/bin:/bin", "HOME": root, "TMPDIR": root, "TARN_SYSTEM_TMP": root,
           "XDG_STATE_HOME": os.path.join(root, "state"), "XDG_CONFIG_HOME": os.path.join(root, "config")}
    return env


def pipe_through(argv, env, data):
    """Runs argv with `data` on standard input; returns (seconds, output)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    feeder = threading.Thread(target=lambda: (proc.stdin.write(data), proc.stdin.close()))
    feeder.start()
    out = proc.stdout.read()
    feeder.join()
    proc.wait()
    return time.perf_counter() - start, out


def median_run(argv, env, data, want_lines, runs):
    times = []
    for _ in range(runs):
        took, out = pipe_through(argv, env, data)
        lines = out.count(b"\n")
        if lines != want_lines:
            sys.exit(f"{argv[-1]}: {lines} replies, want {want_lines}")
        times.append(took)
    return statistics.median(times)


def throughput(binary, root, runs):
    env = environment(root)
    tarn = [binary, "mcp"]
    pings = b"".join(ping(i) for i in range(PINGS))
    headrooms = b"".join(tool(i, "headroom") for i in range(HEADROOMS))
    mixed = b"".join(ping(i) + (tool(i, "headroom") if i % 10 == 9 else b"") for i in range(PINGS))
    t_mixed = median_run(tarn, env, mixed, PINGS + HEADROOMS, runs)
    t_pings = median_run(tarn, env, pings, PINGS, runs)
    t_head = median_run(tarn, env, headrooms, HEADROOMS, runs)
    t_peer = median_run([sys.executable, "-c", PEER], env, pings, PINGS, runs)
    print(f"mixed: {PINGS + HEADROOMS} replies in {t_mixed:.3f} s = {(PINGS + HEADROOMS) / t_mixed:,.0f} replies/s")
    print(f"pings: {t_pings:.3f} s = {PINGS / t_pings:,.0f} replies/s; "
          f"Python peer {t_peer:.3f} s = {PINGS / t_peer:,.0f} replies/s; tarn/peer time {t_pings / t_peer:.2f}")
    print(f"headroom alone: {t_head:.3f} s for {HEADROOMS}, mean {t_head / HEADROOMS * 1e6:.0f} µs each")


def reservations(binary, root):
    env = environment(root)
    data = b"".join(tool(i, "reserve", '{"gb":0.001,"why":"bench"}') for i in range(RESERVES_EACH))
    start = time.perf_counter()
    procs = [subprocess.Popen([binary, "mcp"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
             for _ in range(SERVERS)]
    outs = []
    feeders = [threading.Thread(target=lambda p=p: (p.stdin.write(data), p.stdin.close())) for p in procs]
    for f in feeders:
        f.start()
    for p in procs:
        outs.append(p.stdout.read())
        p.wait()
    for f in feeders:
        f.join()
    took = time.perf_counter() - start
    replies = sum(o.count(b"\n") for o in outs)
    with open(os.path.join(root, "state", "tarn", "reservations.json")) as f:
        entries = json.load(f)
    ids = {e["id"] for e in entries}
    print(f"reservations: {SERVERS} servers x {RESERVES_EACH} reserves: {replies} replies, {len(entries)} entries, "
          f"{len(ids)} distinct ids, {took:.2f} s ({took / (SERVERS * RESERVES_EACH) * 1e3:.2f} ms per reservation)")
    if len(entries) != SERVERS * RESERVES_EACH or len(ids) != len(entries):
        sys.exit("reservations were lost")


def endless_line(binary, root):
    env = environment(root)
    proc = subprocess.Popen(["/usr/bin/time", "-v", binary, "mcp"], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    chunk = b"x" * (1 << 20)

    def feed():
        for _ in range(LINE_BYTES // len(chunk)):
            proc.stdin.write(chunk)
        proc.stdin.close()

    start = time.perf_counter()
    feeder = threading.Thread(target=feed)
    feeder.start()
    out = proc.stdout.read()
    err = proc.stderr.read().decode()
    feeder.join()
    proc.wait()
    took = time.perf_counter() - start
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1))
    print(f"1 GiB line without a line feed: {took:.2f} s, peak RSS {rss / 1024:.1f} MiB, reply {out.decode().strip()}")
    if rss > 64 * 1024:
        sys.exit("peak RSS over 64 MB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build/tarn")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    print(machine_line("/tmp"))
    print(f"load average {os.getloadavg()[0]:.1f}")
    for step in (lambda root: throughput(binary, root, args.runs), lambda root: reservations(binary, root),
                 lambda root: endless_line(binary, root)):
        root = tempfile.mkdtemp(prefix="tarn-bench-mcp-")
        try:
            step(root)
        finally:
            shutil.rmtree(root)


if __name__ == "__main__":
    main()
