// The System Data tab: what macOS counts as System Data, part by part: the
// measured items, macOS's own volumes, what no app may look at, local
// snapshots and the volumes of the disk.

import {$, clear, el, fmt} from "./base.js";
import {state} from "./agents.js";
import {openSheet} from "./sheet.js";
import {CAN, days, ib, note, stat, sum, tilde, vhead} from "./storage_util.js";
import {go, list, S, scanState} from "./storage_frame.js";
import {reveal} from "./files.js";

const SNAP_CHIPS = 8;
const OWNERS = {claude: "Claude Code", codex: "Codex", cursor: "Cursor", conductor: "Conductor", git: "You",
  xcode: "Xcode", apple: "macOS", macos: "macOS"};

const ownerName = (owner) => OWNERS[owner] || String(owner);
const canOf = (kind) => (CAN[kind] ? kind : "yours");

// A segment's share of the bar, rounded down so the shares never add up to
// more than the whole.
const grow = (bytes, total) => (Math.floor(100000 * bytes / total) / 100).toFixed(2);

export function renderSystem() {
  const view = clear($("view-system"));
  const storage = S.storage;
  view.append(vhead("System Data", storage ? stat(fmt(storage.system.total), "Total") : null));
  if (scanState(view, "System Data")) return;
  const system = storage.system;
  if (system.note) view.append(note("info", null, String(system.note)));

  const bySize = (a, b) => (Number(b.bytes) || 0) - (Number(a.bytes) || 0);
  const items = system.items.filter((it) => Number(it.bytes) > 0).sort(bySize);
  const measured = sum(items);
  const volumes = system.volumes.filter((v) => v.role !== "Data" && Number(v.bytes) > 0).sort(bySize);
  const macos = sum(volumes);
  const unexplained = Math.max(0, Number(system.unexplained) || 0);
  const total = Math.max(Number(system.total) || 0, measured + macos + unexplained) || 1;

  const parts = items.map((it) => ({
    seg: {cls: "sseg item", title: String(it.label || "") + " · " + fmt(it.bytes)},
    bytes: Number(it.bytes),
    row: itemRow(it),
  }));
  if (macos > 0) {
    parts.push({
      seg: {cls: "sseg macos", title: "macOS volumes · " + fmt(macos)},
      bytes: macos,
      row: partRow("macOS itself", "Needed", "needed", macos,
        volumes.map((v) => String(v.name || "") + " " + fmt(v.bytes)).join(", ") +
        ". The volumes macOS starts up and runs from. Virtual memory shrinks after a restart."),
    });
  }
  if (unexplained > 0) {
    parts.push({
      seg: {cls: "sseg hatch", title: "Out of reach · " + fmt(unexplained)},
      bytes: unexplained,
      row: partRow("Out of reach", "macOS only", "reach", unexplained,
        "System services' own data, other accounts on this Mac, and space APFS sets aside. No app may look at it. " +
        "Restarting, and letting a pending macOS update finish, often brings it down."),
    });
  }

  const bar = el("div", {class: "sbar", role: "img", "aria-label": fmt(measured) + " measured, " + fmt(unexplained) + " out of reach"});
  const rows = el("div", {class: "card slist"});
  const highlight = (on) => {
    bar.classList.toggle("hl", !!on);
    rows.classList.toggle("hl", !!on);
    for (const p of parts) {
      p.segNode.classList.toggle("on", p === on);
      p.row.classList.toggle("on", p === on);
    }
  };
  for (const part of parts) {
    part.segNode = el("div", {class: part.seg.cls, title: part.seg.title, style: "flex-grow:" + grow(part.bytes, total),
      onmouseenter: () => highlight(part), onmouseleave: () => highlight(null)});
    part.row.addEventListener("mouseenter", () => highlight(part));
    part.row.addEventListener("mouseleave", () => highlight(null));
    bar.append(part.segNode);
    rows.append(part.row);
  }
  const keyItem = (cls, text) => el("span", {class: "kitem"}, el("span", {class: "swatch " + cls}), text);
  view.append(
    el("section", {class: "ssec"},
      el("div", {class: "shead"}, el("h2", {text: "What's inside"}),
        items.length || volumes.length
          ? el("p", {class: "explained"}, el("b", {text: fmt(measured + macos)}), " explained")
          : el("p", {class: "explained", text: "Nothing measurable"})),
      el("div", {class: "card sbarcard"}, bar,
        el("div", {class: "skey"}, keyItem("item", "Measured"),
          macos > 0 ? keyItem("macos", "macOS itself") : null,
          unexplained > 0 ? keyItem("hatch", "Out of reach") : null)),
      parts.length ? rows : null),
    el("div", {class: "pair ssec"}, snapshotsCard(system.snapshots), system.volumes.length ? volumesCard(system.volumes) : null));
}

// A System Data item: its label and owner, a link to the Agents tab's plan
// when an agent source holds it, its tag, its size and Show in Finder.
function itemRow(it) {
  const kind = canOf(it.kind);
  const inAgents = kind !== "yours" && !!state.report && list(state.report.sources).some((s) => s.id === it.id);
  const shown = Number(it.shown) || 0;
  const tip = (it.note ? String(it.note) : CAN[kind][1]) + (it.path ? "\n" + tilde(it.path) : "");
  return el("div", {class: "srow", title: tip},
    el("span", {class: "sname"},
      el("b", {text: String(it.label || "")}),
      it.owner ? el("span", {class: "owner", text: ownerName(it.owner)}) : null,
      inAgents ? el("a", {class: "tolink", href: "#plan", text: "Free in Agents"}) : null),
    el("span", {class: "badge k-" + kind, text: CAN[kind][0]}),
    el("span", {class: "ssize"}, el("b", {text: fmt(it.bytes)}),
      shown > (Number(it.bytes) || 0) ? el("small", {text: "shows " + fmt(shown)}) : null),
    it.path ? ib("folder", "Show in Finder", () => reveal(String(it.path))) : el("span", {class: "ib none"}));
}

function partRow(label, tag, cls, bytes, tip) {
  return el("div", {class: "srow", title: tip},
    el("span", {class: "sname"}, el("b", {text: label})),
    el("span", {class: "badge " + cls, text: tag}),
    el("span", {class: "ssize"}, el("b", {text: fmt(bytes)})),
    el("span", {class: "ib none"}));
}

function snapshotsCard(snapshots) {
  const n = snapshots.length;
  const plan = state.report ? list(state.report.plan) : [];
  const ready = plan.some((it) => it.id === "snapshots");
  return el("div", {class: "card scard"},
    el("h3", {title: "Local snapshots hold deleted files until they expire, usually within a day. Your Time Machine drive isn't touched."},
      "Snapshots ", n ? el("b", {text: String(n)}) : el("span", {class: "muted", text: "None"})),
    n ? el("div", {class: "chips"}, snapshots.slice(0, SNAP_CHIPS).map((s) => el("span", {class: "chip", text: snapDate(s.at)})))
      : el("p", {class: "muted", text: "Nothing held right now."}),
    n ? el("button", {type: "button", class: "pill small", text: "Release now", disabled: !ready,
      title: ready ? null : "Tarn Room is still measuring", onclick: () => {
        go("agents");
        openSheet("snapshots");
      }}) : null);
}

function snapDate(time) {
  const at = new Date(time);
  if (!time || !Number.isFinite(at.getTime())) return String(time || "");
  const clock = at.toLocaleTimeString(undefined, {hour: "numeric", minute: "2-digit"});
  const n = days(at);
  if (n < 1 && at.getDate() === new Date().getDate()) return "Today " + clock;
  if (n < 2) return "Yesterday " + clock;
  return at.toLocaleDateString(undefined, {month: "short", day: "numeric"}) + " " + clock;
}

function volumesCard(volumes) {
  const sorted = volumes.slice().sort((a, b) => (Number(b.bytes) || 0) - (Number(a.bytes) || 0));
  const largest = Number(sorted[0].bytes) || 0;
  return el("div", {class: "card scard"},
    el("h3", {title: "macOS splits the disk into volumes that share its space. Your files live in Data.", text: "Volumes"}),
    el("div", {class: "vols"}, sorted.map((v) => {
      const name = String(v.name || "");
      const role = String(v.role || "");
      const width = Math.max(1, largest > 0 ? 100 * (Number(v.bytes) || 0) / largest : 0);
      return el("div", {class: "vrow", title: v.note ? String(v.note) : null},
        el("span", {class: "vname"}, el("b", {text: name}),
          role && role.toLowerCase() !== name.toLowerCase() ? el("span", {class: "badge", text: role}) : null),
        el("span", {class: "vsize", text: fmt(v.bytes)}),
        el("span", {class: "fbar"}, el("span", {style: "width:" + width.toFixed(1) + "%"})));
    })));
}
