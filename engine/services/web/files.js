// File actions: inside Tarn Room through its native bridge, in a browser
// through the server's file routes. The server decides what really moved.

import {api, fmt, toast} from "./base.js";
import {list, S} from "./storage_frame.js";
import {openPreview} from "./large.js";

const NO_REPLY = "Tarn Room didn't hear back from Finder. Check the Trash before trying again.";
const TRASH_BUSY = "Tarn Room is already moving files to the Trash";
const REPLY_WAIT_MS = 120000;

export const bridge = () => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  return (handlers && handlers.tarn) || null;
};

// Replies carry no id: one wait per action, ended by the next reply for it.
const waits = new Map();

window.tarnNative = (reply) => {
  if (!reply || typeof reply !== "object") return;
  const wait = waits.get(reply.action);
  if (wait) {
    waits.delete(reply.action);
    clearTimeout(wait.timer);
    wait.resolve(reply);
  } else if (reply.ok === false && reply.error) {
    toast(String(reply.error));
  }
};

// Posts one message to the app; with `wait`, resolves to the app's reply or
// to a failure after two minutes without one.
function native(action, paths, wait) {
  try {
    bridge().postMessage({action, paths});
  } catch (e) {
    return Promise.resolve({action, ok: false, paths: [], error: String((e && e.message) || e)});
  }
  if (!wait) return Promise.resolve({action, ok: true, paths});
  return new Promise((resolve) => {
    const wait = {resolve};
    wait.timer = setTimeout(() => {
      if (waits.get(action) === wait) waits.delete(action);
      resolve({action, ok: false, paths: [], error: NO_REPLY});
    }, REPLY_WAIT_MS);
    waits.set(action, wait);
  });
}

export async function quickLook(file) {
  if (!bridge()) return openPreview(file);
  const reply = await native("quicklook", [file.path], false);
  if (!reply.ok) toast(reply.error);
}

export async function reveal(path) {
  if (bridge()) {
    const reply = await native("reveal", [path], false);
    if (!reply.ok) toast(reply.error);
    return;
  }
  try {
    await api("/api/files/reveal", {path});
  } catch (e) {
    toast(e.message);
  }
}

// Resolves to {moved, error}: the paths that left their place, and the
// error text ("" for none).
export async function moveToTrash(paths) {
  if (!bridge()) {
    try {
      const reply = await api("/api/files/trash", {paths});
      return {moved: list(reply.trashed), error: reply.error || ""};
    } catch (e) {
      return {moved: [], error: e.message};
    }
  }
  // A second trash would take the first one's reply: refused as the server
  // refuses a second trash.
  if (waits.has("trash")) return {moved: [], error: TRASH_BUSY};
  const reply = await native("trash", paths, true);
  let moved;
  try {
    moved = list((await api("/api/files/forget", {paths})).forgot);
  } catch (e) {
    moved = reply.ok ? paths.slice() : [];
  }
  const error = reply.ok ? "" : reply.error || "Finder couldn't move them to the Trash.";
  return {moved, error};
}

// Drops moved paths from the selection and the shown result, as the server
// has dropped them from its own.
export function dropPaths(moved) {
  const gone = new Set(moved);
  for (const path of gone) S.large.sel.delete(path);
  const storage = S.storage;
  if (!storage) return;
  storage.large_files = storage.large_files.filter((f) => !gone.has(f.path));
  storage.apps = storage.apps.filter((a) => !gone.has(a.path));
  for (const group of storage.leftovers) group.paths = group.paths.filter((p) => !gone.has(p));
  storage.leftovers = storage.leftovers.filter((group) => group.paths.length > 0);
}

// `what` is a text or a list of texts and nodes, as el takes.
export const trashed = (what, bytes) => ["Moved ", what, " to the Trash. Empty it to get " + fmt(bytes) + " back."];
