"""The machine line that every benchmark prints with its figures."""

import os
import platform
import subprocess


def machine_line(root):
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    fs = subprocess.run(["findmnt", "-no", "FSTYPE", "-T", root], capture_output=True, text=True).stdout.strip()
    return f"nproc {os.cpu_count()}, {cpu}, Linux {platform.release()}, {fs}"
