#!/usr/bin/env python3
"""CPU time of the popover's animated tank against an empty frame.

Runs bench_tank (built with -DTARN_BENCH=ON) for each mode at 1x and 2x,
several times, and prints the medians with the machine line.

    cmake -S . -B build-bench -DTARN_BENCH=ON
    cmake --build build-bench -j4 --target bench_tank
    bench/tank.py --binary build-bench/bench/bench_tank
"""

import argparse
import os
import statistics
import subprocess

from machine import machine_line


def run(binary, mode, seconds, scale):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_SCALE_FACTOR=str(scale))
    out = subprocess.run([binary, mode, str(seconds)], env=env, capture_output=True, text=True, check=True).stdout
    fields = dict(kv.split("=") for kv in out.split())
    return float(fields["core_percent"]), int(fields["frames"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build-bench/bench/bench_tank")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    print(machine_line("."))
    for scale in (1, 2):
        medians = {}
        for mode in ("empty", "tank"):
            results = [run(args.binary, mode, args.seconds, scale) for _ in range(args.runs)]
            percents = [p for p, _ in results]
            frames = [f for _, f in results]
            medians[mode] = statistics.median(percents)
            print(f"{scale}x {mode:5}: median {medians[mode]:.2f} % of one core "
                  f"(runs {', '.join(f'{p:.2f}' for p in percents)}), frames {min(frames)}-{max(frames)}")
        print(f"{scale}x tank drawing alone: {medians['tank'] - medians['empty']:.2f} % of one core")


if __name__ == "__main__":
    main()
