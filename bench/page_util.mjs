// What the page benchmarks share: the median, the machine line and the 500
// large files of a busy Mac.

import {execFileSync} from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {fileURLToPath} from "node:url";
import {daysAgo, largeFile} from "../tests/page/fixtures.mjs";

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

// bench/machine.py's line; with `load`, the load average too.
export function machineLine({load = false} = {}) {
  const line = execFileSync("python3", ["-c", "import sys; sys.path.insert(0, 'bench'); from machine import machine_line; print(machine_line('.'))"],
    {cwd: root, encoding: "utf8"}).trim();
  return load ? line + "; load average " + fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0] : line;
}

const KINDS = ["video", "image", "audio", "archive", "disk-image", "installer", "vm", "model", "database", "document", "other"];
const PLACES = ["Movies", "Downloads", "Documents", "Desktop", "Pictures", "Library", "code"];

// 500 large files of every kind in seven places, 100 MB to 3.6 GB.
export const manyLargeFiles = () => Array.from({length: 500}, (_, i) => largeFile("file-" + i + ".bin", 100e6 + i * 7e6, {
  path: "/Users/me/" + PLACES[i % PLACES.length] + "/file-" + i + ".bin",
  kind: KINDS[i % KINDS.length],
  where: PLACES[i % PLACES.length],
  last_used: daysAgo(i % 900),
  modified: daysAgo(i % 1000),
}));
