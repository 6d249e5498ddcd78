// The Apps tab: installed apps with their bundle and Library data, long
// unused ones first, and what deleted apps left behind. Apps and leftovers
// can be shown in Finder and moved to the Trash.

import {$, clear, el, fill, fmt, nameEl, plural, REDUCED, toast} from "./base.js";
import {agoWords, appUnused, days, forWords, HALF_YEAR, ib, icon, sum, tilde, vhead} from "./storage_util.js";
import {S, scanState} from "./storage_frame.js";
import {dropPaths, moveToTrash, reveal, trashed} from "./files.js";
import {byName, FADE_MS, menu, pictureTile, trashToast} from "./large.js";

const ASORTS = [["unused", "Least used"], ["size", "Biggest"], ["name", "Name"]];
const IN_LIBRARY_MIN = 1e6;

const appsUI = {figure: null, box: null};

const appTotal = (app) => (Number(app.bytes) || 0) + (Number(app.support) || 0);
const leftKey = (group) => "left:" + String(group.bundle_id || "");
const leftName = (group) => String(group.name || group.bundle_id || "");

export function renderApps() {
  const view = clear($("view-apps"));
  const A = S.apps;
  appsUI.figure = S.storage ? el("p", {class: "stat"}) : null;
  appsUI.box = null;
  view.append(vhead("Apps", appsUI.figure));
  refreshAppsFigure();
  if (scanState(view, "Your apps")) return;

  const search = el("input", {type: "search", class: "search", placeholder: "Search apps", "aria-label": "Search apps",
    oninput: (e) => {
      A.q = e.currentTarget.value;
      renderAppLists();
    }});
  search.value = A.q;
  const toggle = el("button", {type: "button", class: "switch", role: "switch", "aria-checked": String(A.system),
    onclick: () => {
      A.system = !A.system;
      toggle.setAttribute("aria-checked", String(A.system));
      renderAppLists();
    }}, el("span", {class: "knob"}));
  view.append(
    el("div", {class: "toolbar"},
      el("label", {class: "searchbox"}, icon("search"), search),
      menu("Sort", ASORTS, A.sort, (value) => {
        A.sort = value;
        renderAppLists();
      }),
      el("label", {class: "bswitch", title: "Apps that come with macOS"}, el("span", {text: "Built-in apps"}), toggle)),
    appsUI.box = el("div", {class: "appbox"}));
  renderAppLists();
}

function refreshAppsFigure() {
  const figure = appsUI.figure;
  if (!figure || !S.storage) return;
  const own = S.storage.apps.filter((a) => !a.system);
  fill(figure, el("b", {text: fmt(sum(own, appTotal))}), " ",
    el("span", {text: plural(own.length, "app", "apps") + " with their files"}));
}

const lastUsedMs = (app) => {
  const at = when(app.last_used);
  return at ? at.getTime() : null;
};

const byTotal = (a, b) => appTotal(b) - appTotal(a);

function sortApps(apps, sort) {
  if (sort === "name") return apps.sort(byName);
  if (sort === "size") return apps.sort(byTotal);
  return apps.sort((a, b) => {
    const x = lastUsedMs(a);
    const y = lastUsedMs(b);
    if (x === null || y === null) return x === y ? byTotal(a, b) : x === null ? 1 : -1;
    return x - y || byTotal(a, b);
  });
}

function renderAppLists() {
  const box = appsUI.box;
  if (!box || !box.isConnected || !S.storage) return;
  const A = S.apps;
  refreshAppsFigure();
  const q = A.q.trim().toLowerCase();
  const matches = (name, id) => !q || (String(name || "").toLowerCase() + " " + String(id || "").toLowerCase()).includes(q);
  const apps = sortApps(S.storage.apps.filter((a) => (A.system || !a.system) && matches(a.name, a.bundle_id)), A.sort);

  const unused = apps.filter((a) => !a.system && appUnused(a));
  const never = apps.filter((a) => !a.system && !a.running && !when(a.last_used));
  const rest = apps.filter((a) => !unused.includes(a) && !never.includes(a));
  if (A.sort !== "name") {
    never.sort(byTotal);
    rest.sort(byTotal);
  }
  const groups = [];
  if (unused.length) groups.push(appGroup("Unused 6+ months", "Yours to keep or move to the Trash.", unused, appTotal, appRow));
  if (never.length) {
    groups.push(appGroup("Never opened", "macOS has no date for these. Often apps that came with the Mac and were never used.",
      never, appTotal, appRow));
  }
  if (rest.length) {
    groups.push(appGroup(unused.length || never.length ? "Everything else" : "Your apps",
      A.system ? "Apps that come with macOS can't be removed." : null, rest, appTotal, appRow));
  }
  if (!apps.length) groups.push(el("div", {class: "card emptycard", text: q ? "No apps match." : "No apps found."}));

  const left = S.storage.leftovers.filter((g) => matches(g.name, g.bundle_id))
    .sort((a, b) => (Number(b.bytes) || 0) - (Number(a.bytes) || 0));
  if (left.length) {
    groups.push(appGroup("Left by deleted apps", "Settings, caches and data with no app to use them.", left,
      (g) => Number(g.bytes) || 0, leftRow));
  }
  fill(box, groups);
}

function appGroup(title, tip, entries, bytesOf, row) {
  return el("section", {class: "card agroup"},
    el("div", {class: "ghead", title: tip},
      el("span", {class: "gtitle", text: title}),
      el("span", {class: "gcount", text: String(entries.length)}),
      el("span", {class: "gsum", text: fmt(sum(entries, bytesOf))})),
    el("div", {role: "list"}, entries.map(row)));
}

// The drawn glyph, replaced by the app's own icon once it loads.
const appIcon = (app) => pictureTile("thumb aicon", icon("app"), app.path ? String(app.path) : null, 96, true);

function appMeta(app) {
  const parts = [];
  if (app.running) {
    parts.push(el("span", {class: "badge open", text: "Open now"}));
  } else {
    const used = when(app.last_used);
    if (used) {
      const n = days(used);
      parts.push(n >= HALF_YEAR ? el("span", {class: "old", text: "Not opened in " + forWords(n)}) : "Opened " + agoWords(n));
    } else {
      parts.push("Never opened");
    }
  }
  if (app.installer) parts.push("Installer");
  if (app.app_store) parts.push("App Store");
  if (app.system) parts.push("Built in");
  return el("small", {class: "ameta"}, parts.map((part, i) => (i ? [" · ", part] : part)));
}

function askRow(key) {
  S.apps.confirm = key;
  renderAppLists();
}

function closeAsk() {
  S.apps.confirm = null;
  renderAppLists();
}

function askButtons(onMove) {
  return el("div", {class: "qbtns"},
    el("button", {type: "button", class: "pill small", text: "Cancel", onclick: closeAsk}),
    el("button", {type: "button", class: "pill small primary", text: "Move to Trash", onclick: onMove}));
}

function appRow(app) {
  const name = String(app.name || "");
  const support = Number(app.support) || 0;
  const inLibrary = support >= IN_LIBRARY_MIN;
  let trash = null;
  if (!app.system) {
    trash = app.running
      ? ib("trash", "Quit " + name + " first", null, {disabled: true})
      : ib("trash", "Move to Trash", () => askRow(app.path));
  }
  const question = S.apps.confirm === app.path && !app.system
    ? el("div", {class: "question", role: "group", "aria-label": "Move to Trash",
      title: inLibrary ? "Its " + fmt(support) + " in your Library stays; once the app is gone, it shows under Left by deleted apps." : null},
    el("p", null, "Move ", nameEl(name, null, "b"), " to the Trash? Frees " + fmt(app.bytes) + " when you empty it." +
      (app.installer || app.app_store ? " You can download it again from the App Store." : "")),
    askButtons(() => trashApp([app.path], nameEl(name), Number(app.bytes) || 0)))
    : null;
  return el("div", {class: "arow", role: "listitem", "data-path": String(app.path || "")},
    appIcon(app),
    el("span", {class: "aname"}, nameEl(name, {title: String(app.path || "")}, "b"), appMeta(app)),
    el("span", {class: "asize", title: inLibrary ? fmt(app.bytes) + " app, " + fmt(support) + " in your Library" : null},
      el("b", {text: fmt(appTotal(app))}), inLibrary ? el("small", {text: fmt(support) + " in Library"}) : null),
    el("span", {class: "acts"}, ib("folder", "Show in Finder", () => reveal(app.path)), trash),
    question);
}

function leftRow(group) {
  const A = S.apps;
  const key = leftKey(group);
  const name = leftName(group);
  const paths = group.paths;
  const folders = plural(paths.length, "folder", "folders");
  const open = A.open.has(key);
  const question = A.confirm === key
    ? el("div", {class: "question", role: "group", "aria-label": "Move to Trash", title: "No installed app uses them."},
      el("p", null, "Move ", el("b", {text: folders}), " ", nameEl(name), " left to the Trash? Frees " + fmt(group.bytes) +
        " when you empty it."),
      askButtons(() => trashApp(paths.slice(), [nameEl(name), "'s leftovers"], Number(group.bytes) || 0)))
    : null;
  return el("div", {class: "arow", role: "listitem", "data-path": String(paths[0] || "")},
    el("span", {class: "thumb aicon left"}, icon("leftover")),
    el("span", {class: "aname"},
      nameEl(name, null, "b"),
      el("small", {class: "ameta"},
        group.name ? [el("code", {class: "bundle", text: String(group.bundle_id || "")}), " "] : null,
        el("button", {type: "button", class: "linkish", "aria-expanded": String(open),
          text: (open ? "Hide " : "Show ") + folders, onclick: () => {
            if (A.open.has(key)) A.open.delete(key);
            else A.open.add(key);
            renderAppLists();
          }})),
      open ? el("ul", {class: "lpaths"}, paths.map((p) => el("li", {title: String(p), text: tilde(p)}))) : null),
    el("span", {class: "asize"}, el("b", {text: fmt(group.bytes)})),
    el("span", {class: "acts"},
      ib("folder", "Show in Finder", () => reveal(paths[0])),
      ib("trash", "Move to Trash", () => askRow(key))),
    question);
}

function appRowOf(path) {
  const box = appsUI.box;
  if (!box) return null;
  for (const row of box.querySelectorAll(".arow")) if (row.dataset.path === path) return row;
  return null;
}

async function trashApp(paths, phrase, bytes) {
  const row = appRowOf(paths[0]);
  if (row) row.classList.add("moving");
  const {moved, error} = await moveToTrash(paths);
  S.apps.confirm = null;
  const gone = new Set(moved);
  const every = paths.every((p) => gone.has(p));
  if (row) {
    row.classList.remove("moving");
    const question = row.querySelector(".question");
    if (question) question.remove();
    // A leftover group that keeps some of its folders stays.
    if (every) row.classList.add("gone");
  }
  const finish = () => {
    dropPaths(moved);
    if (S.tab === "apps") renderAppLists();
  };
  if (REDUCED) finish();
  else setTimeout(finish, FADE_MS);
  toast(trashToast(every && !error ? trashed(phrase, bytes) : null, paths.filter((p) => gone.has(p)).length, paths.length, error));
}
