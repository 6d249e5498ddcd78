// Reports and server replies shaped as the engine writes them.

export const STEPS = ["Go build cache", "Go modules", "Package, model and browser caches", "Temp folders",
  "Codex", "Claude Code", "Other agents", "Agent worktrees", "Xcode", "Homebrew", "Time Machine snapshots",
  "Identical files across worktrees"];

// Byte counts are integers in the engine's JSON; the server refuses others.
export const source = (id, bytes, kind = "rebuild", extra = {}) =>
  ({id, label: extra.label || id, path: "/Users/me/" + id, bytes: Math.round(bytes), kind, ...extra});

export const item = (id, bytes, kind, extra = {}) =>
  ({id, title: extra.title || "Free " + id, why: "Because " + id + " can go.", kind, bytes: Math.round(bytes), auto: true, ...extra});

export const worktree = (n, extra = {}) => ({
  path: "/Users/me/code/app/.claude/worktrees/wt-" + n,
  name: "wt-" + n,
  repo: "/Users/me/code/app",
  repo_name: "app",
  branch: "feature-" + n,
  owner: "claude",
  bytes: (n + 1) * 1e8,
  shown: (n + 1) * 1e8,
  dep_shown: 0,
  dep_bytes: 0,
  dirty: 0,
  unpushed: 0,
  locked: false,
  in_use: false,
  idle_days: 9,
  status: "finished",
  why: "merged and idle for 9 days",
  ...extra,
});

export const SETUP = [
  {id: "go-trimpath", tool: "Go", title: "Build without folder paths in the cache key",
    why: "Go puts each worktree's folder path into its build cache keys, so every worktree compiles its own copy. -trimpath makes worktrees of the same code share one.",
    measured: "19 MB to 0 per extra worktree on a small repo; far more on large single-package repos", kind: "switch", on: false},
  {id: "uv-clone", tool: "uv", title: "Keep Python environments on clone mode",
    why: "Clone mode makes a .venv share its files with the uv cache. Copy mode writes every package again.",
    measured: "182 MB vs 3 to 6 MB per worktree", kind: "switch", on: true},
  {id: "cargo-shared", tool: "Cargo", title: "One build folder per Rust repo",
    why: "Each worktree builds into its own target folder. Pointing a repo's worktrees at one folder shares the work; Cargo locks it, so builds take turns.",
    measured: "244 MB per extra worktree; later builds took 5 s", kind: "tip", on: false,
    tip: "export CARGO_TARGET_DIR=\"$(git rev-parse --path-format=absolute --git-common-dir)/../target\""},
  {id: "pnpm", tool: "pnpm", title: "pnpm instead of npm in agent worktrees",
    why: "pnpm links packages from one store. npm copies them into every worktree; Tarn Room's clone sharing recovers most of that without switching.",
    measured: "2 MB vs 97 MB per extra worktree", kind: "tip", on: false, tip: "corepack enable && pnpm import && pnpm install"},
];

// A full report of a busy machine: every section has something to show.
export function fullReport(extra = {}) {
  return {
    at: new Date(Date.now() - 5 * 60e3).toISOString(),
    took: "4.2s",
    version: "0.3.3",
    free: 100e9,
    capacity: 1e12,
    floor: 60e9,
    sources: [
      source("worktrees", 48e9, "rebuild", {label: "Agent worktrees", owner: "claude"}),
      source("go-build", 14e9, "rebuild", {label: "Go build cache"}),
      source("npm", 6.2e9, "redownload", {label: "npm cache"}),
      source("temp-leftovers", 3.1e9, "leftover", {label: "Temp folders"}),
      source("claude-projects", 2.4e9, "yours", {label: "Claude Code transcripts", owner: "claude", shown: 2.9e9}),
      source("codex-builds", 1.2e9, "rebuild", {label: "Codex builds", owner: "codex"}),
      source("pip", 0.3e9, "redownload", {label: "pip cache"}),
    ],
    plan: [
      item("share-identical", 4.2e9, "share", {title: "Store identical files once", cmd: "tarn free --only share-identical"}),
      item("temp-leftovers", 3.1e9, "leftover", {title: "Temp folders left by killed builds", cmd: "rm -rf $TMPDIR/go-build*"}),
      item("npm-cache", 6.2e9, "redownload", {title: "npm cache", cmd: "npm cache clean --force"}),
      item("go-build-cap", 6e9, "rebuild", {title: "Go build cache down to 8 GB", cmd: "go clean -cache"}),
      item("worktrees-finished", 20e9, "rebuild", {title: "Remove 6 finished worktrees", auto: false}),
      item("xcode-derived-old", 0.2e9, "rebuild", {title: "Old DerivedData", skip: true, shown: 0.9e9}),
      item("claude-projects", 2.4e9, "yours", {title: "Claude Code transcripts", auto: false}),
    ],
    agents: [
      {id: "claude", name: "Claude Code", sub: "42 sessions", bytes: 50.4e9, live: true,
        parts: [{label: "Worktrees", bytes: 48e9}, {label: "Transcripts", bytes: 2.4e9}], note: "Running now."},
      {id: "codex", name: "Codex", sub: "3 sessions", bytes: 1.2e9, live: false, parts: [{label: "Builds", bytes: 1.2e9}]},
    ],
    worktrees: [
      worktree(1), worktree(2, {status: "unpushed", why: "2 commits not pushed"}),
      worktree(3, {status: "in use", owner: "codex", why: "a process runs in it"}),
      worktree(4, {status: "recent", owner: "git"}),
    ],
    snapshots: [{name: "com.apple.TimeMachine.2025-01-02-030405.local", at: "2025-01-02T03:04:05Z"}],
    setup: SETUP,
    ...extra,
  };
}

export const reportReply = (report, extra = {}) => ({
  capacity: report ? report.capacity : 1e12,
  floor_gb: 60,
  free_now: report ? report.free : 100e9,
  gen: report ? 1 : 0,
  report,
  scanning: false,
  stale: false,
  version: "0.3.3",
  ...extra,
});

export const scanReply = (extra = {}) => ({
  capacity: 1e12,
  free_now: 100e9,
  freeing: null,
  gen: 1,
  progress: null,
  scanning: false,
  ...extra,
});

// The progress of a first scan with `done` of the twelve steps finished.
export const progress = (done, extra = {}) => ({
  started: new Date().toISOString(),
  free: 100e9,
  capacity: 1e12,
  floor: 60e9,
  steps: STEPS,
  done: done ? STEPS.slice(0, done) : null,
  sources: null,
  ...extra,
});

// Storage results and replies of the storage routes.
const DAY_MS = 86400000;
export const daysAgo = (n) => new Date(Date.now() - n * DAY_MS).toISOString();
export const ZERO_TIME = "0001-01-01T00:00:00Z";

export const category = (id, bytes, extra = {}) =>
  ({id, label: extra.label || id.charAt(0).toUpperCase() + id.slice(1), bytes: Math.round(bytes), ...extra});

export const largeFile = (name, bytes, extra = {}) => ({
  path: "/Users/me/Movies/" + name,
  name,
  bytes: Math.round(bytes),
  private: Math.round(bytes),
  modified: daysAgo(30),
  last_used: daysAgo(10),
  kind: "video",
  where: "Movies",
  ...extra,
});

export const app = (name, extra = {}) => ({
  name,
  path: "/Applications/" + name + ".app",
  bundle_id: "com.example." + name.toLowerCase(),
  bytes: 500e6,
  support: 0,
  last_used: daysAgo(3),
  running: false,
  system: false,
  app_store: false,
  installer: false,
  ...extra,
});

export const folder = (path, bytes, files = 10) => ({path, bytes: Math.round(bytes), files});

// A whole-Mac result of a 1 TB disk with 100 GB free.
export function storageResult(extra = {}) {
  return {
    at: new Date(Date.now() - 10 * 60e3).toISOString(),
    took: "12.5s",
    version: "0.3.3",
    capacity: 1e12,
    free: 100e9,
    used: 900e9,
    purgeable: 12e9,
    full_disk_access: true,
    partial: false,
    categories: [
      category("apps", 60e9, {tab: "apps", note: "Apps and their support files."}),
      category("documents", 120e9, {label: "Documents"}),
      category("media", 200e9, {label: "Photos & media", tab: "large"}),
      category("developer", 300e9, {label: "Developer"}),
      category("system", 100e9, {label: "System Data", tab: "system"}),
      category("other", 90e9, {label: "Other"}),
    ],
    large_files: [
      largeFile("holiday.mov", 8e9, {last_used: daysAgo(400)}),
      largeFile("talk.mp4", 3e9, {last_used: ZERO_TIME, modified: daysAgo(300), where: "Downloads",
        path: "/Users/me/Downloads/talk.mp4"}),
      largeFile("recent.mkv", 2e9),
    ],
    system: {
      total: 100e9,
      volumes: [{name: "VM", role: "VM", bytes: 4e9}],
      items: [
        {id: "xcode-derived", label: "Xcode DerivedData", path: "/Users/me/Library/Developer/Xcode/DerivedData", bytes: 20e9, kind: "rebuild"},
        {id: "logs", label: "Logs", path: "/Users/me/Library/Logs", bytes: 2e9, kind: "leftover"},
        {id: "mail", label: "Mail", path: "/Users/me/Library/Mail", bytes: 9e9, kind: "yours"},
      ],
      snapshots: [{name: "com.apple.TimeMachine.2025-01-02-030405.local", at: "2025-01-02T03:04:05Z"}],
      unexplained: 30e9,
    },
    apps: [
      app("Old", {last_used: daysAgo(400), support: 2e9}),
      app("Fresh"),
      app("Never", {last_used: ZERO_TIME}),
      app("Safari", {system: true, last_used: daysAgo(900)}),
    ],
    leftovers: [{name: "Gone", bundle_id: "com.example.gone", paths: ["/Users/me/Library/Application Support/Gone"], bytes: 1e9}],
    folders: [
      folder("/Users/me/code", 200e9, 123456),
      folder("/Users/me/code/app", 120e9, 1),
      folder("/Users/me/code/site", 30e9, 2500),
      folder("/Users/me/Movies", 50e9, 40),
    ],
    ...extra,
  };
}

export const storageReply = (storage, extra = {}) => ({
  capacity: storage ? storage.capacity : 1e12,
  floor_gb: 60,
  free_now: storage ? storage.free : 100e9,
  gen: storage ? 1 : 0,
  progress: null,
  scanning: false,
  stale: false,
  storage,
  ...extra,
});

export const storageScanReply = (extra = {}) => ({
  capacity: 1e12,
  free_now: 100e9,
  gen: 1,
  progress: null,
  scanning: false,
  ...extra,
});

export const STORAGE_STEPS = ["Disk", "Spotlight", "Home folder", "Apps", "System Data"];

// The progress of a storage scan with `done` of its five steps finished.
export const storageProgress = (done, extra = {}) => ({
  started: new Date().toISOString(),
  steps: STORAGE_STEPS,
  done: done ? STORAGE_STEPS.slice(0, done) : null,
  files: 0,
  bytes: 0,
  ...extra,
});
