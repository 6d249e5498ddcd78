// The Agents tab: loading and polling, the header, the free-space hero and
// floor picker, the plan, the setup cards, the agents and the worktrees.
// Every text from the report is set as text, never as markup: the page holds
// the token and, inside the app, the native bridge.

import {$, ago, api, checkIcon, chevIcon, clockIcon, copyText, el, fill, fmt, fmtFloor, lost, LOST_HEADER, nameEl,
  plural, pollDelay, reloadedToast, stopTween, toast, tween} from "./base.js";
import {remeasureTank, renderFirst, renderTank, settleFirstScan} from "./tank.js";
import {openSheet, renderSheet, wireSheet} from "./sheet.js";

const KINDS = [
  {id: "share", title: "Shared, not deleted", cost: "files stay put",
    tip: "Identical files across agent worktrees become APFS clones: one copy on disk, and every worktree keeps its own file. Nothing is deleted."},
  {id: "leftover", title: "Leftovers", cost: "nothing to lose"},
  {id: "redownload", title: "Comes back", cost: "downloads again"},
  {id: "rebuild", title: "Rebuilds", cost: "costs build time"},
  {id: "yours", title: "Yours", cost: "never touched"},
];
export const RANK = {share: -1, leftover: 0, redownload: 1, rebuild: 2, yours: 3};
const AGENTS = {claude: "Claude Code", codex: "Codex", cursor: "Cursor", conductor: "Conductor",
  squad: "Claude Squad", vibe: "Vibe Kanban", git: "You"};
const STATUSES = ["finished", "recent", "in progress", "unpushed", "in use", "locked"];
export const ITEM_SOURCE = {"share-identical": "worktrees", "worktrees-finished": "worktrees",
  "go-build-cap": "go-build", "codex-old-builds": "codex-builds", "temp-leftovers": "temp-leftovers",
  "xcode-derived-old": "xcode-derived", "puppeteer-old": "puppeteer"};
export const PROPER = /^(Go|Codex|Claude|Xcode|Homebrew|Time Machine|Other agents)\b/;

const WT_ROWS = 10;
const WT_MAX = 150;
const FLOOR_PRESETS = [40, 60, 80];

export const state = {
  report: null,
  gen: -1,
  stale: false,
  scanning: false,
  progress: null,
  freeing: null,
  freeNow: 0,
  capacity: 0,
  floorGB: 60,
  mode: "loading",
  filter: "all",
  sheet: null,
  colors: {},
  open: new Set(),
  customOpen: false,
  hl: null,
};

export const hooks = {tab: () => "agents", header: null, rescan: null, report: null};

export const current = () => state.freeNow || (state.report && state.report.free) || 0;
export const floorBytes = () => state.floorGB * 1e9;
export const autoItems = (report) => ((report && report.plan) || []).filter((it) => it.auto && !it.skip);
export const sumBytes = (list) => list.reduce((total, x) => total + (Number(x.bytes) || 0), 0);
export const autoBytes = () => sumBytes(autoItems(state.report));
const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);

export function floorPhrase(free) {
  const d = free - floorBytes();
  if (d >= 0) return {over: false, amount: d, text: " of room before your " + fmtFloor(state.floorGB) + " floor."};
  return {over: true, amount: -d, text: " over your " + fmtFloor(state.floorGB) + " floor."};
}

// The engine writes a list that was never filled as null.
function normalize(report) {
  for (const key of ["sources", "plan", "agents", "worktrees", "snapshots", "setup"]) {
    if (!Array.isArray(report[key])) report[key] = [];
  }
  for (const agent of report.agents) if (!Array.isArray(agent.parts)) agent.parts = [];
  return report;
}

function ingest(reply) {
  state.gen = reply.gen;
  state.stale = !!reply.stale;
  state.scanning = !!reply.scanning;
  state.freeNow = Number(reply.free_now) || 0;
  state.capacity = Number(reply.capacity) || 0;
  if (reply.floor_gb > 0) state.floorGB = reply.floor_gb;
  if (reply.report) {
    state.report = normalize(reply.report);
    state.report.floor = floorBytes();
    state.mode = "ready";
  } else {
    state.mode = "first";
  }
}

// Polling runs while a scan or a free is under way, one poller at a time.
let polling = false;

export function poll() {
  if (polling) return;
  polling = true;
  tick();
}

const busy = () => state.scanning || !!state.freeing || !!(state.sheet && state.sheet.phase === "running");

async function tick() {
  try {
    const scan = await api("/api/scan");
    if (scan.free_now) state.freeNow = scan.free_now;
    if (scan.capacity) state.capacity = scan.capacity;
    state.progress = scan.progress || null;
    state.freeing = scan.freeing || null;
    state.scanning = !!scan.scanning;
    if (scan.gen !== state.gen && !scan.scanning && !scan.freeing) {
      const wasFirst = state.mode === "first";
      ingest(await api("/api/report"));
      if (wasFirst && state.mode === "ready") settleFirstScan();
      else render();
      if (state.sheet) renderSheet();
    } else {
      renderHeader();
      if (state.mode === "first") renderFirst();
      else if (state.mode === "ready") renderHero();
      if (state.sheet && state.sheet.phase === "running") renderSheet();
    }
  } catch (e) {
    // The next tick tries again while work is under way; the header says
    // when the server has stopped answering.
  }
  if (busy()) {
    setTimeout(tick, pollDelay(380));
  } else {
    polling = false;
    renderHeader();
  }
}

async function rescan() {
  if (hooks.tab() !== "agents" && hooks.rescan) return hooks.rescan();
  try {
    await api("/api/rescan", {});
    state.scanning = true;
    renderHeader();
    poll();
  } catch (e) {
    toast(e.message);
  }
}

export function showSections(names, visible) {
  for (const name of names) $(name).hidden = !visible;
}

export function render() {
  renderHeader();
  if (state.mode === "first") return renderFirst();
  if (state.mode !== "ready") return;
  showSections(["hero", "tankblock", "rest"], true);
  $("measure").hidden = true;
  renderHero();
  renderSnap();
  renderTank();
  renderPlan();
  renderSetup();
  renderAgents();
  renderWorktrees();
  const dim = state.stale && state.scanning;
  for (const id of ["groups", "agents", "wtblock"]) $(id).classList.toggle("dim", dim);
  if (location.hash === "#free" && autoBytes() > 0 && !state.sheet) {
    history.replaceState(null, "", "#agents");
    openSheet("auto");
  }
  if (hooks.report) hooks.report();
}

export function renderHeader() {
  if (hooks.tab() !== "agents" && hooks.header) {
    $("freebtn").hidden = true;
    $("setuplink").hidden = true;
    hooks.header();
    return fitHeader();
  }
  const p = state.progress;
  const total = p ? ((p.steps && p.steps.length) || 12) : 0;
  const done = p && p.done ? p.done.length : 0;
  // The count is its own unbroken piece, so where the row is short the
  // state takes two lines, "Updating ·" over "10 of 12", and never splits
  // the count.
  let text = [];
  if (state.freeing) text = ["Freeing space"];
  else if (state.scanning) {
    text = [state.mode === "first" ? "Measuring" : "Updating"];
    if (p) text = [text[0] + " ·", done + " of " + total];
  }
  if (lost()) text = [LOST_HEADER];
  const stateText = $("state");
  if (stateText.textContent !== text.join(" ")) {
    fill(stateText, ...(text.length > 1 ? [el("span", {text: text[0]}), " ", el("span", {text: text[1]})] : text));
  }

  const rescanButton = $("rescan");
  rescanButton.title = state.report ? "Measured " + ago(state.report.at) : "";
  rescanButton.disabled = !lost() && (state.scanning || !!state.freeing);

  const hairOn = !lost() && (state.scanning || !!state.freeing) && !!p;
  $("hair").classList.toggle("on", hairOn);
  $("hairfill").style.width = hairOn ? (total ? (100 * done / total).toFixed(1) : "0.0") + "%" : "0%";

  const free = $("freebtn");
  const auto = autoBytes();
  free.hidden = !(state.report && auto > 0);
  free.disabled = !!state.freeing;
  free.textContent = "Free " + fmt(auto);
  $("setuplink").hidden = !(state.report && state.report.setup.length);
  fitHeader();
}

// The tab pill shares the first row of the header while it fits there on one
// line beside the logo, and takes a row of its own otherwise: how much room
// that is depends on the fonts and the text size, which a media query cannot
// see.
//
// The state's words come and go with every scan and free. Where they would
// make the actions taller (a row more, or the link and the words squeezed
// onto more lines), and so move the whole page down for as long as the scan
// runs, they take the setup link's place until they go.
function fitHeader() {
  const bar = $("tablist").parentElement;
  const tabs = $("tablist").children;
  const top = (node) => Math.round(node.getBoundingClientRect().top);
  bar.classList.remove("stacked");
  bar.classList.toggle("stacked", top(tabs[0]) !== top(tabs[tabs.length - 1]));

  const actions = $("state").parentElement;
  actions.classList.remove("crowded", "unsaid");
  if (!$("state").textContent || $("setuplink").hidden) return;
  const said = actions.getBoundingClientRect().height;
  actions.classList.add("unsaid");
  const unsaid = actions.getBoundingClientRect().height;
  actions.classList.remove("unsaid");
  actions.classList.toggle("crowded", said > unsaid + 0.5);
}

export function renderHero() {
  const p = state.progress;
  const first = state.mode === "first";
  const free = first && p ? (state.freeNow || p.free || 0) : current();
  const num = $("freenum");
  const gb = free >= 1e9;
  if (num._unit !== gb) {
    num._unit = gb;
    stopTween(num);
  }
  if (gb) tween(num, free / 1e9, (v) => v.toFixed(1));
  else tween(num, free / 1e6, (v) => String(Math.round(v)));
  $("freeunit").textContent = (gb ? "GB" : "MB") + " free";

  const phrase = floorPhrase(free);
  fill($("status"),
    el("b", {class: phrase.over ? "warn" : null, text: fmt(phrase.amount)}),
    phrase.text.replace(/\.$/, ""));
  const auto = autoBytes();
  $("hero").title = first ? "" : auto > 0
    ? "Tarn Room can free " + fmt(auto) + " without losing any work."
    : "Nothing left to free without asking you.";
  renderFloors();
}

function renderFloors() {
  const floor = state.floorGB;
  const isPreset = FLOOR_PRESETS.includes(floor);
  const buttons = FLOOR_PRESETS.map((gb) => el("button", {
    type: "button", "aria-pressed": String(floor === gb), text: gb + " GB",
    onclick: () => setFloor(gb),
  }));
  buttons.push(el("button", {
    type: "button", class: "custom", "aria-pressed": String(!isPreset), "aria-expanded": String(state.customOpen),
    text: isPreset ? "Custom" : fmtFloor(floor),
    onclick: () => {
      state.customOpen = !state.customOpen;
      renderFloors();
      if (state.customOpen) {
        const input = $("customgb");
        input.value = String(state.floorGB);
        input.focus();
      }
    },
  }));
  fill($("floors"), ...buttons);
  $("customform").hidden = !state.customOpen;
}

// Optimistic: the page shows the new floor at once and takes it back when
// the server refuses.
async function setFloor(gb) {
  const old = state.floorGB;
  const apply = (value) => {
    state.floorGB = value;
    if (state.report) state.report.floor = floorBytes();
    render();
  };
  apply(gb);
  try {
    await api("/api/config", {floor_gb: gb});
  } catch (e) {
    if (state.floorGB === gb) apply(old);
    toast(e.message);
  }
}

export function renderSnap() {
  const snaps = state.report.snapshots;
  const box = $("snap");
  box.hidden = snaps.length === 0;
  if (box.hidden) return;
  fill(box,
    clockIcon(),
    el("span", {title: "What Tarn Room frees comes back when they expire, usually within a day."},
      el("b", {text: plural(snaps.length, "Time Machine snapshot", "Time Machine snapshots")}), " holding space"),
    el("button", {type: "button", class: "pill small", text: "Release now", onclick: () => openSheet("snapshots")}));
}

const detailsId = (id) => "d-" + String(id).replace(/[^A-Za-z0-9-]/g, "_");

function planRow(item) {
  let mark, value, below = null;
  if (item.skip) {
    mark = el("span", {class: "mark skip"});
    value = "frees " + fmt(item.bytes);
    below = "shows " + fmt(item.shown);
  } else if (!item.auto) {
    mark = el("span", {class: "mark ask", text: "?"});
    value = item.bytes > 0 ? fmt(item.bytes) : "Review";
    below = "you decide";
  } else {
    mark = el("span", {class: "mark auto"}, checkIcon());
    value = fmt(item.bytes);
  }
  const id = detailsId(item.id);
  const open = state.open.has(item.id);
  const details = el("div", {class: "details", id, hidden: !open},
    el("p", {text: item.why || ""}),
    item.cmd ? el("code", {class: "cmd", text: item.cmd}) : null);
  const row = el("button", {type: "button", class: "row", "aria-expanded": String(open), "aria-controls": id},
    mark,
    el("span", {class: "title", text: item.title || ""}),
    el("span", {class: "value"}, el("span", {text: value}), below ? el("small", {text: below}) : null),
    chevIcon());
  row.addEventListener("click", () => {
    const nowOpen = !state.open.has(item.id);
    if (nowOpen) state.open.add(item.id);
    else state.open.delete(item.id);
    row.setAttribute("aria-expanded", String(nowOpen));
    details.hidden = !nowOpen;
  });
  return el("div", {class: "item"}, row, details);
}

function renderPlan() {
  $("plantitle").textContent = autoBytes() > 0 ? "What Tarn Room will free" : "What Tarn Room found";
  const known = new Set(KINDS.map((k) => k.id));
  const groups = [];
  for (const kind of KINDS) {
    // A kind the page does not know is shown with "yours", as the engine does.
    const items = state.report.plan.filter((it) => it.kind === kind.id || (kind.id === "yours" && !known.has(it.kind)));
    if (items.length === 0) continue;
    const sum = sumBytes(items.filter((it) => it.auto && !it.skip));
    const total = sum > 0 ? fmt(sum) : kind.id === "yours" ? "You decide" : null;
    groups.push(el("div", {class: "group card"},
      el("div", {class: "ghead", title: kind.tip || null},
        el("span", {class: "gtitle", text: kind.title}),
        el("span", {class: "gcost", text: kind.cost}),
        total ? el("span", {class: "gsum", text: total}) : null),
      items.map(planRow)));
  }
  fill($("groups"), ...(groups.length ? groups : [el("p", {class: "empty", text: "Nothing to free right now."})]));
}

function renderSetup() {
  const items = state.report.setup;
  $("setup").hidden = items.length === 0;
  fill($("setupcards"), ...items.map(setupCard));
}

function setupCard(item) {
  const isSwitch = item.kind === "switch";
  const control = isSwitch
    ? el("button", {type: "button", role: "switch", class: "switch", "aria-checked": String(!!item.on),
      "aria-label": item.title || item.id, disabled: state.setupBusy === item.id,
      onclick: () => toggleSetup(item)}, el("span", {class: "knob"}))
    : el("span", {class: "badge tip", text: "Tip"});
  const tip = !isSwitch && item.tip ? el("div", {class: "tipline"},
    el("code", {text: item.tip}),
    el("button", {type: "button", class: "pill small", text: "Copy", onclick: (e) => copyText(item.tip, e.currentTarget)})) : null;
  return el("div", {class: "card setupcard" + (isSwitch && item.on ? " on" : ""), title: item.note || null},
    el("div", {class: "shead"},
      el("div", null, el("span", {class: "tool", text: item.tool || ""}), el("h3", {text: item.title || ""})),
      control),
    el("p", {class: "why", title: item.why || null, text: item.why || ""}),
    item.measured ? el("p", {class: "measured"}, el("span", {text: "Measured"}), el("span", {text: item.measured})) : null,
    tip);
}

async function toggleSetup(item) {
  const on = !item.on;
  item.on = on;
  state.setupBusy = item.id;
  renderSetup();
  try {
    const reply = await api("/api/setup", {id: item.id, on});
    if (state.report) state.report.setup = Array.isArray(reply.setup) ? reply.setup : [];
    toast(on ? "On. New shells and the agents they start pick it up." : "Off.");
  } catch (e) {
    item.on = !on;
    toast(e.message);
  }
  if (state.setupBusy === item.id) delete state.setupBusy;
  if (state.report) renderSetup();
}

function renderAgents() {
  const agents = state.report.agents;
  $("agentsblock").hidden = agents.length === 0;
  fill($("agents"), ...agents.map((agent) => {
    const total = Number(agent.bytes) || 0;
    const tooltip = [agent.sub, agent.note].filter(Boolean).join(" ");
    return el("div", {class: "card agent", title: tooltip || null},
      el("div", {class: "ahead"},
        nameEl(agent.name || agent.id, {class: "aname"}, "span"),
        agent.live ? el("span", {class: "badge running", text: "Running"}) : null,
        el("span", {class: "atotal", text: fmt(total)})),
      agent.parts.slice(0, 4).map((part) => {
        const width = total > 0 ? Math.max(1.5, 100 * part.bytes / total) : 0;
        return el("div", {class: "part"},
          el("span", {class: "plabel", text: part.label || ""}),
          el("span", {class: "pbytes", text: fmt(part.bytes)}),
          el("span", {class: "pbar"}, el("span", {style: "width:" + width.toFixed(1) + "%"})));
      }));
  }));
}

function renderWorktrees() {
  const all = state.report.worktrees;
  $("wtblock").hidden = all.length === 0;
  if (all.length === 0) return;

  const bytes = sumBytes(all);
  const shown = all.reduce((t, w) => t + (Number(w.shown) || 0), 0);
  fill($("wtsum"), plural(all.length, "worktree", "worktrees") + " · frees ",
    el("b", {text: fmt(bytes)}), shown > bytes ? " of " + fmt(shown) + " shown" : null);

  const present = STATUSES.filter((s) => all.some((w) => w.status === s));
  if (state.filter !== "all" && !present.includes(state.filter)) state.filter = "all";
  const filterButton = (id, label, count) => el("button", {
    type: "button", "aria-pressed": String(state.filter === id), onclick: () => {
      state.filter = id;
      renderWorktrees();
    }}, label + " ", el("span", {class: "count", text: String(count)}));
  fill($("tabs"), filterButton("all", "All", all.length),
    ...present.map((s) => filterButton(s, capital(s), all.filter((w) => w.status === s).length)));

  const rows = all.filter((w) => state.filter === "all" || w.status === state.filter)
    .sort((a, b) => (b.bytes || 0) - (a.bytes || 0));
  const limit = state.wtAll ? WT_MAX : WT_ROWS;
  fill($("wtbody"), ...rows.slice(0, limit).map((w) => {
    const status = String(w.status || "");
    return el("tr", null,
      el("td", {class: "c-name", title: w.path || null}, nameEl(w.name)),
      el("td", {class: "c-repo"}, nameEl(w.repo_name)),
      el("td", {class: "c-agent", text: AGENTS[w.owner] || w.owner || ""}),
      el("td", {class: "c-bytes num", text: fmt(w.bytes)}),
      el("td", {class: "c-status"}, el("span", {class: "badge s-" + status.replace(" ", "-"), title: w.why || null, text: capital(status)})));
  }));

  const more = $("wtmore");
  more.hidden = rows.length <= WT_ROWS;
  if (more.hidden) return;
  fill(more,
    el("button", {type: "button", class: "pill small", text: state.wtAll ? "Show fewer" : "Show all " + rows.length,
      onclick: () => {
        state.wtAll = !state.wtAll;
        renderWorktrees();
        if (!state.wtAll) $("wtblock").scrollIntoView({block: "start"});
      }}),
    state.wtAll && rows.length > WT_MAX ? el("span", {class: "beyond", text: (rows.length - WT_MAX) + " more in tarn worktrees."}) : null);
}

function showError(message) {
  fill($("error"),
    el("h2", {text: "Tarn Room couldn't read this Mac."}),
    el("p", {text: message}),
    el("button", {type: "button", class: "pill", text: "Try again", onclick: () => location.reload()}));
  $("error").hidden = false;
}

// Called when the Agents tab is shown again: the tank cannot measure its
// height while hidden.
export function shown() {
  remeasureTank();
  if (state.mode === "first") renderFirst();
  else if (state.mode === "ready") renderTank();
}

async function boot() {
  let reply;
  try {
    reply = await api("/api/report");
  } catch (e) {
    return showError(e.message);
  }
  ingest(reply);
  render();
  const hash = location.hash;
  if (hash === "#setup" || hash === "#plan") {
    setTimeout(() => {
      const target = $(hash.slice(1));
      if (target && target.offsetParent) target.scrollIntoView({block: "start"});
    }, 80);
  }
  if (state.scanning) poll();
}

export function start() {
  // For the page's tests and the app's: the state and a few entry points.
  window.tarn = Object.assign(window.tarn || {}, {state, api, openSheet, render});

  wireSheet();
  reloadedToast();
  $("rescan").addEventListener("click", rescan);
  $("freebtn").addEventListener("click", () => openSheet("auto"));
  $("customform").addEventListener("submit", (e) => {
    e.preventDefault();
    const gb = parseFloat($("customgb").value);
    if (gb > 0) {
      state.customOpen = false;
      setFloor(gb);
    }
  });
  // Fitting the header changes its size, which Chromium reports as a loop
  // when done inside the observer's own callback: it waits for the frame.
  let headerFrame = 0;
  new ResizeObserver(([entry]) => {
    cancelAnimationFrame(headerFrame);
    headerFrame = requestAnimationFrame(() => {
      fitHeader();
      document.documentElement.style.setProperty("--head", Math.ceil(entry.target.getBoundingClientRect().height) + "px");
    });
  }).observe(document.querySelector(".top"));
  let resizeTimer = 0;
  addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      remeasureTank();
      if (state.mode !== "loading") renderTank();
    }, 150);
  });
  setInterval(() => {
    if (state.report && !state.scanning && !state.freeing) renderHeader();
  }, 30000);
  boot();
}
