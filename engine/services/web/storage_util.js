// Constants, small functions and the line icons of the storage tabs.

import {el, fmt, svg} from "./base.js";
import {current, state} from "./agents.js";
import {inkFor} from "./tank.js";
import {S} from "./storage_frame.js";

export const TABS = ["overview", "large", "system", "apps", "agents"];
export const AGENT_ANCHORS = ["free", "setup", "plan"];
const DAY = 86400000;
export const HALF_YEAR = 182;
export const CATS = ["apps", "documents", "media", "mail", "icloud", "developer", "system", "other"];
export const KIND = {
  video: ["Video", "Videos"],
  image: ["Image", "Images"],
  audio: ["Audio", "Audio"],
  archive: ["Archive", "Archives"],
  "disk-image": ["Disk image", "Disk images"],
  installer: ["Installer", "Installers"],
  vm: ["Virtual machine", "Virtual machines"],
  model: ["AI model", "AI models"],
  database: ["Database", "Databases"],
  document: ["Document", "Documents"],
  other: ["Other", "Other"],
};
export const THUMBS = ["video", "image", "document", "audio"];
export const CAN = {
  share: ["Shareable", "Identical copies can be stored once. Nothing is deleted."],
  leftover: ["Safe", "What made it is gone. There is nothing to get back."],
  redownload: ["Comes back", "It downloads again if it is ever needed."],
  rebuild: ["Rebuilds", "Removing it costs build time, never work."],
  yours: ["Yours", "It can't be rebuilt, so Tarn Room only shows it."],
};

// Line icons on a 24 by 24 grid, stroked, never filled.
const ICONS = {
  video: [["rect", {x: 3, y: 6, width: 13, height: 12, rx: 2}], ["path", {d: "M16 10.5l5-3v9l-5-3"}]],
  image: [["rect", {x: 3, y: 4, width: 18, height: 16, rx: 2}], ["circle", {cx: 8.5, cy: 9.5, r: 1.5}],
    ["path", {d: "M21 15l-5-5L5 20"}]],
  audio: [["path", {d: "M9 18V5l12-2v13"}], ["circle", {cx: 6, cy: 18, r: 3}], ["circle", {cx: 18, cy: 16, r: 3}]],
  archive: [["rect", {x: 3, y: 4, width: 18, height: 4, rx: 1}], ["path", {d: "M5 8v11a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8M10 12h4"}]],
  "disk-image": [["circle", {cx: 12, cy: 12, r: 9}], ["circle", {cx: 12, cy: 12, r: 2.5}]],
  installer: [["path", {d: "M12 3v12M7 10l5 5 5-5M5 21h14"}]],
  vm: [["rect", {x: 2, y: 4, width: 20, height: 13, rx: 2}], ["path", {d: "M8 21h8M12 17v4M7 8.5l3 2-3 2"}]],
  model: [["rect", {x: 6, y: 6, width: 12, height: 12, rx: 2}],
    ["path", {d: "M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4"}]],
  database: [["ellipse", {cx: 12, cy: 5, rx: 8, ry: 3}],
    ["path", {d: "M4 5v14c0 1.7 3.6 3 8 3s8-1.3 8-3V5M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3"}]],
  document: [["path", {d: "M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8zM14 3v5h5M9 13h6M9 17h6"}]],
  other: [["path", {d: "M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8zM14 3v5h5"}]],
  app: [["rect", {x: 3, y: 3, width: 18, height: 18, rx: 5}], ["path", {d: "M8 16l4-9 4 9M9.5 13h5"}]],
  leftover: [["path", {d: "M3 7l9-4 9 4-9 4zM3 7v10l9 4 9-4V7M12 11v10"}]],
  folder: [["path", {d: "M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"}]],
  eye: [["path", {d: "M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"}], ["circle", {cx: 12, cy: 12, r: 3}]],
  trash: [["path", {d: "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6"}]],
  search: [["circle", {cx: 11, cy: 11, r: 7}], ["path", {d: "M20 20l-4-4"}]],
  lock: [["rect", {x: 5, y: 11, width: 14, height: 10, rx: 2}], ["path", {d: "M8 11V7a4 4 0 0 1 8 0v4"}]],
  info: [["circle", {cx: 12, cy: 12, r: 9}], ["path", {d: "M12 11v5M12 8h.01"}]],
  list: [["path", {d: "M8 6h13M8 12h13M8 18h13M3 6h.01M3 12h.01M3 18h.01"}]],
  grid: [["rect", {x: 3, y: 3, width: 7, height: 7, rx: 1.5}], ["rect", {x: 14, y: 3, width: 7, height: 7, rx: 1.5}],
    ["rect", {x: 3, y: 14, width: 7, height: 7, rx: 1.5}], ["rect", {x: 14, y: 14, width: 7, height: 7, rx: 1.5}]],
  chev: [["path", {d: "M9 6l6 6-6 6"}]],
  drive: [["path", {d: "M5.5 5h13l3.5 8v5a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2v-5zM2 13h20M6 16.5h.01M10 16.5h.01"}]],
  sparkle: [["path", {d: "M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9zM19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 18l2.2-.8z"}]],
};
const ICON_STROKE = {fill: "none", stroke: "currentColor", "stroke-width": 2, "stroke-linecap": "round", "stroke-linejoin": "round"};

// Each icon is drawn once; lists of many rows get copies of it.
const iconCache = new Map();

export function icon(name, cls) {
  const key = ICONS[name] ? name : "other";
  let drawn = iconCache.get(key);
  if (!drawn) {
    drawn = svg(ICONS[key].map(([tag, attrs]) => [tag, Object.assign({}, ICON_STROKE, attrs)]), {class: "ico"});
    iconCache.set(key, drawn);
  }
  const copy = drawn.cloneNode(true);
  if (cls) copy.setAttribute("class", "ico " + cls);
  return copy;
}

// A round icon button; its label is its accessible name and tooltip.
export function ib(name, label, onclick, attrs) {
  return el("button", Object.assign({type: "button", class: "ib", "aria-label": label, title: label, onclick}, attrs),
    icon(name));
}

// A date, or null for a missing, unparsable or zero time (the engine writes
// year 1 for "no date").
function when(time) {
  if (!time) return null;
  const at = new Date(time);
  const ms = at.getTime();
  if (!Number.isFinite(ms) || ms < Date.UTC(1971, 0, 1)) return null;
  return at;
}

export const days = (date) => (Date.now() - date.getTime()) / DAY;

export function agoWords(n) {
  if (n < 1) return "today";
  if (n < 2) return "yesterday";
  if (n < 45) return Math.round(n) + " days ago";
  if (n < 365) {
    const m = Math.round(n / 30.44);
    return m === 1 ? "a month ago" : m + " months ago";
  }
  const y = Math.floor(n / 365);
  return y === 1 ? "a year ago" : y + " years ago";
}

export function forWords(n) {
  if (n < 365) {
    const m = Math.max(1, Math.round(n / 30.44));
    return m === 1 ? "a month" : m + " months";
  }
  const y = Math.floor(n / 365);
  return y === 1 ? "a year" : y + " years";
}

// The user's home folder as the shown result tells it: the scan lists
// folders one to three levels below the home, and one a level down always
// outweighs (or ties and sorts before) everything inside it, so the
// shallowest listed folder lies right in the home. A list that does not
// hold together that way tells nothing, and neither does the root folder.
function homeOf(folders) {
  const paths = folders.map((f) => String((f && f.path) || ""));
  const depth = (p) => p.split("/").length - 1;
  const top = paths.reduce((a, b) => (depth(b) < depth(a) ? b : a), paths[0] || "");
  const home = top.slice(0, top.lastIndexOf("/"));
  if (!home.startsWith("/")) return "";
  const below = (p) => p.startsWith(home + "/") && depth(p) - depth(home) <= 3;
  return paths.every(below) ? home : "";
}

let learned = {folders: null, home: ""};
function userHome() {
  const folders = S.storage ? S.storage.folders : null;
  if (folders !== learned.folders) learned = {folders, home: folders ? homeOf(folders) : ""};
  return learned.home;
}

// The user's own home becomes "~" wherever it is (root's /root, a home on
// another disk), and so does any /Users/<name> or /home/<name>;
// /Users/Shared is nobody's home and stays as it is.
const HOME = /^\/(?:Users|home)\/([^/]+)(?=\/|$)/;
export function tilde(path) {
  const p = String(path || "");
  const home = userHome();
  if (home && (p === home || p.startsWith(home + "/"))) return "~" + p.slice(home.length);
  const m = HOME.exec(p);
  return m && m[1] !== "Shared" ? "~" + p.slice(m[0].length) : p;
}

export function dirOf(path) {
  const t = tilde(path);
  const i = t.lastIndexOf("/");
  return i > 0 ? t.slice(0, i) : t;
}

// US separators whatever the browser's language. Grouped by hand: the
// browser's number formatter loads its locale data on first use, which
// held the first paint of the page back by tens of milliseconds.
export function count(n) {
  const whole = Math.round(Number(n) || 0);
  const digits = String(Math.abs(whole)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return whole < 0 ? "-" + digits : digits;
}

export function pct(part, whole) {
  if (!(whole > 0)) return "0%";
  const p = 100 * part / whole;
  return p > 0 && p < 1 ? "<1%" : Math.round(p) + "%";
}

export const sum = (list, of = (x) => x.bytes) => list.reduce((total, x) => total + (Number(of(x)) || 0), 0);

export const thumbURL = (path, size) => "/api/files/thumb?size=" + size + "&path=" + encodeURIComponent(path);

// What emptying the Trash gives back: the part not shared with clones.
export function frees(file) {
  const bytes = Number(file.bytes) || 0;
  return typeof file.private === "number" && file.private >= 0 ? Math.min(file.private, bytes) : bytes;
}
export const shared = (file) => frees(file) < 0.9 * (Number(file.bytes) || 0);
export const freesNote = (file) => (frees(file) < 50e6 ? "shared with a copy" : "frees " + fmt(frees(file)));

export function fileAgeDays(file) {
  const at = when(file.last_used) || when(file.modified);
  return at ? days(at) : 0;
}

// {text, old}: the age line of a large file; text is "" without any date.
export function fileAge(file) {
  const used = when(file.last_used);
  if (used) {
    const n = days(used);
    return n >= HALF_YEAR ? {text: "Not opened in " + forWords(n), old: true} : {text: "Opened " + agoWords(n), old: false};
  }
  const modified = when(file.modified);
  if (modified) {
    const n = days(modified);
    return {text: "Modified " + agoWords(n), old: n >= HALF_YEAR};
  }
  return {text: "", old: false};
}

export function appUnused(app) {
  const used = when(app.last_used);
  return !app.running && !!used && days(used) >= HALF_YEAR;
}

// Sets the text colour that reads best on the element's own background.
export function inkOn(node) {
  const rgb = (getComputedStyle(node).backgroundColor.match(/[\d.]+/g) || []).slice(0, 3).map(Number);
  if (rgb.length === 3) node.style.color = inkFor(rgb);
}

export function words(list) {
  if (list.length < 2) return list.join("");
  return list.slice(0, -1).join(", ") + " and " + list[list.length - 1];
}

export const floorBytes = () => (state.floorGB || 60) * 1e9;
export const freeNow = () => S.freeNow || (S.storage && S.storage.free) || current();
export const capacityNow = () => S.capacity || (S.storage && S.storage.capacity) || state.capacity || 0;

// A tab's heading with an optional figure beside it.
export function vhead(title, figure) {
  return el("div", {class: "vhead"}, el("h1", {text: title}), figure || null);
}

export function stat(value, label) {
  return el("p", {class: "stat"}, el("b", {text: value}), " ", el("span", {text: label}));
}

// An info or warning line with its icon and tooltip.
export function note(kind, title, ...kids) {
  return el("div", {class: "note " + kind, title}, icon(kind === "caution" ? "lock" : "info"), el("p", null, ...kids));
}
