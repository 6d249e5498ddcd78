#!/usr/bin/env node
// Dashboard page timings in Debian's chromium, with the page served by the
// built `tarn ui`:
//   - load: navigation start until the first frame after the Agents tab is
//     drawn, on a report of 150 worktrees, 20 sources and 40 plan items
//     that the server reads from report.json, and the script time within;
//   - tick: script time of each poll tick during a scripted first scan
//     (twelve steps, sources arriving as they are found), from chromium's
//     own ScriptDuration counter, and how many tank nodes each tick created.
//
//   node bench/page_bench.mjs            # TARN_BINARY=path/to/tarn to choose the binary
//
// Run by hand, never in CI.

import {fakeApi, fixtureHome, holdScan, json, launchBrowser, openPage, seedReport, startServer, until} from "../tests/page/harness.mjs";
import {fullReport, item, progress, reportReply, scanReply, source, STEPS, worktree} from "../tests/page/fixtures.mjs";
import {machineLine, median} from "./page_util.mjs";

const LOADS = 10;
const KINDS = ["share", "leftover", "redownload", "rebuild", "yours"];

const sources = Array.from({length: 20}, (_, i) =>
  source("src-" + i, (i < 12 ? 30 - 2 * i : 0.35 - 0.01 * i) * 1e9, KINDS[i % 5], {label: "Source " + i}));
const report = fullReport({
  sources,
  plan: Array.from({length: 40}, (_, i) => item("item-" + i, (i + 1) * 1e8, KINDS[i % 5],
    {title: "Plan item " + i, auto: i % 3 !== 0, cmd: "tarn free --only item-" + i})),
  worktrees: Array.from({length: 150}, (_, i) => worktree(i, {status: ["finished", "recent", "unpushed"][i % 3]})),
});

// Each load gets a server of its own that serves the report from report.json
// while its first scan is held, so the reply comes over real HTTP.
async function loads(browser) {
  const times = [];
  for (let i = 0; i < LOADS + 1; i++) {
    const fixture = fixtureHome();
    seedReport(fixture, report);
    const release = holdScan(fixture);
    const server = await startServer(fixture);
    const page = await openPage(browser);
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        const rest = document.getElementById("rest");
        if (!rest || rest.hidden) return;
        observer.disconnect();
        requestAnimationFrame(() => { window.__drawn = performance.now(); });
      }).observe(document, {subtree: true, attributes: true, attributeFilter: ["hidden"]});
    });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    await page.goto(server.url);
    const drawn = await until(page, () => window.__drawn);
    const {metrics} = await cdp.send("Performance.getMetrics");
    const script = metrics.find((m) => m.name === "ScriptDuration").value * 1000;
    if (i > 0) times.push([drawn, script]); // the first load warms the browser's caches
    await page.close();
    release();
    await server.stop();
    fixture.cleanup();
  }
  return times;
}

async function ticks(browser, url, reduced) {
  const page = await openPage(browser, {reduced});
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const scriptMs = async () => {
    const {metrics} = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "ScriptDuration").value * 1000;
  };
  // Step n of the scan: n steps done and the sources of those steps found.
  let step = 0;
  const samples = [];
  let last = null;
  await fakeApi(page, {
    "GET /api/report": () => json(step > STEPS.length ? reportReply(report) : reportReply(null, {scanning: true})),
    "GET /api/scan": async () => {
      const now = await scriptMs();
      if (last !== null) samples.push(now - last);
      last = now;
      step++;
      if (step > STEPS.length) return json(scanReply({gen: 1, scanning: false}));
      const found = sources.slice(0, Math.round(sources.length * step / STEPS.length));
      return json(scanReply({gen: 0, scanning: true, progress: progress(step - 1, {sources: found})}));
    },
  });
  await page.addInitScript(() => {
    // Counts distinct band nodes: a band moved to its new place in the
    // stack is added again but not created again.
    const seen = new WeakSet();
    window.__created = 0;
    addEventListener("DOMContentLoaded", () => {
      new MutationObserver((records) => {
        for (const r of records) {
          for (const node of r.addedNodes) {
            if (!seen.has(node)) window.__created++;
            seen.add(node);
          }
        }
      }).observe(document.getElementById("water"), {childList: true});
    });
  });
  await page.goto(url);
  await page.waitForFunction(() => window.tarn.state.mode === "ready", null, {timeout: 60000});
  const created = await page.evaluate(() => window.__created);
  await page.close();
  // The last sample holds the move to the dashboard, not a tick.
  return {samples: samples.slice(0, -1), created};
}

const fixture = fixtureHome();
const server = await startServer(fixture);
const browser = await launchBrowser();
try {
  const load = await loads(browser);
  console.log(`machine: ${machineLine()}`);
  const drawn = load.map(([d]) => d);
  console.log(`load, navigation to Agents tab drawn (${LOADS} loads): median ${median(drawn).toFixed(0)} ms, ` +
    `range ${Math.min(...drawn).toFixed(0)}–${Math.max(...drawn).toFixed(0)} ms; ` +
    `script time median ${median(load.map(([, s]) => s)).toFixed(1)} ms`);
  for (const reduced of [true, false]) {
    const {samples, created} = await ticks(browser, server.url, reduced);
    console.log(`tick script time, motion ${reduced ? "reduced" : "on"} (${samples.length} ticks): median ` +
      `${median(samples).toFixed(2)} ms, max ${Math.max(...samples).toFixed(2)} ms; tank bands created ${created}`);
  }
} finally {
  await browser.close();
  await server.stop();
  fixture.cleanup();
}
