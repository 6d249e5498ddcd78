// The first-scan view: what the Agents tab shows while the server has no
// report yet, the polling that follows the scan, and the move to the
// dashboard when the report lands. page.clock drives the page's timers.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fakeApi, json, liveSuite, openPage, runUntil, until, waitFor} from "./harness.mjs";
import {fullReport, progress, reportReply, scanReply, source, STEPS, storageProgress, storageReply, storageScanReply} from "./fixtures.mjs";

const live = liveSuite();

// A page in first mode whose /api/scan answers whatever `scan.reply` holds
// and whose /api/report answers `scan.report`.
async function firstScanPage(options = {}) {
  const page = await openPage(live.browser, {clock: true, reduced: true, ...options});
  const scan = {
    reply: scanReply({gen: 0, scanning: true}),
    report: reportReply(null, {scanning: true}),
  };
  const api = await fakeApi(page, {
    "GET /api/report": () => json(scan.report),
    "GET /api/scan": () => json(scan.reply),
  });
  await page.goto(live.server.url + "#agents");
  await until(page, () => !document.getElementById("measure").hidden);
  return {page, scan, api};
}

const view = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    count: $("mcount").textContent,
    line: $("mline").textContent,
    segsOn: document.querySelectorAll("#segs span.on").length,
    steps: [...document.querySelectorAll("#steps li")].map((li) => li.className.replace("step ", "")),
    state: $("state").textContent,
    hair: parseFloat($("hairfill").style.width),
    bands: [...document.querySelectorAll("#water .band .blabel")].map((n) => n.textContent),
    rest: !$("rest").hidden,
    measure: !$("measure").hidden,
  };
});

test("before any progress the card shows no counter and the tank is not measured yet", async () => {
  const {page} = await firstScanPage();
  const v = await view(page);
  assert.equal(v.count, "");
  assert.equal(v.line, "Caches, temp folders, agent history and worktrees.");
  assert.deepEqual(v.bands, ["Not measured yet"]);
  assert.equal(v.state, "Measuring");
  assert.equal(v.rest, false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the card follows the scan step by step", async (t) => {
  const {page, scan, api} = await firstScanPage();
  const cases = [
    {done: 3, count: "3 of 12", line: "Measuring temp folders, Codex and 6 more.", state: "Measuring · 3 of 12", hair: 25},
    {done: 9, count: "9 of 12", line: "Measuring Homebrew and Time Machine snapshots.", state: "Measuring · 9 of 12", hair: 75},
    {done: 10, count: "10 of 12", line: "Measuring Time Machine snapshots.", state: "Measuring · 10 of 12", hair: 83.3},
    {done: 11, count: "11 of 12", line: "Comparing files across agent worktrees.", state: "Measuring · 11 of 12", hair: 91.7},
    {done: 12, count: "12 of 12", line: "Putting it together.", state: "Measuring · 12 of 12", hair: 100},
  ];
  for (const c of cases) {
    await t.test(`${c.done} of 12 done`, async () => {
      scan.reply = scanReply({gen: 0, scanning: true, progress: progress(c.done)});
      await page.clock.runFor(400);
      await until(page, (line) => document.getElementById("mline").textContent === line, c.line);
      const v = await view(page);
      assert.deepEqual({count: v.count, state: v.state, hair: v.hair, segsOn: v.segsOn},
        {count: c.count, state: c.state, hair: c.hair, segsOn: c.done});
      const lastWaits = c.done < 11;
      assert.deepEqual(v.steps, STEPS.map((_, i) =>
        i < c.done ? "done" : i === 11 && lastWaits ? "waiting" : "active"));
    });
  }
  assert.ok(api.count("GET /api/scan") >= cases.length);
  await page.close();
});

// How many lines the text of each shown step counter takes.
const COUNTER_LINES = () => [...document.querySelectorAll(".mcount")]
  .filter((n) => n.getClientRects().length)
  .map((n) => {
    const text = document.createRange();
    text.selectNodeContents(n);
    return [n.textContent, new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size];
  });

test("at a phone's width a step counter stays on one line", async (t) => {
  for (const width of [360, 390]) {
    await t.test(`the first scan's card at ${width} px`, async () => {
      const {page, scan} = await firstScanPage({width});
      scan.reply = scanReply({gen: 0, scanning: true, progress: progress(10)});
      await page.clock.runFor(400);
      await until(page, () => document.getElementById("mcount").textContent === "10 of 12");
      assert.deepEqual(await page.evaluate(COUNTER_LINES), [["10 of 12", 1]]);
      await page.close();
    });
    await t.test(`the storage tabs' measuring card at ${width} px`, async () => {
      const page = await openPage(live.browser, {width, reduced: true});
      const steps = ["Disk", "Spotlight", "Your home folder", "Applications", "System Data", "Leftovers"];
      await fakeApi(page, {
        "GET /api/storage": json(storageReply(null, {scanning: true, progress: storageProgress(4, {steps, done: steps.slice(0, 4)})})),
        "GET /api/storage/scan": json(storageScanReply({gen: 0, scanning: true,
          progress: storageProgress(4, {steps, done: steps.slice(0, 4)})})),
      });
      await page.goto(live.server.url + "#overview");
      await until(page, () => document.querySelector("#view-overview .mcount")?.textContent === "4 of 6");
      assert.deepEqual(await page.evaluate(COUNTER_LINES), [["4 of 6", 1]]);
      await page.close();
    });
  }
});

test("sources found so far fill the tank band by band", async () => {
  const {page, scan} = await firstScanPage();
  scan.reply = scanReply({gen: 0, scanning: true,
    progress: progress(4, {sources: [source("go-build", 30e9, "rebuild", {label: "Go build cache"}), source("tiny", 1e6)]})});
  await page.clock.runFor(400);
  await until(page, () => document.querySelectorAll("#water .band").length === 3);
  const v = await view(page);
  assert.deepEqual(v.bands, ["Not measured yet", "Smaller caches and folders", "Go build cache"]);
  await page.close();
});

test("a new report ends the first scan: the dashboard comes in and polling stops", async () => {
  const {page, scan, api} = await firstScanPage({reduced: false});
  scan.reply = scanReply({gen: 0, scanning: true, progress: progress(11)});
  await page.clock.runFor(400);
  await until(page, () => document.getElementById("mcount").textContent === "11 of 12");
  // From here only runFor moves the page's time, so the card's exit cannot
  // finish on its own between two checks on a slow machine.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 3000));

  await page.evaluate(() => {
    window.__entered = [];
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.target.classList.contains("reveal")) window.__entered.push(r.target.id + " " + r.target.style.animationDelay);
      }
    }).observe(document.getElementById("rest"), {subtree: true, attributes: true, attributeFilter: ["class"]});
  });
  scan.report = reportReply(fullReport(), {gen: 1});
  scan.reply = scanReply({gen: 1, scanning: false});
  // The poll the pause let run may still be on its way and set its next
  // timer only once answered, so the clock moves in steps until the report
  // lands; each step is shorter than the card's exit.
  await runUntil(page, 400, () => document.getElementById("measure").classList.contains("leaving"));
  assert.equal((await view(page)).rest, false, "the sections wait until the card has gone");
  await page.clock.runFor(500);
  await until(page, () => !document.getElementById("rest").hidden);
  const v = await view(page);
  assert.equal(v.measure, false);
  assert.equal(v.state, "");
  assert.equal(await page.locator("#plantitle").textContent(), "What Tarn Room will free");
  assert.deepEqual(await page.evaluate(() => window.__entered),
    ["plan 0ms", "setup 90ms", "agentsblock 180ms", "wtblock 270ms"], "each section enters in turn");

  const polled = api.count("GET /api/scan");
  await page.clock.runFor(5000);
  assert.equal(api.count("GET /api/scan"), polled, "nothing runs, so nothing polls");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a stale report is dimmed while the first scan of the run updates it; a rescan polls again", async () => {
  const page = await openPage(live.browser, {clock: true, reduced: true});
  let scan = scanReply({gen: 0, scanning: true, progress: progress(2)});
  const api = await fakeApi(page, {
    "GET /api/report": [
      json(reportReply(fullReport(), {gen: 0, stale: true, scanning: true})),
      json(reportReply(fullReport(), {gen: 1})),
      json(reportReply(fullReport(), {gen: 2})),
    ],
    "GET /api/scan": () => json(scan),
    "POST /api/rescan": json({started: true}),
  });
  await page.goto(live.server.url + "#agents");
  await until(page, () => document.getElementById("state").textContent === "Updating · 2 of 12");
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".dim")].map((n) => n.id)),
    ["groups", "agents", "wtblock"]);
  assert.equal(await page.locator("#rescan").isDisabled(), true);

  scan = scanReply({gen: 1, scanning: false});
  await page.clock.runFor(400);
  await until(page, () => document.getElementById("state").textContent === "");
  assert.equal(await page.locator(".dim").count(), 0);
  assert.equal(await page.locator("#rescan").isDisabled(), false);
  let polled = api.count("GET /api/scan");
  await page.clock.runFor(10000);
  assert.equal(api.count("GET /api/scan"), polled, "polling stops once nothing runs");

  scan = scanReply({gen: 1, scanning: true, progress: progress(0)});
  await page.click("#rescan");
  await until(page, () => document.getElementById("state").textContent === "Updating · 0 of 12");
  assert.equal(api.count("POST /api/rescan"), 1);
  scan = scanReply({gen: 2, scanning: false});
  await page.clock.runFor(400);
  await until(page, () => document.getElementById("state").textContent === "");
  assert.equal(api.count("GET /api/report"), 3);
  polled = api.count("GET /api/scan");
  await page.clock.runFor(10000);
  assert.equal(api.count("GET /api/scan"), polled);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("while a free runs the header says so and a new report waits for the scan after it", async () => {
  const page = await openPage(live.browser, {clock: true, reduced: true});
  const freeing = {ids: ["temp-leftovers", "npm-cache"], current: "npm-cache", done: ["temp-leftovers"]};
  let scan = scanReply({gen: 1, scanning: false, freeing});
  const api = await fakeApi(page, {
    "GET /api/report": [json(reportReply(fullReport(), {scanning: true})), json(reportReply(fullReport(), {gen: 2}))],
    "GET /api/scan": () => json(scan),
  });
  await page.goto(live.server.url + "#agents");
  await until(page, () => document.getElementById("state").textContent === "Freeing space");
  assert.equal(await page.locator("#freebtn").isDisabled(), true);

  // A scan finished before the free started; its report is not taken yet.
  scan = scanReply({gen: 2, scanning: false, freeing});
  for (let i = 0; i < 2; i++) {
    const polled = api.count("GET /api/scan");
    await page.clock.runFor(400);
    await waitFor(() => api.count("GET /api/scan") > polled, "the next poll");
  }
  assert.equal(api.count("GET /api/report"), 1);

  scan = scanReply({gen: 2, scanning: true, progress: progress(4)});
  await page.clock.runFor(400);
  await until(page, () => document.getElementById("state").textContent === "Updating · 4 of 12");
  assert.equal(await page.locator("#freebtn").isDisabled(), false);

  scan = scanReply({gen: 3, scanning: false});
  await page.clock.runFor(400);
  await until(page, () => document.getElementById("state").textContent === "");
  assert.equal(api.count("GET /api/report"), 2);
  assert.deepEqual(page.errors, []);
  await page.close();
});
