// The tank: the disk drawn as water, used space below, free space above, the
// floor as a dashed line, and the water cut into one band per large source.
// It shows only the top slice of the disk, deep enough for the floor and the
// bands. While the first scan runs it fills band by band under a card that
// lists the scan's steps.

import {$, checkIcon, clear, el, fill, fmt, fmtFloor, plainText, REDUCED, tween} from "./base.js";
import {current, floorBytes, PROPER, RANK, render, renderHeader, renderHero, renderSnap, showSections, state, sumBytes} from "./agents.js";

const SHADE = [[15, 47, 148], [29, 84, 226], [141, 174, 255]];
const BIG_SOURCE = 0.4e9;
const MAX_BANDS = 9;
const TANK_HEIGHT = 380;
const LABEL_MIN_PX = 24;
const BAND_GONE_MS = 1300;
const TAG_GAP_PX = 10;

// Deep at 0, sea at 0.5, light at 1.
function shade(t) {
  const [from, to, k] = t < 0.5 ? [SHADE[0], SHADE[1], 2 * t] : [SHADE[1], SHADE[2], 2 * (t - 0.5)];
  return from.map((c, i) => Math.round(c + (to[i] - c) * k));
}

function luminance(rgb) {
  const [r, g, b] = rgb.map((c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// The text colour that contrasts more with a background of [r, g, b].
export function inkFor(rgb) {
  const l = luminance(rgb);
  return (l + 0.05) / 0.0525 > 1.05 / (l + 0.05) ? "#15171f" : "#ffffff";
}

const rgbText = (rgb) => "rgb(" + rgb.join(", ") + ")";

// The nine largest sources of at least BIG_SOURCE get bands, the costliest
// kinds at the bottom, so what is cheapest to give back lies at the surface;
// everything smaller is merged into one band beneath them.
function orderBands(sources) {
  const positive = sources.filter((s) => Number(s.bytes) > 0);
  const big = positive.filter((s) => s.bytes >= BIG_SOURCE).sort((a, b) => b.bytes - a.bytes).slice(0, MAX_BANDS);
  const rest = sumBytes(positive.filter((s) => !big.includes(s)));
  const rank = (kind) => RANK[kind] || 0;
  big.sort((a, b) => rank(b.kind) - rank(a.kind) || b.bytes - a.bytes);
  const seen = new Set();
  const bands = big.map((s) => {
    // Keys stay unique even if two sources share an id.
    let key = "src:" + s.id;
    while (seen.has(key)) key += "'";
    seen.add(key);
    return {key, label: s.label || s.id || "", bytes: Number(s.bytes), shown: Number(s.shown) || 0};
  });
  if (rest > 0) bands.unshift({key: "rest", label: "Smaller caches and folders", bytes: rest, shown: 0});
  return bands;
}

// The tank's height comes from the style sheet and changes only with the
// window's width, so it is measured once and again after a resize: reading
// it on every poll tick would force a layout each time.
let tankPx = 0;

// The tank measures its height again when next drawn: it cannot while its
// tab is hidden, and a resize changes it.
export function remeasureTank() {
  tankPx = 0;
}
function tankHeight() {
  if (!tankPx) tankPx = $("tank").clientHeight;
  return tankPx || TANK_HEIGHT;
}

function model() {
  const report = state.report;
  const p = state.progress;
  const first = state.mode === "first";
  const C = state.capacity || (report && report.capacity) || (p && p.capacity) || 1;
  const F = first && p ? (state.freeNow || p.free || 0) : current();
  const U = Math.max(0, C - F);
  const floor = floorBytes();
  const bands = orderBands((first ? p && p.sources : report && report.sources) || []);
  const tracked = Math.min(U, sumBytes(bands));
  const expect = first ? Math.max(tracked, 0.1 * C) : tracked;
  const low = Math.max(0, Math.min(U - expect, C - floor));
  const B = Math.max(0, low - 0.1 * (C - low));
  const height = tankHeight();
  return {
    first, C, F, U, floor, bands, B, height,
    scale: height / (C - B),
    base: Math.max(0, U - tracked - B),
    everything: Math.max(0, U - tracked),
  };
}

// A position or height inside the tank; never NaN or beyond the tank.
const clampPx = (v, height) => (Number.isFinite(v) ? Math.min(Math.max(v, 0), height) : 0);
const px = (v) => v.toFixed(1) + "px";

const bandNodes = new Map();
const legendRows = new Map();

function highlight(key) {
  state.hl = key;
  $("tank").classList.toggle("hl", key != null);
  $("legend").classList.toggle("hl", key != null);
  for (const [k, node] of bandNodes) node.classList.toggle("on", k === key);
  for (const [k, row] of legendRows) row.classList.toggle("on", k === key);
}

function hoverable(node, key) {
  node.addEventListener("mouseenter", () => highlight(key));
  node.addEventListener("mouseleave", () => highlight(null));
}

function bandNode(band, first) {
  const node = el("div", {class: "band" + (band.key === "base" ? " base" : ""), style: "height:0px"},
    el("span", {class: "blabel"}), el("span", {class: "bvalue"}));
  if (band.key !== "base") {
    hoverable(node, band.key);
    if (first && !REDUCED) {
      node.classList.add("flash");
      node.addEventListener("animationend", () => node.classList.remove("flash"), {once: true});
    }
  }
  return node;
}

// Puts `node` right after `prev` (first when prev is null), skipping bands
// that are on their way out, and moves it only when it is not there already,
// so its height keeps animating.
function place(parent, node, prev) {
  let want = prev ? prev.nextSibling : parent.firstChild;
  while (want && want._gone) want = want.nextSibling;
  if (node !== want) parent.insertBefore(node, want);
}

export function renderTank() {
  const m = model();
  const water = $("water");
  const stack = [{key: "base", label: m.first ? "Not measured yet" : "Everything else", bytes: m.base,
    value: m.first ? "" : fmt(m.everything)}, ...m.bands];
  const n = Math.max(m.bands.length, 6);
  m.bands.forEach((band, i) => {
    const rgb = shade(i / (n - 1));
    state.colors[band.key] = {bg: rgbText(rgb), ink: inkFor(rgb)};
  });

  const heights = [];
  let created = false;
  let prev = null;
  for (const band of stack) {
    let node = bandNodes.get(band.key);
    if (!node) {
      node = bandNode(band, m.first);
      bandNodes.set(band.key, node);
      created = true;
    }
    node._gone = false;
    place(water, node, prev);
    prev = node;
    const h = clampPx(band.bytes * m.scale, m.height);
    const color = state.colors[band.key];
    if (color) {
      node.style.backgroundColor = color.bg;
      node.style.color = color.ink;
    }
    node.classList.toggle("pending", band.key === "base" && m.first);
    node.classList.toggle("bare", h < LABEL_MIN_PX);
    node.firstChild.textContent = plainText(band.label);
    node.lastChild.textContent = band.value !== undefined ? band.value : fmt(band.bytes);
    heights.push([node, h]);
  }
  const live = new Set(stack.map((b) => b.key));
  for (const [key, node] of bandNodes) {
    if (live.has(key) || node._gone) continue;
    node._gone = true;
    heights.push([node, 0]);
    setTimeout(() => {
      if (!node._gone) return;
      node.remove();
      bandNodes.delete(key);
    }, BAND_GONE_MS);
  }
  // New bands start at 0 so that their first height animates too.
  if (created) void water.offsetHeight;
  const apply = () => { for (const [node, h] of heights) node.style.height = px(h); };
  if (REDUCED) apply();
  else requestAnimationFrame(apply);

  const top = m.bands.length ? state.colors[m.bands[m.bands.length - 1].key].bg : "";
  water.style.setProperty("--surface", top || "var(--sand)");
  water.classList.toggle("calm", !((m.U - m.B) * m.scale > 2));

  const over = m.F < m.floor;
  const floorY = clampPx(m.floor * m.scale, m.height);
  const surfaceY = clampPx(m.F * m.scale, m.height);
  const line = $("floorline");
  line.style.top = px(floorY);
  line.classList.toggle("light", over);
  const floorTag = $("floortag");
  floorTag.textContent = fmtFloor(state.floorGB) + " floor";
  const floorTagY = floorY <= 44 ? floorY + 10 : floorY - 38;
  floorTag.style.top = px(floorTagY);
  clearOfFloorTag(heights.slice(0, stack.length), floorTagY, m.height);

  const edge = $("over");
  edge.classList.toggle("on", over);
  edge.style.top = px(surfaceY);
  edge.style.height = px(over ? floorY - surfaceY : 0);

  const floorTagTop = floorY - 38;
  let freeTop = Math.max(12, surfaceY - 30);
  if (Math.abs(freeTop - floorTagTop) <= 30) freeTop = Math.max(12, Math.min(freeTop, floorTagTop) - 30);
  const freeTag = $("freetag");
  freeTag.style.top = px(freeTop);
  fill(freeTag, fmt(m.F) + " free",
    over ? el("span", {class: "warn", text: " · " + fmt(m.floor - m.F) + " over your floor"}) : null);

  $("tanktop").textContent = "Top " + fmt(m.C - m.B) + " of " + fmt(m.C);
  $("tankfull").textContent = "Full at " + fmt(m.C);
  const tank = $("tank");
  tank.title = "Each band is what deleting it would really free, not what Finder shows.";
  tank.setAttribute("aria-label", fmt(m.F) + " free of " + fmt(m.C) + ". " + fmt(Math.abs(m.F - m.floor)) +
    (over ? " over" : " of room before") + " the " + fmtFloor(state.floorGB) + " floor.");

  renderLegend(m);
  highlight(state.hl != null && live.has(state.hl) ? state.hl : null);
}

// The floor tag sits at the tank's right edge, where the bands show their
// values: a band whose value would lie under the tag once the bands have
// their new heights (`stacked`: the live bands, bottom first) ends its text
// left of the tag. Hidden, the tank measures nothing; it is drawn again when
// shown.
function clearOfFloorTag(stacked, tagTop, tankPx) {
  const tag = $("floortag");
  const room = tag.offsetWidth ? $("tank").clientWidth - tag.offsetLeft + TAG_GAP_PX : 0;
  const tagBottom = tagTop + tag.offsetHeight;
  const valueHalf = stacked.length ? stacked[0][0].lastChild.offsetHeight / 2 : 0;
  let bottom = tankPx;
  for (const [node, h] of stacked) {
    const middle = bottom - h / 2;
    bottom -= h;
    const under = room > 0 && h >= LABEL_MIN_PX && middle + valueHalf > tagTop && middle - valueHalf < tagBottom;
    node.style.paddingRight = under ? px(room) : "";
  }
}

let everythingRow = null;

function legendRow(key) {
  const row = el("div", {class: "lrow"},
    el("span", {class: "swatch"}), el("span", {class: "llabel"}), el("small", {class: "lshows"}), el("span", {class: "lvalue"}));
  if (key !== "base") hoverable(row, key);
  return row;
}

function renderLegend(m) {
  const legend = $("legend");
  let prev = null;
  const live = new Set();
  for (const band of [...m.bands].reverse()) {
    live.add(band.key);
    let row = legendRows.get(band.key);
    if (!row) {
      row = legendRow(band.key);
      legendRows.set(band.key, row);
    }
    place(legend, row, prev);
    prev = row;
    const [swatch, label, shows, value] = row.children;
    swatch.style.backgroundColor = state.colors[band.key].bg;
    label.textContent = plainText(band.label);
    label.title = label.textContent;
    shows.textContent = band.shown > band.bytes ? "shows " + fmt(band.shown) : "";
    tween(value, band.bytes, fmt, 800);
  }
  for (const [key, row] of legendRows) {
    if (live.has(key)) continue;
    row.remove();
    legendRows.delete(key);
  }
  if (!everythingRow) {
    everythingRow = legendRow("base");
    everythingRow.classList.add("everything");
    everythingRow.children[1].textContent = "Everything else";
  }
  if (everythingRow !== legend.lastChild) legend.append(everythingRow);
  everythingRow.hidden = m.first;
  tween(everythingRow.lastChild, m.everything, fmt, 800);
}

// "Go build cache" stays, "Temp folders" reads "temp folders" mid-sentence.
const friendly = (label) => (PROPER.test(label) ? label : label.charAt(0).toLowerCase() + label.slice(1));

function list(words) {
  if (words.length <= 1) return words.join("");
  return words.slice(0, -1).join(", ") + " and " + words[words.length - 1];
}

// The last step compares files across worktrees and starts only after all
// the others, so it waits rather than runs while any other is unfinished.
function firstLine(steps, done) {
  const last = steps[steps.length - 1];
  const others = steps.filter((s, i) => i < steps.length - 1 && !done.has(s));
  if (others.length === 0 && !done.has(last)) return "Comparing files across agent worktrees.";
  if (others.length === 0) return "Putting it together.";
  const names = others.map(friendly);
  return "Measuring " + (names.length > 2
    ? names.slice(0, 2).join(", ") + " and " + (names.length - 2) + " more"
    : list(names)) + ".";
}

export function renderFirst() {
  showSections(["hero", "tankblock", "measure"], true);
  $("rest").hidden = true;
  renderHero();
  renderTank();
  const p = state.progress;
  const steps = (p && p.steps) || [];
  const segs = $("segs");
  const stepList = $("steps");
  if (steps.length === 0) {
    $("mcount").textContent = "";
    clear(segs);
    clear(stepList);
    return;
  }
  const done = new Set(p.done || []);
  if (segs.children.length !== steps.length) {
    fill(segs, ...steps.map(() => el("span")));
    segs.style.setProperty("--n", String(steps.length));
    fill(stepList, ...steps.map(() => el("li", {class: "step"}, el("span", {class: "sicon"}), el("span"))));
  }
  $("mcount").textContent = (p.done || []).length + " of " + steps.length;
  const lastWaits = steps.some((s, i) => i < steps.length - 1 && !done.has(s));
  steps.forEach((label, i) => {
    const finished = done.has(label);
    segs.children[i].classList.toggle("on", finished);
    const entry = stepList.children[i];
    const phase = finished ? "done" : i === steps.length - 1 && lastWaits ? "waiting" : "active";
    if (entry.dataset.phase !== phase) {
      entry.dataset.phase = phase;
      entry.className = "step " + phase;
      fill(entry.firstChild, finished ? checkIcon() : "");
    }
    entry.lastChild.textContent = label;
  });
  const line = firstLine(steps, done);
  const mline = $("mline");
  if (mline.textContent !== line) mline.textContent = line;
}

// The one move from the first-scan view to the dashboard, when the first
// report lands: the card lifts away and the sections below come in turn.
export function settleFirstScan() {
  state.mode = "ready";
  renderHeader();
  showSections(["hero", "tankblock"], true);
  renderHero();
  renderSnap();
  renderTank();
  if (REDUCED) return render();
  const card = $("measure");
  card.classList.add("leaving");
  setTimeout(() => {
    card.hidden = true;
    card.classList.remove("leaving");
    render();
    let delay = 0;
    for (const section of $("rest").children) {
      if (section.hidden) continue;
      section.style.animationDelay = delay + "ms";
      section.classList.add("reveal");
      section.addEventListener("animationend", () => {
        section.classList.remove("reveal");
        section.style.animationDelay = "";
      }, {once: true});
      delay += 90;
    }
  }, 480);
}
