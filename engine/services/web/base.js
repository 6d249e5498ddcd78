// Page-wide facilities: element building, number formats, requests, the toast.
// The storage tabs' script reaches these through window.tarn.

const TOKEN = "{{TOKEN}}";
const REDUCED = matchMedia("(prefers-reduced-motion: reduce)").matches;

const $ = (id) => document.getElementById(id);

// Appends children: nodes, texts (always as text, never parsed as markup) and
// nested lists; null and false are skipped.
function append(node, kids) {
  for (const kid of kids) {
    if (kid == null || kid === false) continue;
    if (Array.isArray(kid)) append(node, kid);
    else node.append(kid);
  }
  return node;
}

function setAttrs(node, attrs) {
  if (!attrs) return;
  for (const [name, value] of Object.entries(attrs)) {
    if (value == null || value === false) continue;
    if (name === "class") node.setAttribute("class", value);
    else if (name === "text") node.textContent = value;
    else if (name.startsWith("on")) {
      // Only listeners: an inline handler attribute would run its text.
      if (typeof value === "function") node.addEventListener(name.slice(2), value);
    } else node.setAttribute(name, value === true ? "" : value);
  }
}

function el(tag, attrs, ...kids) {
  const node = document.createElement(tag);
  setAttrs(node, attrs);
  return append(node, kids);
}

function clear(node) {
  node.replaceChildren();
  return node;
}

// Replaces a node's children, skipping null and false as el does.
function fill(node, ...kids) {
  return append(clear(node), kids);
}

const SVG_NS = "http://www.w3.org/2000/svg";

// svg([["path", {d: "..."}], ...], {class, viewBox}): a small inline drawing,
// hidden from assistive technology (the control around it carries the label).
function svg(shapes, attrs) {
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
const checkIcon = () => svg([["path", Object.assign({d: "M5.5 12.5l4.2 4.2L18.5 7.8"}, STROKE)]], {class: "ico check"});
const chevIcon = () => svg([["path", Object.assign({d: "M6.5 9.5l5.5 5.5 5.5-5.5"}, STROKE)]], {class: "ico chev"});
const clockIcon = () => svg([
  ["circle", Object.assign({cx: "12", cy: "12", r: "8.5"}, STROKE, {"stroke-width": "2.2"})],
  ["path", Object.assign({d: "M12 7.5V12l3 2"}, STROKE, {"stroke-width": "2.2"})],
], {class: "ico clock"});

// Sizes in decimal units, as the terminal prints them.
function fmt(bytes) {
  const b = Number(bytes) || 0;
  if (b >= 0.9995e9) return (b / 1e9).toFixed(1) + " GB";
  if (b >= 1e6) return Math.round(b / 1e6) + " MB";
  if (b > 0) return "<1 MB";
  return "0 GB";
}

// A floor in GB, one decimal at most: 60 → "60 GB", 55.55 → "55.6 GB".
// Rounds the decimal value (toFixed would round 55.55's binary value down).
function fmtFloor(gb) {
  return String(Math.round(Number(gb) * 10) / 10) + " GB";
}

function plural(n, one, many) {
  return n === 1 ? "1 " + one : n + " " + many;
}

// Times before 1971 are the engine's zero time, which stands for no date.
function ago(time) {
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

function tween(node, value, format, duration = 900) {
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
function stopTween(node) {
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

let toastTimer = 0;
function toast(text) {
  const t = $("toast");
  t.textContent = text;
  t.classList.add("on");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.remove("on"), 5200);
}

// GET without a body; POST of JSON with the token otherwise. A refusal
// rejects with the server's own message.
async function api(path, body) {
  const init = body === undefined ? {} : {
    method: "POST",
    headers: {"Content-Type": "application/json", "X-Tarn-Token": TOKEN},
    body: JSON.stringify(body),
  };
  const res = await fetch(path, init);
  if (!res.ok) {
    const text = (await res.text().catch(() => "")).trim();
    throw new Error(text || res.statusText || "HTTP " + res.status);
  }
  return res.json();
}

function copyText(text, button) {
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
