// The frame of the storage tabs: their state, loading and polling, the tab
// router, the header and the scan display.

import {$, ago, api, checkIcon, el, fill, fmt, lost, LOST_HEADER, plainText, pollDelay, REDUCED, toast, tween} from "./base.js";
import {autoBytes, hooks, renderHeader, shown, state} from "./agents.js";
import {openSheet} from "./sheet.js";
import {AGENT_ANCHORS, count, TABS, tilde} from "./storage_util.js";
import {dropPaths, moveToTrash, quickLook, reveal} from "./files.js";
import {fitDiskBar, renderOverview} from "./overview.js";
import {renderLarge, renderSelbar, wirePreview} from "./large.js";
import {renderSystem} from "./system.js";
import {renderApps} from "./apps.js";

export const S = {
  storage: null,
  gen: -1,
  stale: false,
  scanning: false,
  progress: null,
  freeNow: 0,
  capacity: 0,
  loaded: false,
  error: "",
  tab: "",
  large: {q: "", kind: "all", where: "all", age: "any", sort: "size", view: "list", sel: new Set(), limit: 60,
    confirm: null, busy: false},
  apps: {q: "", sort: "unused", system: false, confirm: null, open: new Set()},
  folderOpen: new Set(),
};

const isStorageTab = (tab) => tab !== "agents" && TABS.includes(tab);
export const list = (value) => (Array.isArray(value) ? value : []);

// The engine writes a list that was never filled as null.
function normalize(storage) {
  for (const key of ["categories", "large_files", "apps", "leftovers", "folders"]) storage[key] = list(storage[key]);
  for (const group of storage.leftovers) group.paths = list(group.paths);
  const system = storage.system && typeof storage.system === "object" ? storage.system : {};
  for (const key of ["volumes", "items", "snapshots"]) system[key] = list(system[key]);
  storage.system = system;
  return storage;
}

function ingest(reply) {
  S.gen = reply.gen;
  S.stale = !!reply.stale;
  S.scanning = !!reply.scanning;
  S.progress = reply.progress || null;
  if (reply.free_now) S.freeNow = reply.free_now;
  if (reply.capacity) S.capacity = reply.capacity;
  // The Agents tab's report carries the floor it was drawn with.
  if (reply.floor_gb > 0 && !state.report) state.floorGB = reply.floor_gb;
  if (reply.storage) {
    S.storage = normalize(reply.storage);
    const listed = new Set(S.storage.large_files.map((f) => f.path));
    for (const path of S.large.sel) if (!listed.has(path)) S.large.sel.delete(path);
  }
  S.loaded = true;
  S.error = "";
}

async function load() {
  let reply;
  try {
    reply = await api("/api/storage");
  } catch (e) {
    S.error = e.message;
    S.loaded = true;
    return renderView(false);
  }
  ingest(reply);
  renderView(false);
  if (S.scanning) poll();
}

// Polling runs while a storage scan runs, one poller at a time.
let polling = false;

function poll() {
  if (polling) return;
  polling = true;
  pollRound();
}

async function pollRound() {
  try {
    const scan = await api("/api/storage/scan");
    if (scan.free_now) S.freeNow = scan.free_now;
    S.progress = scan.progress || null;
    S.scanning = !!scan.scanning;
    if (scan.gen !== S.gen && !scan.scanning) {
      ingest(await api("/api/storage"));
      renderView(true);
    } else {
      renderProgress();
      renderHeader();
    }
  } catch (e) {
    // The next round tries again while the scan runs.
  }
  if (S.scanning) {
    setTimeout(pollRound, pollDelay(500));
  } else {
    polling = false;
    renderHeader();
  }
}

async function rescan() {
  try {
    await api("/api/storage/rescan", {});
  } catch (e) {
    return toast(e.message);
  }
  S.scanning = true;
  S.progress = null;
  renderHeader();
  renderProgress();
  poll();
}

const stepsOf = (p) => list(p && p.steps);
const doneOf = (p) => list(p && p.done);

// The header while a storage tab shows.
function header() {
  const held = !!S.storage;
  $("state").textContent = lost() ? LOST_HEADER : S.scanning ? (held ? "Updating" : "Measuring") : "";
  const button = $("rescan");
  button.title = held ? "Measured " + ago(S.storage.at) : "";
  button.disabled = S.scanning && !lost();
  const steps = stepsOf(S.progress).length;
  const on = S.scanning && steps > 0 && !lost();
  $("hair").classList.toggle("on", on);
  $("hairfill").style.width = on ? (100 * doneOf(S.progress).length / steps).toFixed(1) + "%" : "0%";
}

function tabOf(hash) {
  if (TABS.includes(hash)) return hash;
  if (AGENT_ANCHORS.includes(hash)) return "agents";
  return "overview";
}

function route() {
  const hash = location.hash.slice(1);
  const tab = tabOf(hash);
  const changed = tab !== S.tab;
  S.tab = tab;
  for (const name of TABS) {
    const link = $("tab-" + name);
    link.setAttribute("aria-selected", String(name === tab));
    link.tabIndex = name === tab ? 0 : -1;
    $("view-" + name).hidden = name !== tab;
  }
  document.body.dataset.tab = tab;
  renderSelbar();
  if (tab === "agents") {
    shown();
    if (hash === "free" && state.report && autoBytes() > 0 && !state.sheet) {
      history.replaceState(null, "", "#agents");
      openSheet("auto");
    }
    if ((hash === "setup" || hash === "plan") && state.report) {
      setTimeout(() => {
        const target = $(hash);
        if (target && target.offsetParent) target.scrollIntoView({block: "start"});
      }, 30);
    }
  } else {
    drawTab();
  }
  renderHeader();
  if (!changed) return;
  if (!AGENT_ANCHORS.includes(hash)) scrollTo({top: 0, behavior: "instant"});
  enter($("view-" + tab));
  const strip = $("tablist");
  if (strip.scrollWidth > strip.clientWidth) {
    const link = $("tab-" + tab);
    strip.scrollLeft = link.offsetLeft + link.offsetWidth / 2 - strip.clientWidth / 2;
  }
}

export function go(tab) {
  if (location.hash === "#" + tab) route();
  else location.hash = tab;
}

function tabKeys(e) {
  const at = TABS.indexOf(S.tab);
  const next = {ArrowRight: (at + 1) % TABS.length, ArrowLeft: (at + TABS.length - 1) % TABS.length,
    Home: 0, End: TABS.length - 1}[e.key];
  if (next === undefined) return;
  e.preventDefault();
  go(TABS[next]);
  $("tab-" + TABS[next]).focus();
}

// Replays a view's entrance.
function enter(view) {
  if (REDUCED) return;
  view.classList.remove("enter");
  void view.offsetWidth;
  view.classList.add("enter");
}

function drawTab() {
  const draw = {overview: renderOverview, large: renderLarge, system: renderSystem, apps: renderApps}[S.tab];
  if (draw) draw();
}

function renderView(fresh) {
  drawTab();
  renderSelbar();
  renderHeader();
  if (fresh && isStorageTab(S.tab)) enter($("view-" + S.tab));
}

// The scan display, drawn first by every tab after its heading. Returns true
// when it drew a card in place of the tab.
export function scanState(view, phrase) {
  if (!S.storage) {
    if (S.error) view.append(errorCard());
    else if (S.loaded || S.scanning) view.append(measuring.card(phrase));
    return true;
  }
  view.append(updating.line());
  return false;
}

function renderProgress() {
  measuring.update();
  updating.update();
}

function errorCard() {
  return el("div", {class: "card errorbox"},
    el("h2", {text: "Tarn Room couldn't measure this Mac."}),
    el("p", {text: S.error}),
    el("button", {type: "button", class: "pill", text: "Try again", onclick: () => {
      S.error = "";
      S.loaded = false;
      renderView(false);
      load();
    }}));
}

// The card shown while the first scan runs. One card serves every tab, so
// its file count keeps counting when the tab changes.
const measuring = {
  node: null,
  card(phrase) {
    if (!this.node) {
      this.node = el("section", {class: "card mcard"},
        el("div", {class: "mhead"}, el("h2", {text: "Measuring this Mac"}), this.counter = el("span", {class: "mcount"})),
        this.line = el("p", {class: "mline", text: "Counting every file, folder by folder."}),
        el("div", {class: "mfigs"},
          el("div", null, el("span", {text: "Files"}), this.files = el("b", {text: "0"})),
          el("div", null, el("span", {text: "Measured"}), this.bytes = el("b")),
          el("div", {class: "reading"}, el("span", {text: "Reading"}), this.reading = el("b"))),
        this.segs = el("div", {class: "segs"}),
        this.steps = el("ol", {class: "steps"}));
    }
    this.line.title = phrase + " fill in the moment the count is done.";
    this.draw();
    return this.node;
  },
  update() {
    if (this.node && this.node.isConnected) this.draw();
  },
  draw() {
    const p = S.progress;
    const steps = stepsOf(p);
    const done = new Set(doneOf(p));
    const finished = steps.filter((s) => done.has(s)).length;
    this.counter.textContent = steps.length ? finished + " of " + steps.length : "";
    tween(this.files, Number(p && p.files) || 0, count, 450);
    this.bytes.textContent = fmt(p && p.bytes);
    const folder = p && p.current;
    this.reading.textContent = plainText(folder ? tilde(folder) : steps.length ? "Putting it together" : "Starting");
    this.reading.title = plainText(folder || "");
    this.segs.style.setProperty("--n", String(steps.length || 1));
    fill(this.segs, ...steps.map((s) => el("span", {class: done.has(s) ? "on" : null})));
    const active = steps.find((s) => !done.has(s));
    fill(this.steps, ...steps.map((s) => {
      const phase = done.has(s) ? "done" : s === active ? "active" : "waiting";
      return el("li", {class: "step " + phase}, el("span", {class: "sicon"}, phase === "done" ? checkIcon() : null),
        el("span", {text: s}));
    }));
  },
};

// The slim line over a tab whose result is being measured again.
const updating = {
  node: null,
  line() {
    if (!this.node) {
      this.node = el("div", {class: "upline", role: "status"},
        el("b", {text: "Updating"}),
        this.files = el("span"),
        this.bytes = el("span"),
        el("span", {class: "ubar"}, this.fillBar = el("span")),
        this.folder = el("span", {class: "ufolder"}));
    }
    this.draw();
    return this.node;
  },
  update() {
    if (this.node && this.node.isConnected) this.draw();
  },
  draw() {
    this.node.hidden = !S.scanning;
    if (!S.scanning) return;
    const p = S.progress;
    const files = Number(p && p.files) || 0;
    const bytes = Number(p && p.bytes) || 0;
    this.files.textContent = files ? count(files) + " files" : "";
    this.bytes.textContent = bytes ? fmt(bytes) + " measured" : "";
    const steps = stepsOf(p).length;
    this.fillBar.style.width = steps ? (100 * doneOf(p).length / steps).toFixed(1) + "%" : "4%";
    this.folder.textContent = plainText(p && p.current ? tilde(p.current) : "");
    this.folder.title = plainText((p && p.current) || "");
  },
};

export function start() {
  hooks.tab = () => S.tab || "overview";
  hooks.header = header;
  hooks.rescan = rescan;
  hooks.report = () => {
    if (S.tab === "overview" && S.loaded) renderOverview();
    else if (S.tab === "system" && S.storage) renderSystem();
  };
  addEventListener("hashchange", route);
  wirePreview();
  $("tablist").addEventListener("keydown", tabKeys);
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && S.tab === "large" && S.large.confirm === "bar" && !$("preview").open) {
      S.large.confirm = null;
      renderSelbar();
    }
  });
  let resizeTimer = 0;
  addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (S.tab === "overview") fitDiskBar();
    }, 150);
  });
  setInterval(() => {
    if (isStorageTab(S.tab) && !S.scanning) renderHeader();
  }, 30000);
  // For the page's tests: the state and the file actions.
  window.tarn.storage = {S, go, reveal, quickLook, moveToTrash, dropPaths};
  route();
  load();
}
