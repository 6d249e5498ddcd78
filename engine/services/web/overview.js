// The Overview tab: free space against the floor as a water tank, the disk
// split into categories, four ways to get space back and the biggest
// folders of the home folder.

import {$, clear, el, fill, fmt, fmtFloor, plural} from "./base.js";
import {autoBytes, floorPhrase, state} from "./agents.js";
import {openSheet} from "./sheet.js";
import {appUnused, capacityNow, CATS, count, fileAgeDays, floorBytes, freeNow, frees, HALF_YEAR, ib, icon, inkOn,
  note, pct, sum, TABS, tilde, words} from "./storage_util.js";
import {go, S, scanState} from "./storage_frame.js";
import {reveal} from "./files.js";

const SVG = "http://www.w3.org/2000/svg";
const FOLDER_ROOTS = 12;
const BAR_LABEL_PX = 84;
const TIP_EDGE_PX = 80;

// An SVG element with attributes and children.
function sv(tag, attrs, ...kids) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs || {})) node.setAttribute(name, value);
  node.append(...kids);
  return node;
}

export function renderOverview() {
  const view = clear($("view-overview"));
  const storage = S.storage;
  if (storage && !storage.full_disk_access) view.append(fdaNote());
  view.append(hero());
  if (scanState(view, "The overview and every tab")) return;
  if (storage.partial) {
    view.append(note("info", "This scan ran out of time before it finished.",
      el("b", {text: "Sizes are minimums."}), " The scan ran out of time."));
  }
  view.append(diskSection(), clearSection());
  if (storage.folders.length) view.append(foldersSection());
  fitDiskBar();
}

function fdaNote() {
  return note("caution", "System Settings › Privacy & Security › Full Disk Access",
    el("b", {text: "Mail, Messages and app data"}), " aren't counted yet. ",
    el("a", {class: "allow", href: "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
      text: "Allow access"}));
}

function hero() {
  const free = freeNow();
  const capacity = capacityNow();
  const phrase = floorPhrase(free);
  const gb = free >= 1e9;
  const purgeable = S.storage ? Number(S.storage.purgeable) || 0 : 0;
  const pill = (label, bytes, title) => el("span", {class: "opill", title: title || null},
    el("span", {text: label}), " ", el("b", {text: fmt(bytes)}));
  return el("section", {class: "ohero"},
    heroTank(free, capacity, phrase.over),
    el("div", {class: "oinfo"},
      el("div", {class: "freeline"},
        el("span", {class: "freenum", text: gb ? (free / 1e9).toFixed(1) : String(Math.round(free / 1e6))}),
        el("span", {class: "freeunit", text: (gb ? "GB" : "MB") + " free"})),
      el("p", {class: "status"},
        el("b", {class: phrase.over ? "warn" : null, text: fmt(phrase.amount)}), phrase.text.replace(/\.$/, "")),
      el("div", {class: "opills"},
        pill("Disk", capacity),
        pill("In use", Math.max(0, capacity - free)),
        purgeable > 0 ? pill("Purgeable", purgeable, "Space macOS frees on its own when it needs room") : null)));
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The tank on a 136 by 160 canvas: deep enough for three floors, half
// again the free space, and 30 GB.
function heroTank(free, capacity, over) {
  const floor = floorBytes();
  const depth = Math.max(3 * floor, 1.5 * free, 30e9);
  const level = capacity > 0 ? clamp((depth - free) / depth, 0.06, 0.94) : 0.5;
  const line = clamp((depth - floor) / depth, 0.08, 0.92);
  const water = 4 + 148 * (1 - level);
  const floorY = 4 + 148 * (1 - line);
  const wave = (y, amplitude) => "M-64 " + y.toFixed(2) + ("q16 " + -amplitude + " 32 0t32 0").repeat(5) + "V170H-64Z";
  const surface = (y, amplitude) => "M-64 " + y.toFixed(2) + ("q16 " + -amplitude + " 32 0t32 0").repeat(5);
  const body = {x: 4, y: 4, width: 128, height: 148, rx: 32};
  return sv("svg", {class: "otank" + (over ? " low" : ""), viewBox: "0 0 136 160", role: "img",
    "aria-label": fmt(free) + " free. " + (over ? "Over" : "Room before") + " your " + fmtFloor(state.floorGB) + " floor."},
  sv("defs", null, sv("clipPath", {id: "otank-body"}, sv("rect", body))),
  sv("rect", Object.assign({}, body, {y: 10, class: "shadow"})),
  sv("rect", Object.assign({}, body, {class: "body"})),
  sv("g", {"clip-path": "url(#otank-body)"},
    sv("path", {class: "ow back", d: wave(water - 6, 5)}),
    sv("path", {class: "ow front", d: wave(water, 6)}),
    sv("path", {class: "ow line", d: surface(water, 6)})),
  sv("path", {class: "floor", d: "M23.5 " + floorY.toFixed(2) + "H112.5"}),
  sv("rect", Object.assign({}, body, {class: "rim"})));
}

function diskParts() {
  const storage = S.storage;
  const capacity = capacityNow();
  const free = freeNow();
  const order = (id) => (CATS.includes(id) ? CATS.indexOf(id) : CATS.length);
  const cats = storage.categories.map((c, i) => ({c, i}))
    .sort((a, b) => order(a.c.id) - order(b.c.id) || a.i - b.i)
    .map(({c}) => c)
    .filter((c) => Number(c.bytes) >= 10e6);
  const parts = cats.map((c) => ({label: c.label || c.id || "", bytes: Number(c.bytes), note: c.note || "",
    tab: TABS.includes(c.tab) ? c.tab : "", cls: "cat c-" + (CATS.includes(c.id) ? c.id : "other")}));
  if (capacity > 0) {
    const gap = capacity - free - sum(parts);
    if (gap > 0.015 * capacity) {
      parts.push({label: "Not measured", bytes: gap, cls: "hatch", tab: "",
        note: "In use, but in places macOS keeps from apps, so no category could claim it."});
    }
  }
  parts.push({label: "Free", bytes: free, cls: "free", note: "", tab: ""});
  return parts;
}

function diskSection() {
  const parts = diskParts();
  const total = sum(parts);
  const capacity = capacityNow();
  const free = freeNow();
  const floor = floorBytes();
  const tip = el("div", {class: "dtip", hidden: true});
  const bar = el("div", {class: "dbar", role: "img",
    "aria-label": parts.map((p) => p.label + " " + fmt(p.bytes)).join(", ")});
  const legend = el("div", {class: "dlegend"});
  const wrap = el("div", {class: "dwrap"}, tip, bar);

  const highlight = (part, segment) => {
    bar.classList.toggle("hl", !!part);
    legend.classList.toggle("hl", !!part);
    for (const p of parts) {
      p.seg.classList.toggle("on", p === part);
      p.row.classList.toggle("on", p === part);
    }
    tip.hidden = !segment;
    if (!segment) return;
    fill(tip, el("b", {text: part.label}), "  " + fmt(part.bytes) + " · " + pct(part.bytes, capacity > 0 ? capacity : total));
    const width = bar.clientWidth;
    const middle = segment.offsetLeft + segment.offsetWidth / 2;
    tip.style.left = clamp(middle, Math.min(TIP_EDGE_PX, width / 2), Math.max(width - TIP_EDGE_PX, width / 2)) + "px";
  };

  for (const part of parts) {
    const open = part.tab ? () => go(part.tab) : null;
    part.seg = el("div", {class: "dseg " + part.cls + (part.tab ? " link" : ""),
      style: "flex-grow:" + (total > 0 ? (1000 * part.bytes / total).toFixed(2) : "0"),
      onmouseenter: (e) => highlight(part, e.currentTarget), onmouseleave: () => highlight(null), onclick: open},
    el("span", {class: "slabel", text: part.label}), el("span", {class: "ssize", text: fmt(part.bytes)}));
    part.row = el(part.tab ? "a" : "div", {class: "lrow", href: part.tab ? "#" + part.tab : null, title: part.note || null,
      onmouseenter: () => highlight(part), onmouseleave: () => highlight(null)},
    el("span", {class: "swatch " + part.cls}), el("span", {class: "llabel", title: part.label, text: part.label}),
    el("span", {class: "lvalue", text: fmt(part.bytes)}), part.tab ? icon("chev") : null);
    bar.append(part.seg);
    legend.append(part.row);
  }

  const at = clamp(total > 0 ? 1 - floor / total : 0, 0, 1) * 100;
  const over = free < floor;
  wrap.append(el("div", {class: "tick", style: "left:" + at.toFixed(2) + "%"}),
    el("span", {class: "ftag" + (over ? " low" : ""), style: "left:" + clamp(at, 6, 95).toFixed(2) + "%",
      title: over ? fmt(floor - free) + " over your floor" : null, text: fmtFloor(state.floorGB) + " floor"}));

  return el("section", {class: "osec"},
    el("h2", {title: "Every category is what it really takes on disk. Pick one to see inside it.", text: "What's on this Mac"}),
    el("div", {class: "card disk"}, wrap, legend));
}

// Labels show only on segments wide enough for them; category segments
// take the text colour that reads on their own colour.
export function fitDiskBar() {
  const bar = document.querySelector("#view-overview .dbar");
  if (!bar) return;
  for (const segment of bar.children) {
    segment.classList.toggle("roomy", segment.offsetWidth > BAR_LABEL_PX);
    if (segment.classList.contains("cat")) inkOn(segment);
  }
}

function clearCard(iconName, tone, value, title, small, tooltip, button) {
  return el("div", {class: "card ccard", title: tooltip || null},
    el("span", {class: "ctile t-" + tone}, icon(iconName)),
    el("b", {class: "cvalue" + (value > 0 ? "" : " zero"), text: fmt(value)}),
    el("h3", {text: title}),
    el("p", {class: "csmall", text: small}),
    button);
}

const pillButton = (text, onclick, primary) =>
  el("button", {type: "button", class: "pill small" + (primary ? " primary" : ""), text, onclick});

function oldFilesCard(files) {
  const old = files.filter((f) => fileAgeDays(f) >= HALF_YEAR);
  const byPlace = new Map();
  for (const f of old) if (f.where) byPlace.set(f.where, (byPlace.get(f.where) || 0) + frees(f));
  const places = [...byPlace].sort((a, b) => b[1] - a[1]).slice(0, 2).map(([where]) => where);
  const tooltip = old.length ? "Mostly in " + words(places) + ". Yours to keep or move to the Trash." : null;
  return clearCard("document", "sun", sum(old, frees), "Old large files",
    old.length ? plural(old.length, "file", "files") + " unopened 6+ months" : "All opened recently", tooltip,
    pillButton("Review", () => {
      S.large.age = old.length ? "6m" : "any";
      S.large.limit = 60;
      go("large");
    }));
}

function systemCard(system) {
  const snaps = system.snapshots.length;
  const clearable = sum(system.items.filter((it) => it.kind && it.kind !== "yours"));
  return clearCard("drive", "grape", clearable, "Clearable System Data",
    "of " + fmt(system.total) + (snaps ? " · " + plural(snaps, "snapshot", "snapshots") : ""),
    "Caches, logs and leftovers inside System Data." + (snaps ? " Time Machine snapshots are holding more." : ""),
    pillButton("Open", () => go("system")));
}

function appsCard(apps, leftovers) {
  const own = apps.filter((a) => !a.system);
  const unused = own.filter(appUnused);
  const left = sum(leftovers);
  const never = own.filter((a) => !a.running && !when(a.last_used)).length;
  let small = "None unused";
  if (unused.length) small = plural(unused.length, "app", "apps") + (left > 0 ? " + leftovers" : "");
  else if (left > 0) small = "Leftovers only";
  const tooltip = [left > 0 ? fmt(left) + " left behind by deleted apps." : "",
    never ? plural(never, "more has", "more have") + " no record of being opened." : ""].filter(Boolean).join(" ");
  return clearCard("grid", "sky", sum(unused, (a) => (Number(a.bytes) || 0) + (Number(a.support) || 0)) + left,
    "Unused apps", small, tooltip, pillButton("Review", () => go("apps")));
}

function agentsCard() {
  const report = state.report;
  const value = report ? autoBytes() : 0;
  const small = !report ? "Measuring" : value > 0 ? "No work lost" : "Nothing to free";
  const button = value > 0
    ? pillButton("Free " + fmt(value), () => {
      go("agents");
      openSheet("auto");
    }, true)
    : pillButton("Open", () => go("agents"));
  return clearCard("sparkle", "kelp", value, "Agent caches", small,
    "Tarn Room frees this with each tool's own cleanup. Nothing uncommitted or unpushed.", button);
}

function clearSection() {
  const storage = S.storage;
  return el("section", {class: "osec"},
    el("h2", {title: "Tarn Room never moves your files on its own. Agent caches it frees for you; everything else waits for you.",
      text: "Get space back"}),
    el("div", {class: "ccards"},
      oldFilesCard(storage.large_files),
      systemCard(storage.system),
      appsCard(storage.apps, storage.leftovers),
      agentsCard()));
}

// The listed folders as a tree: a folder's parent is the listed folder with
// the longest path above it.
function folderTree(folders) {
  const sorted = folders.slice().sort((a, b) => (Number(b.bytes) || 0) - (Number(a.bytes) || 0));
  const byPath = new Map();
  for (const f of sorted) if (!byPath.has(f.path)) byPath.set(f.path, f);
  const children = new Map();
  const roots = [];
  for (const f of sorted) {
    const path = String(f.path || "");
    let parent = null;
    for (let up = path, cut = up.lastIndexOf("/"); cut > 0; cut = up.lastIndexOf("/")) {
      up = up.slice(0, cut);
      if (byPath.has(up)) {
        parent = up;
        break;
      }
    }
    if (parent === null) roots.push(f);
    else {
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(f);
    }
  }
  return {roots, children};
}

function foldersSection() {
  const {roots, children} = folderTree(S.storage.folders);
  const shownRoots = roots.slice(0, FOLDER_ROOTS);
  const biggest = Number(shownRoots[0] && shownRoots[0].bytes) || 0;
  const tree = el("ul", {class: "ftree"});

  const row = (folder, level, parentPath) => {
    const path = String(folder.path || "");
    const kids = children.get(path) || [];
    const open = kids.length > 0 && S.folderOpen.has(path);
    const name = parentPath === null ? tilde(path) : path.slice(parentPath.length + 1);
    const files = Number(folder.files) || 0;
    const width = Math.max(1, biggest > 0 ? 100 * (Number(folder.bytes) || 0) / biggest : 0);
    const toggle = kids.length
      ? el("button", {type: "button", class: "disc", "aria-expanded": String(open),
        "aria-label": (open ? "Hide" : "Show") + " what's inside " + name, "data-path": path,
        onclick: () => {
          if (S.folderOpen.has(path)) S.folderOpen.delete(path);
          else S.folderOpen.add(path);
          draw();
          const again = [...tree.querySelectorAll("button.disc")].find((b) => b.dataset.path === path);
          if (again) again.focus();
        }}, icon("chev"))
      : el("span", {class: "disc none"});
    const out = [el("li", {class: "frow", style: "--level:" + level},
      toggle,
      el("span", {class: "fname"}, el("span", {class: "fpath", title: path, text: name}),
        el("small", {text: files === 1 ? "1 file" : count(files) + " files"})),
      el("span", {class: "fbar"}, el("span", {style: "width:" + width.toFixed(1) + "%"})),
      el("span", {class: "fsize", text: fmt(folder.bytes)}),
      ib("folder", "Show in Finder", () => reveal(path)))];
    if (open) for (const kid of kids) out.push(...row(kid, level + 1, path));
    return out;
  };
  const draw = () => fill(tree, ...shownRoots.map((f) => row(f, 0, null)));
  draw();

  return el("section", {class: "osec"},
    el("h2", {title: "Where your own files add up. Open one to see what's inside.", text: "Biggest folders"}),
    el("div", {class: "card"}, tree));
}
