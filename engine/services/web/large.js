// The Large files tab: the scan's large files, filtered, sorted, selected,
// previewed and moved to the Trash. It behaves like a Finder list: arrows
// move, Space previews, Return selects, Command-Backspace asks.

import {$, clear, el, fill, fmt, nameEl, plural, REDUCED, toast} from "./base.js";
import {count, dirOf, fileAge, fileAgeDays, frees, freesNote, ib, icon, KIND, shared, sum, THUMBS, thumbURL, tilde,
  vhead} from "./storage_util.js";
import {S, scanState} from "./storage_frame.js";
import {bridge, dropPaths, moveToTrash, quickLook, reveal, trashed} from "./files.js";

const AGES = [["any", "Any time"], ["6m", "Unopened 6 months"], ["1y", "Unopened a year"], ["2y", "Unopened 2 years"]];
const AGE_DAYS = {any: 0, "6m": 182, "1y": 365, "2y": 730};
const SORTS = [["size", "Biggest"], ["old", "Oldest"], ["name", "Name"]];
const FIRST_ROWS = 60;
const MORE_ROWS = 120;
export const FADE_MS = 320;
const FOCUS_DELAY_MS = 30;
const SHARES_SPACE = 50e6;
const KEYS_TIP = "Keys: arrows move, space previews, return selects, ⌘⌫ moves to the Trash";
const ICLOUD_WARNING = "In iCloud Drive: it leaves your other devices too.";

// "Command" is ⌘ on a Mac; elsewhere Chromium reports ⌘'s place as Ctrl.
const ON_MAC = /^Mac/.test(navigator.platform);
const commandKey = (e) => (ON_MAC ? e.metaKey : e.ctrlKey);

// Made on the first sort by name, not at load: a collator loads the
// browser's locale data, which the page's first paint need not wait for.
let collator = null;
export function byName(a, b) {
  collator = collator || new Intl.Collator(undefined, {numeric: true});
  return collator.compare(String(a.name || ""), String(b.name || ""));
}

// The nodes of the drawn tab that the list's redraws fill in.
const largeUI = {figure: null, summary: null, box: null};
// Paths a running trash works on: their rows stay dimmed across redraws.
let movingPaths = new Set();

const kindOf = (file) => (KIND[file.kind] ? file.kind : "other");
const kindLabel = (file) => (KIND[file.kind] ? KIND[file.kind][0] : "File");
const nameOf = (file) => String(file.name || "");

export function renderLarge() {
  const view = clear($("view-large"));
  const L = S.large;
  largeUI.figure = S.storage ? el("p", {class: "stat"}) : null;
  largeUI.box = null;
  view.append(vhead("Large files", largeUI.figure));
  refreshLargeFigure();
  if (scanState(view, "Your large files")) return;
  const files = S.storage.large_files;
  if (!files.length) {
    view.append(el("div", {class: "card emptycard", text: "No files over 100 MB."}));
    return;
  }

  const kinds = Object.keys(KIND).map((kind) => [kind, files.filter((f) => f.kind === kind).length]).filter(([, n]) => n > 0);
  const places = new Map();
  for (const f of files) if (f.where) places.set(f.where, (places.get(f.where) || 0) + (Number(f.bytes) || 0));
  if (L.kind !== "all" && !kinds.some(([kind]) => kind === L.kind)) L.kind = "all";
  if (L.where !== "all" && !places.has(L.where)) L.where = "all";

  const filter = (key) => (value) => {
    L[key] = value;
    L.limit = FIRST_ROWS;
    renderLargeList();
  };
  const search = el("input", {type: "search", class: "search", placeholder: "Search by name or folder",
    "aria-label": "Search large files", oninput: (e) => filter("q")(e.currentTarget.value)});
  search.value = L.q;
  const viewButton = (name, label) => el("button", {type: "button", "aria-label": label, title: label,
    "aria-pressed": String(L.view === name), onclick: () => {
      if (L.view === name) return;
      L.view = name;
      renderLarge();
      const again = $("view-large").querySelector('.viewtoggle [aria-pressed="true"]');
      if (again) again.focus();
    }}, icon(name));

  view.append(
    el("div", {class: "toolbar"},
      el("label", {class: "searchbox"}, icon("search"), search),
      el("div", {class: "filters4"},
        menu("Kind", [["all", "All kinds"], ...kinds.map(([kind, n]) => [kind, KIND[kind][1] + " · " + n])], L.kind, filter("kind")),
        menu("Where", [["all", "Everywhere"], ...[...places].sort((a, b) => b[1] - a[1]).map(([where]) => [where, where])],
          L.where, filter("where")),
        menu("Last opened", AGES, L.age, filter("age")),
        menu("Sort", SORTS, L.sort, (value) => {
          L.sort = value;
          renderLargeList();
        })),
      el("div", {class: "seg viewtoggle", role: "group", "aria-label": "View"},
        viewButton("list", "List"), viewButton("grid", "Grid"))),
    largeUI.summary = el("p", {class: "lsummary", title: KEYS_TIP}),
    largeUI.box = el("div", {class: "lfbox", onkeydown: listKeys}));
  renderLargeList();
}

// A drop-down menu of [value, label] pairs.
export function menu(name, options, value, onchange) {
  const select = el("select", {class: "menu", "aria-label": name, title: name,
    onchange: (e) => onchange(e.currentTarget.value)},
  options.map(([v, label]) => el("option", {value: v, text: label})));
  select.value = value;
  return select;
}

function refreshLargeFigure() {
  const figure = largeUI.figure;
  if (!figure || !S.storage) return;
  const files = S.storage.large_files;
  fill(figure, el("b", {text: fmt(sum(files))}), " ",
    el("span", {text: plural(files.length, "file", "files") + " over 100 MB"}));
}

// The files the filters keep, in the chosen order.
function largeRows() {
  const L = S.large;
  const q = L.q.trim().toLowerCase();
  const minDays = AGE_DAYS[L.age] || 0;
  const ages = new Map();
  const age = (f) => {
    if (!ages.has(f)) ages.set(f, fileAgeDays(f));
    return ages.get(f);
  };
  const rows = S.storage.large_files.filter((f) =>
    (L.kind === "all" || f.kind === L.kind) &&
    (L.where === "all" || f.where === L.where) &&
    (!minDays || age(f) >= minDays) &&
    (!q || (nameOf(f).toLowerCase() + " " + tilde(f.path).toLowerCase()).includes(q)));
  if (L.sort === "name") rows.sort(byName);
  else if (L.sort === "old") rows.sort((a, b) => age(b) - age(a));
  else rows.sort((a, b) => (Number(b.bytes) || 0) - (Number(a.bytes) || 0));
  return rows;
}

const selected = () => (S.storage ? S.storage.large_files.filter((f) => S.large.sel.has(f.path)) : []);

function renderLargeList() {
  const box = largeUI.box;
  if (!box || !box.isConnected || !S.storage) return;
  const L = S.large;
  refreshLargeFigure();
  const all = S.storage.large_files;
  const rows = largeRows();
  if (rows.length < all.length) {
    fill(largeUI.summary, el("b", {text: rows.length + " of " + plural(all.length, "file", "files")}), " · ",
      el("b", {text: fmt(sum(rows))}));
  } else {
    clear(largeUI.summary);
  }
  if (!rows.length) {
    fill(box, el("div", {class: "card emptycard", text: "Nothing matches."}));
    return;
  }
  const shownRows = rows.slice(0, L.limit);
  const rest = rows.length - shownRows.length;
  const grid = L.view === "grid";
  let list;
  if (grid) {
    list = el("div", {class: "lfgrid", role: "list", "aria-label": "Large files"}, shownRows.map((f) => drawnItem(f, true)));
  } else {
    const picked = rows.filter((f) => L.sel.has(f.path)).length;
    const selectAll = el("input", {type: "checkbox", class: "check", "aria-label": "Select all " + rows.length, onclick: () => {
      const every = picked === rows.length;
      for (const f of rows) {
        if (every) L.sel.delete(f.path);
        else L.sel.add(f.path);
      }
      L.confirm = null;
      renderLargeList();
      renderSelbar();
      const again = box.querySelector(".lfhead .check");
      if (again) again.focus();
    }});
    selectAll.checked = picked > 0 && picked === rows.length;
    selectAll.indeterminate = picked > 0 && picked < rows.length;
    list = el("div", {class: "card lflist"},
      el("div", {class: "lfhead"}, selectAll, el("span", {class: "hname", text: "Name"}), el("span", {class: "kind", text: "Kind"}),
        el("span", {class: "age", text: "Last opened"}), el("span", {class: "size", text: "Size"}), el("span")),
      el("div", {role: "list", "aria-label": "Large files"}, shownRows.map((f) => drawnItem(f, false))));
  }
  const more = rest > 0
    ? el("div", {class: "lmore"},
      el("button", {type: "button", class: "pill small", text: "Show " + Math.min(MORE_ROWS, rest) + " more", onclick: () => {
        L.limit += MORE_ROWS;
        renderLargeList();
        const again = box.querySelector(".lmore button");
        if (again) again.focus();
      }}),
      grid ? null : el("span", {text: count(rest) + " smaller"}))
    : null;
  fill(box, list, more);
}

// Rows and cards are drawn again only when what they show changed, so a
// keystroke in the search box mostly moves rows that exist (and their
// loaded thumbnails stay).
const drawnItems = new WeakMap();

function drawnItem(file, grid) {
  const L = S.large;
  const look = [grid, movingPaths.has(file.path), L.confirm === file.path].join();
  let drawn = drawnItems.get(file);
  if (!drawn || drawn.look !== look) {
    drawn = {look, node: grid ? fileCard(file) : fileRow(file)};
    drawnItems.set(file, drawn);
  }
  const on = L.sel.has(file.path);
  const node = drawn.node;
  node.classList.toggle("sel", on);
  node.setAttribute("aria-selected", String(on));
  node.querySelector(".check").checked = on;
  return node;
}

// A tile holding a drawn glyph and, from the thumbnail route, a picture
// that takes the glyph's place once it loads; a picture that fails goes and
// the glyph stays. Lazy pictures are laid out (but transparent) from the
// start, so the browser sees when they scroll near.
export function pictureTile(cls, glyph, path, size, lazy) {
  const tile = el("span", {class: cls}, glyph);
  if (!path) return tile;
  const img = el("img", {alt: "", loading: lazy ? "lazy" : null, decoding: "async", src: thumbURL(path, size),
    onload: () => {
      img.classList.add("loaded");
      glyph.remove();
    },
    onerror: () => img.remove()});
  tile.append(img);
  return tile;
}

// A thumbnail: the kind's icon on its colour, with a picture for films,
// pictures, documents and sound.
function thumb(file, size) {
  const kind = kindOf(file);
  return pictureTile("thumb k-" + kind, icon(kind, size > 200 ? "big" : null), THUMBS.includes(kind) ? file.path : null, size, true);
}

function check(file) {
  const box = el("input", {type: "checkbox", class: "check", tabindex: "-1", "aria-label": "Select " + nameOf(file),
    onclick: (e) => {
      e.stopPropagation();
      toggleSel(file);
    }});
  box.checked = S.large.sel.has(file.path);
  return box;
}

function toggleSel(file) {
  const L = S.large;
  if (L.sel.has(file.path)) L.sel.delete(file.path);
  else L.sel.add(file.path);
  if (L.confirm === "bar") L.confirm = null;
  const focused = focusedPath();
  renderLargeList();
  renderSelbar();
  if (focused) focusPath(focused);
}

// The row or card of a path, found by comparing paths (never by building a
// selector from one).
function itemOf(path) {
  const box = largeUI.box;
  if (!box) return null;
  for (const node of box.querySelectorAll("[data-path]")) if (node.dataset.path === path) return node;
  return null;
}

function focusedPath() {
  const active = document.activeElement;
  const item = active && largeUI.box && largeUI.box.contains(active) ? active.closest("[data-path]") : null;
  return item ? item.dataset.path : null;
}

function focusPath(path) {
  const item = itemOf(path);
  if (item) item.focus();
}

function sizeCell(file) {
  return el("span", {class: "size"}, el("b", {text: fmt(file.bytes)}),
    shared(file) ? el("small", {text: freesNote(file)}) : null);
}

function openQuestion(file) {
  S.large.confirm = file.path;
  renderLargeList();
  renderSelbar();
  focusPath(file.path);
}

function fileActions(file) {
  return el("span", {class: "acts"},
    ib("eye", bridge() ? "Quick Look" : "Preview", () => quickLook(file)),
    ib("folder", "Show in Finder", () => reveal(file.path)),
    ib("trash", "Move to Trash", () => openQuestion(file)));
}

function closeQuestion(path) {
  S.large.confirm = null;
  renderLargeList();
  renderSelbar();
  focusPath(path);
}

function fileConfirm(file) {
  if (S.large.confirm !== file.path) return null;
  const back = frees(file);
  return el("div", {class: "question", role: "group", "aria-label": "Move to Trash",
    title: "Put Back in Finder returns it until you empty the Trash."},
  el("p", null, "Move ", nameEl(nameOf(file), null, "b"), " to the Trash? ",
    back < SHARES_SPACE ? "It shares its space with a copy, so it frees almost nothing."
      : "Frees " + fmt(back) + " when you empty it."),
  file.cloud ? el("p", {class: "qwarn", text: ICLOUD_WARNING}) : null,
  el("div", {class: "qbtns"},
    el("button", {type: "button", class: "pill small", text: "Cancel", onclick: () => closeQuestion(file.path)}),
    el("button", {type: "button", class: "pill small primary", text: "Move to Trash", onclick: () => trashFiles([file])})));
}

const cloudTag = (file) => (file.cloud ? el("span", {class: "badge icloud", text: "iCloud"}) : null);

function itemAttrs(file, cls) {
  const on = S.large.sel.has(file.path);
  return {class: cls + (on ? " sel" : "") + (movingPaths.has(file.path) ? " moving" : ""), role: "listitem", tabindex: "0",
    "data-path": file.path, "aria-selected": String(on), "aria-label": nameOf(file),
    ondblclick: (e) => {
      if (!e.target.closest("button, .question, .check")) quickLook(file);
    }};
}

function fileRow(file) {
  const age = fileAge(file);
  const row = el("div", itemAttrs(file, "lfrow"),
    check(file),
    thumb(file, 112),
    el("span", {class: "lfname"},
      el("span", {class: "nline"}, nameEl(nameOf(file), {class: "lfn"}, "b"), cloudTag(file)),
      el("small", {class: "fdir", title: String(file.path || ""), text: dirOf(file.path)}),
      el("small", {class: "meta", text: [kindLabel(file), age.text].filter(Boolean).join(" · ")})),
    el("span", {class: "kind", text: kindLabel(file)}),
    el("span", {class: "age" + (age.old ? " old" : ""), text: age.text}),
    sizeCell(file),
    fileActions(file),
    fileConfirm(file));
  row.addEventListener("click", (e) => {
    if (e.target === row || e.target.closest(".lfname, .thumb")) toggleSel(file);
  });
  return row;
}

function fileCard(file) {
  const age = fileAge(file);
  const card = el("div", itemAttrs(file, "card lfcard"),
    thumb(file, 420),
    check(file),
    el("div", {class: "cbody"},
      el("span", {class: "nline"}, nameEl(nameOf(file), {class: "lfn"}, "b"), cloudTag(file)),
      el("small", {class: "fdir" + (age.old ? " old" : ""), title: String(file.path || ""), text: age.text || String(file.where || "")}),
      el("div", {class: "cfoot"}, sizeCell(file), fileActions(file))),
    fileConfirm(file));
  card.addEventListener("click", (e) => {
    if (!e.target.closest("button, .question, .check")) toggleSel(file);
  });
  return card;
}

// Cards on the first line of the grid.
function perLine(items) {
  const top = items.length ? items[0].offsetTop : 0;
  let n = 0;
  while (n < items.length && items[n].offsetTop === top) n++;
  return Math.max(1, n);
}

function listKeys(e) {
  const item = e.target;
  if (!item.dataset || !item.dataset.path || !item.matches(".lfrow, .lfcard")) return;
  const L = S.large;
  const file = S.storage && S.storage.large_files.find((f) => f.path === item.dataset.path);
  if (!file) return;
  const items = [...largeUI.box.querySelectorAll(".lfrow, .lfcard")];
  const at = items.indexOf(item);
  const grid = L.view === "grid";
  const move = (step) => {
    const next = items[Math.min(items.length - 1, Math.max(0, at + step))];
    if (next) next.focus();
  };
  const line = grid ? perLine(items) : 1;
  switch (e.key) {
    case "ArrowDown":
      move(line);
      break;
    case "ArrowUp":
      move(-line);
      break;
    case "ArrowRight":
    case "ArrowLeft":
      if (!grid || line < 2) return;
      move(e.key === "ArrowRight" ? 1 : -1);
      break;
    case " ":
      quickLook(file);
      break;
    case "Enter":
      toggleSel(file);
      break;
    case "Backspace":
    case "Delete":
      if (e.key === "Backspace" && !commandKey(e)) return;
      if (L.sel.has(file.path) && selected().length > 1) {
        L.confirm = "bar";
        renderLargeList();
        renderSelbar();
      } else {
        openQuestion(file);
      }
      break;
    case "Escape":
      if (!L.confirm) return;
      L.confirm = null;
      renderLargeList();
      renderSelbar();
      focusPath(file.path);
      return;
    default:
      return;
  }
  e.preventDefault();
}

// The toast after a trash: `done` (the whole-success text) when given, else
// what moved of what was asked, else the error.
export function trashToast(done, moved, requested, error) {
  if (done) return done;
  if (moved > 0) return ("Moved " + moved + " of " + requested + " to the Trash. " + error).trimEnd();
  return error || "Nothing was moved.";
}

async function trashFiles(files) {
  const L = S.large;
  if (L.busy) return;
  const paths = files.map((f) => f.path);
  L.busy = true;
  movingPaths = new Set(paths);
  for (const path of paths) {
    const item = itemOf(path);
    if (item) item.classList.add("moving");
  }
  renderSelbar();
  const {moved, error} = await moveToTrash(paths);
  const gone = new Set(moved);
  L.busy = false;
  L.confirm = null;
  movingPaths = new Set();
  if (largeUI.box) {
    for (const question of largeUI.box.querySelectorAll(".question")) question.remove();
    for (const item of largeUI.box.querySelectorAll(".moving")) item.classList.remove("moving");
    for (const path of gone) {
      const item = itemOf(path);
      if (item) item.classList.add("gone");
    }
  }
  const finish = () => {
    dropPaths(moved);
    if (S.tab === "large") renderLargeList();
    renderSelbar();
  };
  if (REDUCED) finish();
  else setTimeout(finish, FADE_MS);
  const movedFiles = files.filter((f) => gone.has(f.path));
  const what = movedFiles.length === 1 ? ["“", nameEl(nameOf(movedFiles[0])), "”"] : plural(movedFiles.length, "file", "files");
  toast(trashToast(movedFiles.length && !error ? trashed(what, sum(movedFiles, frees)) : null,
    movedFiles.length, paths.length, error));
}

// The selection bar, at the bottom of the Large files tab while files are
// selected (or a trash runs).
const selbar = {node: null, asking: false};

function iCloudWarning(c, n) {
  const who = c === n ? (n === 1 ? "It's" : "All are") : c === 1 ? "1 is" : c + " are";
  return who + " in iCloud Drive: " + (c === 1 ? "it leaves" : "they leave") + " your other devices too.";
}

export function renderSelbar() {
  const L = S.large;
  const picked = selected();
  const show = S.tab === "large" && !!S.storage && (picked.length > 0 || L.busy);
  if (!selbar.node) {
    selbar.node = el("div", {id: "selbar", class: "selbar", role: "region", "aria-label": "Selection", hidden: true});
    document.body.append(selbar.node);
  }
  const bar = selbar.node;
  if (!show) {
    if (L.confirm === "bar") L.confirm = null;
    bar.hidden = true;
    bar.classList.remove("enter");
    selbar.asking = false;
    document.body.classList.remove("selbar-on");
    return;
  }
  if (bar.hidden) {
    bar.hidden = false;
    bar.classList.remove("enter");
    if (!REDUCED) {
      void bar.offsetWidth;
      bar.classList.add("enter");
    }
  }
  document.body.classList.add("selbar-on");
  const bytes = sum(picked);
  const freed = sum(picked, frees);
  const asking = !L.busy && L.confirm === "bar";
  if (L.busy) {
    fill(bar, el("p", {class: "sbline", role: "status"},
      el("b", {text: "Moving " + plural(movingPaths.size, "file", "files") + " to the Trash"})));
  } else if (asking) {
    const cloud = picked.filter((f) => f.cloud).length;
    const go = el("button", {type: "button", class: "pill small primary", text: "Move to Trash",
      onclick: () => trashFiles(selected())});
    fill(bar,
      el("div", {class: "sbtext", title: "Put Back in Finder returns them until you empty the Trash."},
        el("p", null, el("b", {text: "Move " + plural(picked.length, "file", "files") + " to the Trash?"}), " ",
          "Frees " + fmt(freed) + " when you empty it."),
        cloud ? el("p", {class: "qwarn", text: iCloudWarning(cloud, picked.length)}) : null),
      el("div", {class: "qbtns"},
        el("button", {type: "button", class: "pill small", text: "Cancel", onclick: () => {
          L.confirm = null;
          renderSelbar();
        }}),
        go));
    if (!selbar.asking) setTimeout(() => { if (go.isConnected) go.focus(); }, FOCUS_DELAY_MS);
  } else {
    fill(bar,
      el("div", {class: "sbtext"},
        el("p", null, el("b", {text: picked.length + " selected"}), " · ", el("b", {text: fmt(bytes)})),
        freed < 0.95 * bytes ? el("p", {class: "sbnote", text: "Frees " + fmt(freed) + "; the rest is shared with copies."}) : null),
      el("div", {class: "qbtns"},
        el("button", {type: "button", class: "pill small", text: "Clear", onclick: () => {
          L.sel.clear();
          L.confirm = null;
          renderLargeList();
          renderSelbar();
        }}),
        el("button", {type: "button", class: "pill small primary", text: "Move to Trash", onclick: () => {
          L.confirm = "bar";
          renderLargeList();
          renderSelbar();
        }})));
  }
  selbar.asking = asking;
}

// The browser's stand-in for Quick Look: the page's preview dialog.
export function openPreview(file) {
  const dialog = $("preview");
  const kind = kindOf(file);
  const image = pictureTile("pvimg thumb k-" + kind, icon(kind, "huge"), THUMBS.includes(kind) ? file.path : null, 1024, false);
  const done = el("button", {type: "button", class: "pill small primary", text: "Done", onclick: closePreview});
  fill($("pvbody"), image,
    el("div", {class: "pvinfo"},
      nameEl(nameOf(file), {class: "pvname"}, "h2"),
      el("p", {class: "pvmeta", text: [kindLabel(file), fmt(file.bytes), fileAge(file).text].filter(Boolean).join(" · ")}),
      el("p", {class: "pvpath", text: tilde(file.path)}),
      el("div", {class: "qbtns"},
        el("button", {type: "button", class: "pill small", text: "Show in Finder", onclick: () => reveal(file.path)}),
        done)));
  if (!dialog.open) dialog.showModal();
  setTimeout(() => { if (done.isConnected) done.focus(); }, FOCUS_DELAY_MS);
}

function closePreview() {
  const dialog = $("preview");
  if (dialog.open) dialog.close();
}

export function wirePreview() {
  const dialog = $("preview");
  dialog.addEventListener("click", (e) => {
    if (e.target === dialog) closePreview();
  });
  dialog.addEventListener("keydown", (e) => {
    if (e.key !== " ") return;
    e.preventDefault();
    closePreview();
  });
}
