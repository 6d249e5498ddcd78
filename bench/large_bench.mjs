#!/usr/bin/env node
// Large files tab timings in Debian's chromium, the page served by the
// built `tarn ui` with a storage result of 500 large files:
//   - tab switch: a click on the Large files tab until the frame after its
//     first rows are drawn;
//   - keystroke: a key in the search box until the frame after the list
//     is drawn again;
//   - select-all: a click on the select-all box until the frame after;
//   - show more: a click on "Show 120 more" until the frame after;
// each from the event's start to a task after the frame that shows the
// change, medians of 10 runs, with chromium's script, style and layout
// time within (its ScriptDuration, RecalcStyleDuration and LayoutDuration
// counters, which include the test's own small evaluations). Also checks that only the shown rows are in
// the DOM.
//
//   node bench/large_bench.mjs        # TARN_BINARY=path/to/tarn to choose the binary
//
// Run by hand, never in CI.

import {fakeApi, fixtureHome, json, launchBrowser, openPage, startServer, until} from "../tests/page/harness.mjs";
import {fullReport, reportReply, storageReply, storageResult} from "../tests/page/fixtures.mjs";
import {machineLine, manyLargeFiles, median} from "./page_util.mjs";

const RUNS = 10;
const storage = storageResult({large_files: manyLargeFiles()});

// Arms a measurement: from the next click or key (captured before the
// page's own handlers) until a task after the first frame in which
// `changed` holds. The result lands in window.__took.
const arm = (page, changed) => page.evaluate((source) => {
  window.__took = null;
  window.__old = document.querySelector("#view-large .lfbox")?.firstChild || null;
  const changed = new Function("return (" + source + ")();");
  const start = (e) => {
    document.removeEventListener("click", start, true);
    document.removeEventListener("keydown", start, true);
    const t0 = e.timeStamp;
    const tick = () => {
      if (changed()) setTimeout(() => { window.__took = performance.now() - t0; }, 0);
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  };
  document.addEventListener("click", start, true);
  document.addEventListener("keydown", start, true);
}, changed.toString());

const took = (page) => until(page, () => window.__took);

// Chromium's own counters of script, style and layout time, summed.
async function work(cdp) {
  const {metrics} = await cdp.send("Performance.getMetrics");
  const of = (name) => metrics.find((m) => m.name === name).value * 1000;
  return of("ScriptDuration") + of("RecalcStyleDuration") + of("LayoutDuration");
}
const rowsInDom = (page) => page.evaluate(() => document.querySelectorAll("#view-large .lfrow").length);
const redrawn = () => {
  const box = document.querySelector("#view-large .lfbox");
  return !!box && box.firstChild !== window.__old;
};

const fixture = fixtureHome();
const server = await startServer(fixture);
const browser = await launchBrowser();
try {
  const page = await openPage(browser);
  await fakeApi(page, {
    "GET /api/report": json(reportReply(fullReport())),
    "GET /api/storage": json(storageReply(storage)),
  });
  await page.goto(server.url + "#overview");
  await until(page, () => !!document.querySelector("#view-overview .dbar"));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const times = {tab: [], key: [], all: [], more: []};
  const works = {tab: [], key: [], all: [], more: []};
  const dom = new Set();
  for (let i = 0; i < RUNS + 1; i++) {
    let before = 0;
    const keep = async (name, ms) => {
      const spent = (await work(cdp)) - before;
      if (i > 0) {
        times[name].push(ms);
        works[name].push(spent);
      }
    };
    await page.click("#tab-overview");
    await until(page, () => !document.getElementById("view-overview").hidden);
    await page.evaluate(() => document.getElementById("view-large").replaceChildren());
    await arm(page, () => !document.getElementById("view-large").hidden && !!document.querySelector("#view-large .lfrow"));
    before = await work(cdp);
    await page.click("#tab-large");
    await keep("tab", await took(page));
    dom.add(await rowsInDom(page));

    await page.focus('input[aria-label="Search large files"]');
    await arm(page, redrawn);
    before = await work(cdp);
    await page.keyboard.press(String(i % 10));
    await keep("key", await took(page));
    dom.add(await rowsInDom(page));
    await page.fill('input[aria-label="Search large files"]', "");

    await arm(page, redrawn);
    before = await work(cdp);
    await page.click(".lfhead .check");
    await keep("all", await took(page));
    await page.click("#selbar >> text=Clear");

    await arm(page, redrawn);
    before = await work(cdp);
    await page.click("text=Show 120 more");
    await keep("more", await took(page));
    dom.add(await rowsInDom(page));
  }
  await page.close();
  console.log(`machine: ${machineLine({load: true})}`);
  console.log(`500 large files, ${RUNS} runs after one warm-up, medians (min–max):`);
  for (const [name, label] of [["tab", "tab switch → first rows painted"], ["key", "search keystroke → list redrawn"],
    ["all", "select-all → list redrawn"], ["more", "\"Show 120 more\" → 180 rows painted"]]) {
    const xs = times[name];
    console.log(`  ${label}: ${median(xs).toFixed(1)} ms (${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}); ` +
      `script, style and layout within ${median(works[name]).toFixed(1)} ms`);
  }
  console.log(`  rows in the DOM after each step: ${[...dom].sort((a, b) => a - b).join(", ")}`);
} finally {
  await browser.close();
  await server.stop();
  fixture.cleanup();
}
