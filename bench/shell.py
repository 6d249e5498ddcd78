#!/usr/bin/env python3
"""Tarn Room's CPU time and memory, idle and open, against a minimal tray app.

Each case runs one program in a fixture home on the current X display with
trayer as the tray host, lets it settle, then reads its CPU time (utime +
stime in /proc/<pid>/stat) over the measuring window and its RSS
(/proc/<pid>/status VmRSS, summed over its descendants: the dashboard's
QtWebEngineProcess and the `tarn ui` server) at the end.

    cmake -S . -B build-bench -DTARN_BENCH=ON
    cmake --build build-bench -j4 --target tarn tarn-room bench_tray_minimal
    xvfb-run -a -s "-screen 0 1920x1200x24" bench/shell.py --build build-bench

Cases: the minimal QSystemTrayIcon program; Tarn Room idle (second launch,
both closed); with the popover open (its tank animates at 30 fps); with the
dashboard open (first launch, the real `tarn ui` behind it), timed from the
launch until the page's blue band shows on the screen, then closed (Ctrl+W)
and measured again a minute later. Tarn Room's figures include its
children (the dashboard's process and what it runs); `--app` measures
another build of tarn-room the same way (the one before the dashboard had a
process of its own, for the time to paint).
"""

import argparse
import os
import re
import signal
import subprocess
import tempfile
import time

from machine import machine_line

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], capture_output=True, text=True).stdout


def wait_for(condition, seconds=120, what="the condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit(f"timed out waiting for {what}")


def tray_icon(pid):
    for window in xdotool("search", "--onlyvisible", "--pid", str(pid)).split():
        if xdotool("getwindowname", window).startswith("Tarn Room: "):
            return window
    return None


def measure(pid, seconds):
    """The process's own CPU over the window (its children's runs, such as a
    scan it started, are theirs), its RSS and its family's RSS at the end."""
    before = cpu_seconds(pid)
    time.sleep(seconds)
    core = 100 * (cpu_seconds(pid) - before) / seconds
    family_kib = rss_kib(pid)
    for child in descendants(pid):
        try:
            family_kib += rss_kib(child)
        except OSError:
            pass
    return core, family_kib / 1024, rss_kib(pid) / 1024


def engine_runs(pid):
    """How many `tarn` runs of the app are going (the watcher aside)."""
    count = 0
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue
        if len(arguments) > 1 and arguments[0].endswith(b"/tarn") and arguments[1] in (b"status", b"disk"):
            count += 1
    return count


def run_case(name, argv, home, settle, seconds, prepare=None):
    process = subprocess.Popen(argv, env=app_env(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if prepare:
            prepare(process.pid)
        time.sleep(settle)
        # The launch's own scan is the engine's work, not the app's idling.
        wait_for(lambda: engine_runs(process.pid) == 0, 600)
        core, family_mib, own_mib = measure(process.pid, seconds)
        print(f"{name:34} {core:7.3f} % of a core   RSS {own_mib:7.1f} MiB   with children {family_mib:7.1f} MiB",
              flush=True)
        return core, own_mib, family_mib
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=60)


def app_env(home):
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="xcb", QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu")
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # Chromium refuses root with its sandbox on
    for key in ("XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(key, None)
    return env


def window_geometry(window):
    g = dict(re.findall(r"^(\w+)=(-?\d+)$", xdotool("getwindowgeometry", "--shell", window), re.M))
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def dashboard_window(pid):
    for member in [pid, *descendants(pid)]:
        for window in xdotool("search", "--onlyvisible", "--pid", str(member)).split():
            if window_geometry(window)[2] >= 700:
                return window
    return None


def band_painted(window):
    """The page's blue band (#1D54E2) in the top strip of the window."""
    x, y, width, _ = window_geometry(window)
    strip = subprocess.run(["import", "-window", "root", "-crop", f"{width}x60+{x}+{y}", "-depth", "8", "txt:-"],
                           capture_output=True, text=True).stdout
    return strip.count("#1D54E2") > 500


def dashboard_case(app, home, seconds):
    """Time from launch to the painted Overview; family RSS with the window
    open; then closed, and the family's RSS a minute later."""
    write_settings(home, False)
    started = time.monotonic()
    process = subprocess.Popen([app], env=app_env(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_for(lambda: dashboard_window(process.pid), what="the dashboard window")
        wait_for(lambda: band_painted(window), what="the painted Overview")
        painted = time.monotonic() - started
        wait_for(lambda: engine_runs(process.pid) == 0, 600)
        core, family_mib, own_mib = measure(process.pid, seconds)
        print(f"{'Tarn Room, dashboard open':34} {core:7.3f} % of a core   RSS {own_mib:7.1f} MiB   "
              f"with children {family_mib:7.1f} MiB   launch to Overview painted {painted:.2f} s", flush=True)
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "--clearmodifiers", "ctrl+w")
        wait_for(lambda: not dashboard_window(process.pid), what="the window to close")
        time.sleep(60)
        wait_for(lambda: engine_runs(process.pid) == 0, 600)
        _, closed_family, closed_own = measure(process.pid, 5)
        print(f"{'Tarn Room, a minute after closing':34} {'':19} RSS {closed_own:7.1f} MiB   "
              f"with children {closed_family:7.1f} MiB", flush=True)
        return painted, family_mib, closed_family
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=60)


def write_settings(home, welcomed):
    folder = os.path.join(home, ".config", "tarn")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "tarn-room.conf"), "w") as f:
        f.write(f"[General]\nwelcomed={'true' if welcomed else 'false'}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--settle", type=int, default=15)
    parser.add_argument("--app", help="the tarn-room to measure (default: the build's)")
    args = parser.parse_args()
    app = os.path.abspath(args.app or os.path.join(args.build, "tarn-room"))
    minimal = os.path.abspath(os.path.join(args.build, "bench", "bench_tray_minimal"))

    print(machine_line("."), "| load", open("/proc/loadavg").read().split()[0])
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                             "--height", "24", "--SetDockType", "true", "--transparent", "false"])
    try:
        wait_for(lambda: xdotool("search", "--name", "^panel$").strip())
        with tempfile.TemporaryDirectory() as root:
            home = os.path.join(root, "home")
            os.makedirs(home)
            base = run_case("minimal QSystemTrayIcon", [minimal], home, 5, args.seconds)

            write_settings(home, True)
            # A first scan of the fixture home, so every case starts from a report.
            subprocess.run([os.path.join(os.path.dirname(os.path.realpath(app)), "tarn"), "status", "--json"],
                           env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL, check=False)
            idle = run_case("Tarn Room idle", [app], home, args.settle, args.seconds,
                            prepare=lambda pid: wait_for(lambda: tray_icon(pid)))

            def open_popover(pid):
                icon = wait_for(lambda: tray_icon(pid))
                geometry = xdotool("getwindowgeometry", "--shell", icon)
                g = dict(re.findall(r"^(\w+)=(-?\d+)$", geometry, re.M))
                x, y = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2
                xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

            popover = run_case("Tarn Room, popover open", [app], home, args.settle, args.seconds, prepare=open_popover)

            painted, open_mib, closed_mib = dashboard_case(app, home, args.seconds)
    finally:
        tray.terminate()
        tray.wait()

    print(f"idle RSS with children / minimal RSS: {idle[2] / base[1]:.2f}")
    print(f"idle CPU: {idle[0]:.3f} % (minimal {base[0]:.3f} %); popover open: {popover[0]:.3f} %")
    print(f"dashboard open, app with its children: {open_mib:.0f} MiB; launch to Overview painted {painted:.2f} s")
    print(f"a minute after closing / idle, with children: {closed_mib / idle[2]:.2f}")


if __name__ == "__main__":
    main()
