// Page-wide facilities: element building, number formats, requests, contact
// with the server, the toast.

import {renderHeader} from "./agents.js";

const TOKEN = "{{TOKEN}}";
export const REDUCED = matchMedia("(prefers-reduced-motion: reduce)").matches;

export const $ = (id) => document.getElementById(id);

// The bidirectional controls that embed, override or isolate (and the
// invisible direction marks): in a name they would let "\u202Egpj.exe.zip"
// read as "piz.exe.jpg". The page shows each as a visible mark instead.
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export function plainText(text) {
  return String(text).replace(BIDI_CONTROLS, (c) => "[U+" + c.charCodeAt(0).toString(16).toUpperCase() + "]");
}

// Appends children: nodes, texts (always as text, never parsed as markup,
// with bidi controls made visible) and nested lists; null and false are
// skipped.
function append(node, kids) {
  for (const kid of kids) {
    if (kid == null || kid === false) continue;
    if (Array.isArray(kid)) append(node, kid);
    else node.append(typeof kid === "object" ? kid : plainText(kid));
  }
  return node;
}

// Attributes a person reads; the others (paths kept for lookups, styles)
// stay as they are.
const READ_ATTRS = new Set(["title", "aria-label", "placeholder"]);

function setAttrs(node, attrs) {
  if (!attrs) return;
  for (const [name, value] of Object.entries(attrs)) {
    if (value == null || value === false) continue;
    if (name === "class") node.setAttribute("class", value);
    else if (name === "text") node.textContent = plainText(value);
    else if (READ_ATTRS.has(name)) node.setAttribute(name, plainText(value));
    else if (name.startsWith("on")) {
      // Only listeners: an inline handler attribute would run its text.
      if (typeof value === "function") node.addEventListener(name.slice(2), value);
    } else node.setAttribute(name, value === true ? "" : value);
  }
}

export function el(tag, attrs, ...kids) {
  const node = document.createElement(tag);
  setAttrs(node, attrs);
  return append(node, kids);
}

// A name from the disk or a report inside a sentence or a row: isolated
// from the text around it, so a right-to-left name cannot reorder it.
export function nameEl(text, attrs, tag = "bdi") {
  return el(tag, Object.assign({dir: "auto"}, attrs), text == null ? "" : String(text));
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

// Replaces a node's children, skipping null and false as el does.
export function fill(node, ...kids) {
  return append(clear(node), kids);
}

const SVG_NS = "http://www.w3.org/2000/svg";

// svg([["path", {d: "..."}], ...], {class, viewBox}): a small inline drawing,
// hidden from assistive technology (the control around it carries the label).
export function svg(shapes, attrs) {
  const root = document.createElementNS(SVG_NS, "svg");
  setAttrs(root, Object.assign({viewBox: "0 0 24 24", "aria-hidden": "true", focusable: "false"}, attrs));
  for (const [tag, shapeAttrs] of shapes) {
    const shape = document.createElementNS(SVG_NS, tag);
    setAttrs(shape, shapeAttrs);
    root.append(shape);
  }
  return root;
}

const STROKE = {fill: "none", stroke: "currentColor", "stroke-width": "2.6", "stroke-linecap": "round", "stroke-linejoin": "round"};
export const checkIcon = () => svg([["path", Object.assign({d: "M5.5 12.5l4.2 4.2L18.5 7.8"}, STROKE)]], {class: "ico check"});
export const chevIcon = () => svg([["path", Object.assign({d: "M6.5 9.5l5.5 5.5 5.5-5.5"}, STROKE)]], {class: "ico chev"});
export const clockIcon = () => svg([
  ["circle", Object.assign({cx: "12", cy: "12", r: "8.5"}, STROKE, {"stroke-width": "2.2"})],
  ["path", Object.assign({d: "M12 7.5V12l3 2"}, STROKE, {"stroke-width": "2.2"})],
], {class: "ico clock"});

// Sizes in decimal units, as the terminal prints them.
export function fmt(bytes) {
  const b = Number(bytes) || 0;
  if (b >= 0.9995e9) return (b / 1e9).toFixed(1) + " GB";
  if (b >= 1e6) return Math.round(b / 1e6) + " MB";
  if (b > 0) return "<1 MB";
  return "0 GB";
}

// A floor in GB, one decimal at most: 60 → "60 GB", 55.55 → "55.6 GB".
// Rounds the decimal value (toFixed would round 55.55's binary value down).
export function fmtFloor(gb) {
  return String(Math.round(Number(gb) * 10) / 10) + " GB";
}

export function plural(n, one, many) {
  return n === 1 ? "1 " + one : n + " " + many;
}

// Times before 1971 are the engine's zero time, which stands for no date.
export function ago(time) {
  const at = Date.parse(time);
  if (!Number.isFinite(at) || at < Date.UTC(1971, 0, 1)) return "";
  const s = (Date.now() - at) / 1000;
  if (s < 45) return "just now";
  if (s < 3600) return Math.round(s / 60) + " min ago";
  if (s < 172800) return Math.round(s / 3600) + " h ago";
  return Math.round(s / 86400) + " days ago";
}

// Counts a node's number from the value it shows to `value` (cubic ease-out).
// One animation frame loop drives every running count.
const tweens = new Map();
let tweenFrame = 0;

export function tween(node, value, format, duration = 900) {
  const running = tweens.get(node);
  if (running && running.to === value) return;
  const from = running ? running.shown : node._tweenValue;
  node._tweenValue = value;
  if (REDUCED || from === undefined || !(Math.abs(value - from) >= 1)) {
    tweens.delete(node);
    node.textContent = format(value);
    return;
  }
  tweens.set(node, {from, to: value, shown: from, start: performance.now(), duration, format});
  if (!tweenFrame) tweenFrame = requestAnimationFrame(stepTweens);
}

// Forgets the node's count, so its next value shows at once.
export function stopTween(node) {
  tweens.delete(node);
  node._tweenValue = undefined;
}

function stepTweens(now) {
  tweenFrame = 0;
  for (const [node, t] of tweens) {
    const k = Math.min(1, Math.max(0, (now - t.start) / t.duration));
    t.shown = t.from + (t.to - t.from) * (1 - Math.pow(1 - k, 3));
    node.textContent = t.format(k < 1 ? t.shown : t.to);
    if (k === 1) tweens.delete(node);
  }
  if (tweens.size) tweenFrame = requestAnimationFrame(stepTweens);
}

// The toast takes texts and nodes, as el does, so a name in it stays
// isolated.
let toastTimer = 0;
export function toast(...kids) {
  const t = $("toast");
  fill(t, ...kids);
  t.classList.add("on");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.remove("on"), 5200);
}

// Contact with `tarn ui`. A request that gets no answer starts a watch that
// asks again, less and less often; after LOST_AFTER_MS without an answer the
// header says so. The first answer after that shows whether the same server
// is back (the page goes on where it was) or a new one took the port (its
// token and its scan numbers are new, so the page loads again).
const LOST_AFTER_MS = 3000;
const LOST_TEXT = "Tarn Room lost contact with tarn ui. Start it again with tarn ui in a terminal.";
const RELOADED_KEY = "tarn.reloaded";
const link = {missSince: 0, lost: false, watching: false, backoff: 0, checking: false};

export const lost = () => link.lost;
export const LOST_HEADER = "Lost contact with tarn ui";

// How long a poller waits before its next round: its own pace while the
// server answers, growing to a few seconds while it does not.
export function pollDelay(normal) {
  if (!link.missSince) return normal;
  return link.lost ? Math.min(5000, 1000 * 2 ** link.backoff) : normal;
}

function missed() {
  if (!link.missSince) link.missSince = Date.now();
  if (!link.lost && Date.now() - link.missSince >= LOST_AFTER_MS) {
    link.lost = true;
    renderHeader();
  }
  if (link.lost) link.backoff = Math.min(link.backoff + 1, 3);
  if (!link.watching) {
    link.watching = true;
    setTimeout(watchContact, 1000);
  }
}

async function watchContact() {
  try {
    await fetch("/api/scan", {cache: "no-store"});
  } catch (e) {
    missed();
    setTimeout(watchContact, pollDelay(1000));
    return;
  }
  link.watching = false;
  answered();
}

async function answered() {
  if (!link.missSince || link.checking) return;
  link.checking = true;
  // The page as the server serves it now carries the server's token.
  let same = true;
  try {
    const res = await fetch("/", {cache: "no-store"});
    same = !res.ok || (await res.text()).includes(TOKEN);
  } catch (e) {
    link.checking = false;
    return missed();
  }
  link.checking = false;
  if (!same) return reloadOnce("");
  link.missSince = 0;
  link.backoff = 0;
  if (link.lost) {
    link.lost = false;
    renderHeader();
  }
}

// Loads the page again for a restarted server, at most once in a minute, so
// a server that refuses every token cannot make the page reload in a loop.
// `why`, when given, shows as a toast once the page is back.
function reloadOnce(why) {
  let last = 0;
  try {
    last = Number(sessionStorage.getItem(RELOADED_KEY)) || 0;
    if (Date.now() - last < 60000) return false;
    sessionStorage.setItem(RELOADED_KEY, String(Date.now()));
    sessionStorage.setItem(RELOADED_KEY + ".why", why);
  } catch (e) {
    return false;
  }
  location.reload();
  return true;
}

// The toast a reload left behind.
export function reloadedToast() {
  try {
    const why = sessionStorage.getItem(RELOADED_KEY + ".why");
    sessionStorage.removeItem(RELOADED_KEY + ".why");
    if (why) toast(why);
  } catch (e) {
    // Without session storage there is nothing to tell.
  }
}

const TOKEN_REFUSED = "missing or wrong token";
const ACTION_LOST = "tarn ui was restarted, so Tarn Room loaded again. Your last action was not done; try it again.";

// GET without a body; POST of JSON with the token otherwise. A refusal
// rejects with the server's own message; no answer, or one that is not
// JSON, with the page's own words, never the browser's.
export async function api(path, body) {
  const init = body === undefined ? {} : {
    method: "POST",
    headers: {"Content-Type": "application/json", "X-Tarn-Token": TOKEN},
    body: JSON.stringify(body),
  };
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    missed();
    throw new Error(LOST_TEXT);
  }
  answered();
  if (!res.ok) {
    const text = (await res.text().catch(() => "")).trim();
    if (res.status === 403 && text === TOKEN_REFUSED && body !== undefined && reloadOnce(ACTION_LOST)) {
      // The page goes; nothing more is shown.
      return new Promise(() => {});
    }
    throw new Error(text || "tarn ui answered with status " + res.status + ".");
  }
  try {
    return await res.json();
  } catch (e) {
    throw new Error("tarn ui sent an answer Tarn Room could not read.");
  }
}

export function copyText(text, button) {
  if (button._copyLabel === undefined) button._copyLabel = button.textContent;
  const say = (words) => {
    button.textContent = words;
    clearTimeout(button._copyTimer);
    button._copyTimer = setTimeout(() => { button.textContent = button._copyLabel; }, 1600);
  };
  const fallback = () => {
    const code = button.parentElement && button.parentElement.querySelector("code");
    if (code) getSelection().selectAllChildren(code);
    say("Press ⌘C");
  };
  if (!navigator.clipboard || !navigator.clipboard.writeText) return fallback();
  navigator.clipboard.writeText(text).then(() => say("Copied"), fallback);
}
