// The free dialog: asks what to free, shows each item as the server frees
// it, and ends with the result. While a free runs it cannot be closed.

import {$, ago, api, checkIcon, clockIcon, copyText, el, fill, fmt} from "./base.js";
import {autoItems, current, floorBytes, floorPhrase, ITEM_SOURCE, poll, render, renderHeader, state, sumBytes} from "./agents.js";

const LEDGER = "~/.local/state/tarn/ledger.jsonl";
const FLOOR_FIRST = ["share", "leftover", "redownload"];
const SNAPSHOT_TAIL = /\s*tarn free --only snapshots releases it now\.\s*$/;

// The items a free would run: every automatic one, or for "floor" those the
// server's floor choice takes (the cheap kinds always, others only while
// free space is still short of the floor).
function chosen(report, mode) {
  const items = autoItems(report);
  if (mode !== "floor") return items;
  let need = floorBytes() - current();
  return items.filter((it) => {
    if (!FLOOR_FIRST.includes(it.kind) && need <= 0) return false;
    need -= Number(it.bytes) || 0;
    return true;
  });
}

export function openSheet(mode) {
  if (!state.report) return;
  state.sheet = {phase: "ask", mode};
  renderSheet();
  const dialog = $("sheet");
  if (!dialog.open) dialog.showModal();
  focusKey("cancel");
}

function closeSheet() {
  if (!state.sheet || state.sheet.phase === "running") return;
  state.sheet = null;
  const dialog = $("sheet");
  if (dialog.open) dialog.close();
}

function focusKey(key) {
  const button = $("sheetbody").querySelector('[data-key="' + key + '"]');
  if (button) button.focus();
}

const sheetButton = (key, text, onclick, primary) =>
  el("button", {type: "button", class: "pill" + (primary ? " primary" : ""), "data-key": key, text, onclick});

const foot = (logged, ...buttons) => el("div", {class: "sfoot"},
  el("span", {class: "logged", title: LEDGER, text: logged}), ...buttons);

// The floor phrase of a free-space figure as a sentence part: the amount in
// bold, the text without its final full stop.
function phraseOf(free) {
  const phrase = floorPhrase(free);
  return [el("b", {class: phrase.over ? "warn" : null, text: fmt(phrase.amount)}), phrase.text.replace(/\.$/, "")];
}

function itemRow(item, mark) {
  return el("li", {class: "sitem"},
    mark,
    el("span", {class: "stitle", text: item.title || ""}),
    el("span", {class: "sbytes", text: fmt(item.bytes)}),
    item.cmd ? el("code", {class: "cmd", text: item.cmd}) : null);
}

const autoMark = () => el("span", {class: "mark auto"}, checkIcon());

function askSnapshots() {
  const item = state.report.plan.find((it) => it.id === "snapshots");
  return [
    el("h2", {id: "sheettitle", text: "Release local snapshots?"}),
    el("p", {class: "lead", title: "macOS may ask for an admin; if it does, Tarn Room shows the command to run in Terminal.",
      text: "They hold deleted files until they expire. Your Time Machine drive isn't touched."}),
    item ? el("ul", {class: "sitems"}, itemRow(item, el("span", {class: "mark ask", text: "?"}))) : null,
    foot("Logged on this Mac",
      sheetButton("cancel", "Cancel", closeSheet),
      item ? sheetButton("go", "Release", () => runFree(["snapshots"], "auto", [item], true), true) : null),
  ];
}

function askFree(mode) {
  const items = chosen(state.report, mode);
  const total = sumBytes(items);
  const after = current() + total;
  const modeButton = (id, label) => el("button", {type: "button", "aria-pressed": String(mode === id), text: label,
    onclick: () => {
      state.sheet = {phase: "ask", mode: id};
      renderSheet();
    }});
  return [
    el("h2", {id: "sheettitle", text: items.length ? "Free " + fmt(total) + "?" : "Nothing to free this way"}),
    el("p", {class: "lead", title: "Each step uses the owning tool's own cleanup or a checked delete."},
      ...(items.length
        ? ["Ends at " + fmt(after) + " free, ", ...phraseOf(after), ". Never touches unpushed work."]
        : ["You're already back under your floor."])),
    el("div", {class: "seg", role: "group", "aria-label": "What to free"},
      modeButton("auto", "Everything"), modeButton("floor", "Just enough")),
    items.length ? el("ul", {class: "sitems"}, items.map((it) => itemRow(it, autoMark()))) : null,
    state.stale && state.report.at
      ? el("p", {class: "stale", text: "Sizes from " + ago(state.report.at) + ". Tarn Room measures again first."})
      : null,
    foot("Every step is logged",
      sheetButton("cancel", "Cancel", closeSheet),
      items.length ? sheetButton("go", "Free " + fmt(total), () => runFree(items.map((it) => it.id), mode, items, false), true) : null),
  ];
}

function running(sheet) {
  const progress = state.freeing;
  const done = new Set((progress && progress.done) || []);
  const now = progress && progress.current;
  const at = sheet.items.findIndex((it) => it.id === now);
  let text = "Measuring once more.";
  if (progress && at >= 0) text = "Step " + (done.size + 1) + " of " + sheet.items.length + ": " + (sheet.items[at].title || "") + ".";
  else if (progress) text = "Finishing up.";
  return [
    el("h2", {id: "sheettitle", text: sheet.snap ? "Releasing the snapshots" : "Freeing " + fmt(sheet.total)}),
    el("p", {class: "lead", text}),
    el("ul", {class: "sitems"}, sheet.items.map((it) => {
      const mark = done.has(it.id) ? autoMark()
        : it.id === now ? el("span", {class: "mark busy"}) : el("span", {class: "mark pending"});
      return itemRow(it, mark);
    })),
  ];
}

function errorLines(errors) {
  if (!errors.length) return null;
  return el("ul", {class: "errs"}, errors.map((r) => el("li", {text: (r.title || r.id || "") + ": " + r.err})));
}

// "… sudo tmutil deletelocalsnapshots 2024-01-01-000000 (needs admin)" →
// the command, for the user to run in Terminal.
function adminCommand(errors) {
  const m = errors.length ? /sudo tmutil [^(]*[^(\s]/.exec(String(errors[0].err || "")) : null;
  return m ? m[0] : "";
}

function doneSnapshots(sheet) {
  const done = sheet.errors.length === 0;
  const command = adminCommand(sheet.errors);
  return [
    el("h2", {id: "sheettitle", class: "result", text: done ? "Snapshots released." : "The snapshots are still there."}),
    el("p", {class: "lead", text: done ? fmt(sheet.after) + " free. APFS can take a minute."
      : "macOS wants an admin. Run this in Terminal, or wait a day."}),
    command
      ? el("div", {class: "tipline"}, el("code", {text: command}),
        el("button", {type: "button", class: "pill small", text: "Copy", onclick: (e) => copyText(command, e.currentTarget)}))
      : errorLines(sheet.errors),
    foot("", sheetButton("done", "Done", closeSheet, true)),
  ];
}

function doneFree(sheet) {
  const note = sheet.note ? sheet.note.replace(SNAPSHOT_TAIL, "") : "";
  return [
    el("h2", {id: "sheettitle", class: "result", text: "Freed " + fmt(sheet.freed) + "."}),
    el("p", {class: "lead", title: "APFS can take a minute to show all of it."},
      fmt(sheet.after) + " free, ", ...phraseOf(sheet.after), "."),
    note ? el("div", {class: "callout"}, clockIcon(), el("p", {text: note}),
      el("button", {type: "button", class: "pill small", text: "Release snapshots", onclick: () => {
        state.sheet = {phase: "ask", mode: "snapshots"};
        renderSheet();
        focusKey("cancel");
      }})) : null,
    errorLines(sheet.errors),
    foot("", sheetButton("done", "Done", closeSheet, true)),
  ];
}

function failed(sheet) {
  return [
    el("h2", {id: "sheettitle", text: "Tarn Room couldn't finish."}),
    el("p", {class: "lead", text: sheet.message}),
    foot("", sheetButton("done", "Close", closeSheet, true)),
  ];
}

export function renderSheet() {
  const sheet = state.sheet;
  if (!sheet) return;
  // A redraw keeps the focus on the button that had it.
  const focused = document.activeElement;
  const key = focused && $("sheetbody").contains(focused) ? focused.dataset.key : null;
  let body;
  if (sheet.phase === "ask") body = sheet.mode === "snapshots" ? askSnapshots() : askFree(sheet.mode);
  else if (sheet.phase === "running") body = running(sheet);
  else if (sheet.phase === "done") body = sheet.snap ? doneSnapshots(sheet) : doneFree(sheet);
  else body = failed(sheet);
  fill($("sheetbody"), ...body);
  $("sheetbody").dataset.phase = sheet.phase;
  if (key) focusKey(key);
}

async function runFree(ids, mode, items, snap) {
  state.sheet = {phase: "running", ids, mode, items, total: sumBytes(items), snap};
  state.freeing = null;
  renderSheet();
  renderHeader();
  poll();
  let reply;
  try {
    reply = await api("/api/free", {mode, ids});
  } catch (e) {
    state.sheet = {phase: "error", message: e.message};
    renderSheet();
    return focusKey("done");
  }
  const results = Array.isArray(reply.results) ? reply.results : [];
  const errors = results.filter((r) => r.err);
  const freeAfter = Number(reply.free_after) || 0;
  if (freeAfter) state.freeNow = freeAfter;
  const report = state.report;
  if (snap) {
    if (errors.length === 0) report.snapshots = [];
    state.sheet = {phase: "done", snap: true, after: freeAfter, errors};
  } else {
    const freedResults = results.filter((r) => !r.err);
    const freed = sumBytes(freedResults);
    for (const r of freedResults) {
      const source = report.sources.find((s) => s.id === ITEM_SOURCE[r.id]);
      if (source) source.bytes = Math.max(0, (Number(source.bytes) || 0) - (Number(r.bytes) || 0));
      for (const it of report.plan) if (it.id === r.id) it.bytes = 0;
    }
    report.plan = report.plan.filter((it) => !(it.auto && !it.skip && !it.bytes));
    const note = reply.snapshot_note || "";
    // The volume may report freed space late.
    const after = note ? freeAfter : Math.max(freeAfter, (Number(reply.free_before) || 0) + freed);
    state.freeNow = after;
    state.sheet = {phase: "done", freed, after, errors, note};
  }
  // The server rescans 1.5 seconds after a free; that scan settles the numbers.
  state.scanning = true;
  render();
  renderSheet();
  focusKey("done");
  poll();
}

export function wireSheet() {
  const dialog = $("sheet");
  dialog.addEventListener("cancel", (e) => {
    e.preventDefault();
    closeSheet();
  });
  dialog.addEventListener("click", (e) => {
    if (e.target === dialog) closeSheet();
  });
  // The browser may close a modal dialog on Escape whatever the page says;
  // a running free keeps its dialog.
  dialog.addEventListener("close", () => {
    if (state.sheet && state.sheet.phase === "running") dialog.showModal();
    else state.sheet = null;
  });
}
