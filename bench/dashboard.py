#!/usr/bin/env python3
"""Dashboard::show("#overview") until the page has painted, server start
included, against headless chromium loading the same page of its own `tarn
ui`. Each side warms up once, then runs ten times; prints the medians with
the machine line.

    cmake -S . -B build-bench -DTARN_BENCH=ON
    cmake --build build-bench -j4 --target bench_dashboard tarn
    bench/dashboard.py --binary build-bench/bench/bench_dashboard --tarn build-bench/tarn
"""

import argparse
import os
import statistics
import subprocess

from machine import machine_line


def times(out):
    line = next(l for l in out.splitlines() if l.startswith("ms="))
    return [float(t) for t in line[3:].split()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build-bench/bench/bench_dashboard")
    parser.add_argument("--tarn", default="build-bench/tarn")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    tarn = os.path.abspath(args.tarn)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu",
               TARN_BINARY=tarn, NO_COLOR="1", TARN_NO_NOTIFY="1")
    if os.getuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    app = times(subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1920x1200x24", args.binary, tarn,
                                str(args.runs + 1)], env=env, capture_output=True, text=True, check=True).stdout)[1:]
    here = os.path.dirname(os.path.abspath(__file__))
    peer = times(subprocess.run(["node", os.path.join(here, "dashboard_chromium.mjs"), str(args.runs + 1)],
                                env=env, capture_output=True, text=True, check=True).stdout)[1:]
    print(machine_line("."))
    print(f"app window:        median {statistics.median(app):.0f} ms (runs {', '.join(f'{t:.0f}' for t in app)})")
    print(f"headless chromium: median {statistics.median(peer):.0f} ms (runs {', '.join(f'{t:.0f}' for t in peer)})")
    print(f"ratio app / chromium: {statistics.median(app) / statistics.median(peer):.2f}")


if __name__ == "__main__":
    main()
