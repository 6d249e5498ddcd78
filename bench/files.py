#!/usr/bin/env python3
"""The dashboard's storage and file routes of a real `tarn ui` under load.

Polling: a storage.json of 500 large files and 300 apps is served by
`tarn ui`; 64 thumbnail requests wait on a thumbnailer that sleeps one second
(three run at a time, so the last waits about 22 seconds); the first GET
/api/storage starts a storage scan of a generated home (bench/gen_home.py,
200,000 files by default, with 64 pictures and 300 app bundles beside it,
files from 100 KB counted as large) and a rescan is asked for every 100 ms
after it, so scans keep running; meanwhile wrk polls GET /api/storage/scan
and GET /api/storage at 64 connections. Every answer must be a 200 with no socket
error; the p99 of the polls is what the page feels.

Trash: one POST /api/files/trash of 5,000 listed files against a bare
`gio trash` of the same 5,000 files, each on fresh files (written back to
disk first) and an empty Trash, median of several runs.

    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON
    cmake --build build-bench -j4 --target tarn
    bench/files.py --binary build-bench/tarn
"""

import argparse
import http.client
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

from machine import machine_line
from ui import free_port, wrk

HERE = os.path.dirname(os.path.abspath(__file__))


class Server:
    """A running `tarn ui` with its port and token."""

    def __init__(self, binary, env):
        self.port = free_port()
        self.proc = subprocess.Popen([binary, "ui", "--no-open", "--port", str(self.port)], env=env,
                                     stdout=subprocess.PIPE, text=True)
        banner = "".join(self.proc.stdout.readline() for _ in range(4))
        if f":{self.port}/" not in banner:
            sys.exit(f"tarn ui did not start on {self.port}: {banner!r}")
        page = self.request("GET", "/")[1]
        self.token = re.search(r"[0-9a-f]{48}", page).group(0)

    def settle(self):
        """Waits for the reclaim scan every `tarn ui` starts with."""
        for _ in range(6000):
            state = json.loads(self.request("GET", "/api/scan")[1])
            if state["gen"] >= 1 and not state["scanning"]:
                return
            time.sleep(0.05)
        sys.exit("the first reclaim scan never ended")

    def request(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=900)
        headers = {"Content-Type": "application/json"}
        if method == "POST":
            headers["X-Tarn-Token"] = self.token
        conn.request(method, path, body=body, headers=headers)
        reply = conn.getresponse()
        data = reply.read()
        conn.close()
        return reply.status, data.decode(errors="replace")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def write_listing(state, large, apps):
    os.makedirs(os.path.join(state, "tarn"), exist_ok=True)
    listing = {
        "at": "2025-01-01T00:00:00Z", "took": "1s", "version": "0.3.3",
        "large_files": [{"path": p, "name": os.path.basename(p), "bytes": 200_000_000, "private": 200_000_000,
                         "modified": "2024-05-01T10:00:00Z", "last_used": "0001-01-01T00:00:00Z",
                         "kind": "video", "where": "Movies"} for p in large],
        "apps": [{"name": os.path.basename(p)[:-4], "path": p, "bundle_id": "com.example." + str(i),
                  "bytes": 300_000_000, "support": 1_000_000, "last_used": "0001-01-01T00:00:00Z",
                  "running": False, "system": False, "app_store": False, "installer": False}
                 for i, p in enumerate(apps)],
        "folders": [],
    }
    with open(os.path.join(state, "tarn", "storage.json"), "w") as f:
        json.dump(listing, f, indent=2)


def polling(binary, root, files, duration):
    home = os.path.join(root, f"home{files // 1000}k")
    subprocess.run([sys.executable, os.path.join(HERE, "gen_home.py"), home, "--files", str(files)], check=True)
    bench = os.path.join(root, "poll")
    shutil.rmtree(bench, ignore_errors=True)
    # Pictures inside the scanned home, so the file checks let them through.
    pictures = os.path.join(home, "bench-pictures")
    os.makedirs(pictures, exist_ok=True)
    large = []
    for i in range(500):
        large.append(os.path.join(pictures, f"p{i:03d}.mov"))
        if i < 64 and not os.path.exists(large[-1]):
            with open(large[-1], "wb") as f:
                os.posix_fallocate(f.fileno(), 0, 2_000_000)
    app_root = os.path.join(bench, "Applications")
    apps = []
    for i in range(300):
        apps.append(os.path.join(app_root, f"App{i:03d}.app"))
        os.makedirs(os.path.join(apps[-1], "Contents"))
        with open(os.path.join(apps[-1], "Contents/Info.plist"), "w") as f:
            f.write(f'<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>'
                    f'<string>com.example.app{i}</string></dict></plist>')
    write_listing(os.path.join(bench, "state"), large, apps)
    bin_dir = os.path.join(bench, "bin")
    os.makedirs(bin_dir)
    tool = os.path.join(bin_dir, "gdk-pixbuf-thumbnailer")
    with open(tool, "w") as f:
        f.write('#!/bin/sh\nsleep 1\nprintf png > "$4"\n')
    os.chmod(tool, 0o755)

    env = {
        "HOME": bench, "TMPDIR": os.path.join(bench, "tmp"),
        "XDG_STATE_HOME": os.path.join(bench, "state"), "XDG_CONFIG_HOME": os.path.join(bench, "config"),
        "PATH": bin_dir + ":/usr/bin:/bin",
        # The storage scan reads the generated home and nothing else.
        "TARN_STORAGE_HOME": home, "TARN_STORAGE_NO_SPOTLIGHT": "1", "TARN_STORAGE_NO_DISKUTIL": "1",
        "TARN_STORAGE_APPS": app_root, "TARN_STORAGE_SYSTEM_APPS": "", "TARN_LARGE_MIN": "100000",
        "TARN_STORAGE_ROOT": os.path.join(bench, "sys"),
    }
    os.makedirs(env["TMPDIR"])
    server = Server(binary, env)
    try:
        thumbs = []

        def thumb(path):
            start = time.perf_counter()
            status, _ = server.request("GET", "/api/files/thumb?path=" + path + "&size=112")
            thumbs.append((status, time.perf_counter() - start))

        # Asked before the first scan replaces the listing they are checked against.
        waiting = [threading.Thread(target=thumb, args=(p,)) for p in large[:64]]
        for t in waiting:
            t.start()
        time.sleep(0.5)
        status, body = server.request("GET", "/api/storage")
        assert status == 200 and json.loads(body)["scanning"], body
        stop = threading.Event()
        scans = {"asked": 0, "started": 0}

        def rescans():
            while not stop.is_set():
                scans["asked"] += 1
                scans["started"] += '"started":true' in server.request("POST", "/api/storage/rescan", "")[1]
                time.sleep(0.1)

        rescanning = threading.Thread(target=rescans)
        rescanning.start()
        rows = [(path, wrk(server.port, path, 64, duration)) for path in ("/api/storage/scan", "/api/storage")]
        stop.set()
        for t in [rescanning] + waiting:
            t.join()
        size = len(server.request("GET", "/api/storage")[1])
    finally:
        server.stop()

    print(f"polling while storage scans of {files:,} files run (a rescan asked every 100 ms) and 64 thumbnails "
          f"wait on a 1-second tool; wrk, 4 threads, 64 connections, {duration} s per route")
    print("| route | reply | req/s | p99 | max | socket errors | non-200 |")
    print("|---|---|---|---|---|---|---|")
    for path, r in rows:
        reply = "about 70 bytes" if path.endswith("scan") else f"{size / 1e3:.0f} KB"
        print(f"| GET {path} | {reply} | {r['rps']:.0f} | {r['p99'] * 1e3:.2f} ms | {r['max'] * 1e3:.0f} ms "
              f"| {r['errors']} | {r['non2xx']} |")
    waits = sorted(t for _, t in thumbs)
    print(f"storage scans asked {scans['asked']}, started {scans['started']}; thumbnails: "
          f"{sum(s == 200 for s, _ in thumbs)} of {len(thumbs)} answered 200, "
          f"waits {waits[0]:.1f} s to {waits[-1]:.1f} s")


def make_files(folder, count):
    shutil.rmtree(folder, ignore_errors=True)
    paths = []
    for d in range(count // 500):
        sub = os.path.join(folder, f"d{d:02d}")
        os.makedirs(sub)
        for i in range(500):
            paths.append(os.path.join(sub, f"f{i:03d}.bin"))
            with open(paths[-1], "wb") as f:
                f.write(b"x" * 100)
    return paths


def trash(binary, root, count, runs):
    bench = os.path.join(root, "trash")
    shutil.rmtree(bench, ignore_errors=True)
    home = os.path.join(bench, "home")
    env = {
        "HOME": home, "TMPDIR": os.path.join(bench, "tmp"), "TARN_STORAGE_HOME": home,
        "XDG_STATE_HOME": os.path.join(bench, "state"), "XDG_CONFIG_HOME": os.path.join(bench, "config"),
        "PATH": "/usr/bin:/bin",
    }
    os.makedirs(env["TMPDIR"])
    folder = os.path.join(home, "Big")
    served, bare = [], []

    def through_server():
        shutil.rmtree(os.path.join(home, ".local/share/Trash"), ignore_errors=True)
        paths = make_files(folder, count)
        write_listing(env["XDG_STATE_HOME"], paths, [])
        server = Server(binary, env)
        server.settle()
        try:
            body = json.dumps({"paths": paths})
            # The new files' writeback must not land in one side's timing
            # only: the server's start gives it time to begin.
            os.sync()
            start = time.perf_counter()
            status, reply = server.request("POST", "/api/files/trash", body)
            served.append(time.perf_counter() - start)
        finally:
            server.stop()
        moved = json.loads(reply)
        assert status == 200 and len(moved["trashed"]) == count and "error" not in moved, reply[:300]

    def through_gio():
        shutil.rmtree(os.path.join(home, ".local/share/Trash"), ignore_errors=True)
        paths = make_files(folder, count)
        os.sync()
        start = time.perf_counter()
        subprocess.run(["gio", "trash", "--"] + paths, env=env, check=True)
        bare.append(time.perf_counter() - start)
        assert not any(os.path.exists(p) for p in paths)

    # ext4 makes the next files' inodes slower to allocate for a while after
    # many were deleted (the last run's Trash): the two sides take turns
    # going first, so neither always follows the other's deletion.
    for run in range(runs):
        for step in ((through_server, through_gio) if run % 2 == 0 else (through_gio, through_server)):
            step()
    s, b = statistics.median(served), statistics.median(bare)
    print(f"move to the Trash of {count:,} files, median of {runs} runs (fresh files, empty Trash)")
    print("| | median | min-max |")
    print("|---|---|---|")
    print(f"| POST /api/files/trash | {s:.3f} s | {min(served):.3f}-{max(served):.3f} s |")
    print(f"| gio trash | {b:.3f} s | {min(bare):.3f}-{max(bare):.3f} s |")
    print(f"| ratio | {s / b:.2f} | |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build-bench/tarn")
    parser.add_argument("--root", default="/tmp/tarn-bench-files")
    parser.add_argument("--files", type=int, default=200_000, help="files in the scanned home")
    parser.add_argument("--duration", type=int, default=20)
    parser.add_argument("--trash-files", type=int, default=5000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    os.makedirs(args.root, exist_ok=True)
    print(machine_line(args.root))
    polling(binary, args.root, args.files, args.duration)
    trash(binary, args.root, args.trash_files, args.runs)


if __name__ == "__main__":
    main()
