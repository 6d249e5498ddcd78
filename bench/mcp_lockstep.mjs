#!/usr/bin/env node
// `tarn mcp` in lock-step, as an agent uses it: one request written, its
// reply waited for, then the next. Times ping and tools/call headroom of
// tarn against the official MCP SDK server for node (bench/mcp_peer, a
// constant tool) in one interleaved run: the four servers stay up side by
// side and take turns in blocks of 50 calls, so load on a shared machine
// falls on all of them alike.
//
//   (cd bench/mcp_peer && npm install --no-audit --no-fund)
//   cmake --build build -j4 --target tarn
//   node bench/mcp_lockstep.mjs --binary build/tarn [--runs 7] [--calls 4000] \
//     [--before OLD_TARN]
//
// --before adds the headroom of another build (an older tarn, say) to the
// same interleaved run. --report-mb N replaces the report plan wrote with
// one of about N MB (many sources, plan items and worktrees, as
// bench/hook.py makes), still recent, as a busy machine's would be.
//
// Each run uses a home, state and configuration folder of its own under
// /tmp: config.json, a report.json written by `plan` (so headroom reads a
// recent report) and one live reservation, as a working agent would find.

import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from "node:fs";
import { cpus, loadavg, release, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const binary = resolve(option("--binary", join(here, "..", "build", "tarn")));
const before = option("--before", "") && resolve(option("--before", ""));
const reportMB = Number(option("--report-mb", "0"));
const runs = Number(option("--runs", "7"));
const calls = Number(option("--calls", "4000"));
const block = 50;
const warmup = 200;

const initialize =
  '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},' +
  '"clientInfo":{"name":"bench","version":"1"}}}\n{"jsonrpc":"2.0","method":"notifications/initialized"}\n';
const ping = (id) => `{"jsonrpc":"2.0","id":${id},"method":"ping"}\n`;
const tool = (id, name, args = "{}") =>
  `{"jsonrpc":"2.0","id":${id},"method":"tools/call","params":{"name":"${name}","arguments":${args}}}\n`;

// One server on pipes; call() sends one line and resolves with its reply.
class server {
  constructor(argv, env) {
    this.proc = spawn(argv[0], argv.slice(1), { env, stdio: ["pipe", "pipe", "inherit"] });
    this.buf = "";
    this.waiting = null;
    this.proc.stdout.setEncoding("utf8");
    this.proc.stdout.on("data", (d) => {
      this.buf += d;
      const nl = this.buf.indexOf("\n");
      if (nl >= 0 && this.waiting) {
        const line = this.buf.slice(0, nl);
        this.buf = this.buf.slice(nl + 1);
        const w = this.waiting;
        this.waiting = null;
        w(line);
      }
    });
  }
  call(line) {
    return new Promise((res) => {
      this.waiting = res;
      this.proc.stdin.write(line);
    });
  }
  stop() {
    this.proc.stdin.end();
  }
}

function environment(root) {
  return { PATH: "/usr/bin:/bin", HOME: root, TMPDIR: root, TARN_SYSTEM_TMP: root,
           XDG_STATE_HOME: join(root, "state"), XDG_CONFIG_HOME: join(root, "config") };
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// A recent report of about `mb` MB.
function bigReport(mb) {
  const kinds = ["share", "leftover", "redownload", "rebuild", "yours"];
  const doc = { at: new Date(Date.now() - 120_000).toISOString(), took: "41.3s", version: "0.3.3",
                free: 50_000_000_000, capacity: 1_000_000_000_000, floor: 60_000_000_000,
                sources: [], plan: [], agents: [], worktrees: [], snapshots: null, setup: null };
  let bytes = 0;
  for (let i = 1; bytes < mb * 1e6; i++) {
    const path = `/home/ana/src/project${i % 97}/.worktrees/agent-${String(i).padStart(5, "0")}/node_modules`;
    const size = (i * 2654435761) % 5_000_000_000;
    const kind = kinds[i % kinds.length];
    const items = [
      ["sources", { id: `src-${i}`, label: `Source ${i}`, owner: "Claude Code", path, bytes: size, kind,
                    note: "measured during the scan" }],
      ["plan", { id: `item-${i}`, title: `Remove dependencies of worktree ${i}`,
                 why: "finished worktree, nothing unpushed, idle for 9 days", kind, bytes: size,
                 auto: kind !== "yours", owner: "Claude Code", cmd: `rm -rf ${path}` }],
      ["worktrees", { path, name: `agent-${i}`, repo_name: `project${i % 97}`, owner: "Claude Code", bytes: size,
                      status: "finished", why: "merged into main 9 days ago" }],
    ];
    for (const [list, item] of items) {
      doc[list].push(item);
      bytes += JSON.stringify(item, null, 2).length + 8;
    }
  }
  return JSON.stringify(doc, null, 2) + "\n";
}

async function oneRun(root) {
  const env = environment(root);
  // A recent report and one live reservation for headroom to read.
  const setup = spawnSync(binary, ["mcp"], { env, input: tool(1, "plan") + tool(2, "reserve", '{"gb":1,"why":"bench"}') });
  if (setup.stdout.toString().split("\n").filter(Boolean).length !== 2) throw new Error("setup failed");
  if (reportMB > 0) writeFileSync(join(root, "state", "tarn", "report.json"), bigReport(reportMB), { mode: 0o600 });

  const kinds = [
    { name: "tarn ping", srv: new server([binary, "mcp"], env), line: ping },
    { name: "tarn headroom", srv: new server([binary, "mcp"], env), line: (i) => tool(i, "headroom") },
    { name: "SDK ping", srv: new server(["node", join(here, "mcp_peer", "server.mjs")], env), line: ping },
    { name: "SDK headroom", srv: new server(["node", join(here, "mcp_peer", "server.mjs")], env),
      line: (i) => tool(i, "headroom") },
  ];
  if (before) {
    kinds.splice(2, 0, { name: "tarn before headroom", srv: new server([before, "mcp"], env),
                         line: (i) => tool(i, "headroom") });
  }
  for (const k of kinds) {
    await k.srv.call(initialize.split("\n")[0] + "\n");
    k.srv.proc.stdin.write(initialize.split("\n")[1] + "\n");
    for (let i = 0; i < warmup; i++) await k.srv.call(k.line(i + 1));
    k.times = [];
  }
  let id = warmup + 1;
  for (let done = 0; done < calls; done += block) {
    for (const k of kinds) {
      for (let i = 0; i < block; i++) {
        const line = k.line(id++);
        const t0 = process.hrtime.bigint();
        const reply = await k.srv.call(line);
        k.times.push(Number(process.hrtime.bigint() - t0) / 1000);
        if (!reply.includes('"result"') || reply.includes('"isError":true')) throw new Error(`${k.name}: ${reply}`);
      }
    }
  }
  for (const k of kinds) k.srv.stop();
  return kinds.map((k) => {
    const s = [...k.times].sort((a, b) => a - b);
    return { name: k.name, median: quantile(s, 0.5), p99: quantile(s, 0.99) };
  });
}

const cpu = (readFileSync("/proc/cpuinfo", "utf8").match(/model name\s*:\s*(.*)/) || [])[1] || "unknown CPU";
const fs = spawnSync("findmnt", ["-no", "FSTYPE", "-T", tmpdir()]).stdout.toString().trim();
console.log(`Machine: nproc ${cpus().length}, ${cpu}, Linux ${release()}, ${fs}`);
console.log(`load average before: ${loadavg().map((x) => x.toFixed(1)).join(" ")}`);
console.log(`${runs} runs of ${calls} lock-step calls per kind, interleaved in blocks of ${block}`);
const perKind = new Map();
for (let r = 0; r < runs; r++) {
  const root = mkdtempSync(join(tmpdir(), "tarn-mcp-lockstep-"));
  try {
    for (const res of await oneRun(root)) {
      if (!perKind.has(res.name)) perKind.set(res.name, []);
      perKind.get(res.name).push(res);
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
  const line = [...perKind].map(([n, xs]) => `${n} ${xs.at(-1).median.toFixed(0)}/${xs.at(-1).p99.toFixed(0)}`);
  console.log(`run ${r + 1}: median/p99 µs: ${line.join(", ")}`);
}
console.log(`load average after: ${loadavg().map((x) => x.toFixed(1)).join(" ")}`);
console.log("\n| | median of run medians | median of run p99s |\n|---|---|---|");
for (const [name, xs] of perKind) {
  console.log(`| ${name} | ${median(xs.map((x) => x.median)).toFixed(0)} µs | ${median(xs.map((x) => x.p99)).toFixed(0)} µs |`);
}
