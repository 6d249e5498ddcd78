#!/usr/bin/env node
// Overview tab timings in Debian's chromium, with the page served by the
// built `tarn ui` from a storage.json of 500 large files, 80 folders and
// 60 apps:
//   - load: navigation start until the first frame after the Overview's
//     disk bar is drawn, and the page's script time within;
//   - reply: the time of the page's GET /api/storage, request start to
//     response end, from the browser's resource timing;
// each against a cold server (fresh, as Tarn Room's window starts one) and
// a warm one (its own scans finished).
//
//   node bench/overview_bench.mjs        # TARN_BINARY=path/to/tarn to choose the binary
//
// Run by hand, never in CI.

import fs from "node:fs";
import path from "node:path";
import {fixtureHome, launchBrowser, openPage, sleep, startServer, until} from "../tests/page/harness.mjs";
import {app, category, daysAgo, folder, storageResult} from "../tests/page/fixtures.mjs";
import {machineLine, manyLargeFiles, median} from "./page_util.mjs";

const LOADS = 10;

const storage = storageResult({
  categories: ["apps", "documents", "media", "mail", "icloud", "developer", "system", "other"]
    .map((id, i) => category(id, (i + 1) * 11e9)),
  large_files: manyLargeFiles(),
  folders: Array.from({length: 80}, (_, i) => folder(
    i < 20 ? "/Users/me/top-" + i : "/Users/me/top-" + (i % 20) + "/sub-" + i, (80 - i) * 1e9, i * 1000)),
  apps: Array.from({length: 60}, (_, i) => app("App " + i, {last_used: daysAgo(i * 9), support: i * 10e6, system: i % 10 === 0})),
});

function seedStorage(fixture) {
  fs.mkdirSync(fixture.stateDir, {recursive: true, mode: 0o700});
  fs.writeFileSync(path.join(fixture.stateDir, "storage.json"), JSON.stringify(storage, null, 2) + "\n", {mode: 0o600});
}

// One load: navigation until the disk bar's first frame, the storage
// reply's time and the script time.
async function loadOnce(browser, url) {
  const page = await openPage(browser);
  await page.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (!document.querySelector("#view-overview .dbar")) return;
      observer.disconnect();
      requestAnimationFrame(() => { window.__drawn = performance.now(); });
    }).observe(document, {subtree: true, childList: true});
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.goto(url + "#overview");
  const drawn = await until(page, () => window.__drawn);
  const reply = await page.evaluate(() => {
    const entry = performance.getEntriesByType("resource").find((e) => new URL(e.name).pathname === "/api/storage");
    return entry.responseEnd - entry.requestStart;
  });
  const {metrics} = await cdp.send("Performance.getMetrics");
  const script = metrics.find((m) => m.name === "ScriptDuration").value * 1000;
  await page.close();
  return {drawn, reply, script};
}

// Cold: each load gets a server of its own that reads the result from
// storage.json at start, as Tarn Room's window does; that first storage
// request also starts the run's storage scan, beside its first reclaim
// scan. Warm: one server whose own scans have finished.
async function loads(browser, warm) {
  const times = [];
  let shared = null;
  if (warm) {
    shared = fixtureHome();
    seedStorage(shared);
    shared.server = await startServer(shared);
    await loadOnce(browser, shared.server.url);
    const scanning = (route) => fetch(shared.server.url + route).then((r) => r.json()).then((reply) => reply.scanning);
    while ((await scanning("api/scan")) || (await scanning("api/storage/scan"))) await sleep(200);
  }
  for (let i = 0; i < LOADS + 1; i++) {
    if (warm) {
      const t = await loadOnce(browser, shared.server.url);
      if (i > 0) times.push(t);
      continue;
    }
    const fixture = fixtureHome();
    seedStorage(fixture);
    const server = await startServer(fixture);
    const t = await loadOnce(browser, server.url);
    if (i > 0) times.push(t); // the first load warms the browser's caches
    await server.stop();
    fixture.cleanup();
  }
  if (shared) {
    await shared.server.stop();
    shared.cleanup();
  }
  return times;
}

const browser = await launchBrowser();
try {
  console.log(`machine: ${machineLine({load: true})}`);
  console.log(`storage.json: ${(JSON.stringify(storage, null, 2).length / 1e6).toFixed(2)} MB`);
  for (const warm of [false, true]) {
    const times = await loads(browser, warm);
    const of = (key) => times.map((t) => t[key]);
    const range = (key, digits) => `${Math.min(...of(key)).toFixed(digits)}–${Math.max(...of(key)).toFixed(digits)}`;
    console.log(`${warm ? "warm" : "cold"} server, ${LOADS} loads: navigation to Overview with its disk bar median ` +
      `${median(of("drawn")).toFixed(0)} ms (${range("drawn", 0)}), script time ${median(of("script")).toFixed(1)} ms; ` +
      `GET /api/storage median ${median(of("reply")).toFixed(1)} ms (${range("reply", 1)})`);
  }
} finally {
  await browser.close();
}
