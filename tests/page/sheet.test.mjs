// The free dialog: what it offers in each mode, the running free it cannot
// leave, the results and their errors, the snapshot release and the
// server's refusals.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fail, fakeApi, json, liveSuite, openPage, screenshot, until} from "./harness.mjs";
import {fullReport, item, reportReply, scanReply} from "./fixtures.mjs";

const live = liveSuite();

const SNAPSHOT_ITEM = item("snapshots", 3e9, "yours", {title: "Time Machine local snapshots", auto: false,
  cmd: "tmutil deletelocalsnapshots /"});

// The Agents tab of a report, with the free dialog's routes scripted.
async function agentsPage(report, api = {}, options = {}) {
  const page = await openPage(live.browser, {reduced: true, ...options});
  const calls = await fakeApi(page, {"GET /api/report": json(reportReply(report)), ...api});
  await page.goto(live.server.url + "#agents");
  await until(page, () => !document.getElementById("rest").hidden);
  return {page, calls};
}

const sheetOf = (page) => page.evaluate(() => {
  const body = document.getElementById("sheetbody");
  const texts = (sel) => [...body.querySelectorAll(sel)].map((n) => n.textContent);
  return {
    open: document.getElementById("sheet").open,
    phase: body.dataset.phase,
    title: body.querySelector("#sheettitle").textContent,
    lead: texts(".lead")[0],
    items: [...body.querySelectorAll(".sitem")].map((li) => {
      const mark = li.querySelector(".mark");
      return [mark.className.replace("mark ", ""), li.querySelector(".stitle").textContent, li.querySelector(".sbytes").textContent];
    }),
    modes: texts(".seg button[aria-pressed=true]"),
    stale: texts(".stale")[0] || null,
    errors: texts(".errs li"),
    code: texts(".tipline code")[0] || null,
    callout: texts(".callout p")[0] || null,
    buttons: texts(".sfoot button, .callout button, .tipline button"),
    logged: texts(".logged")[0] || "",
  };
});

const openFromHeader = async (page) => {
  await page.click("#freebtn");
  await until(page, () => document.getElementById("sheet").open);
};

test("the ask phase offers everything automatic, or just enough for the floor", async (t) => {
  const {page, calls} = await agentsPage(fullReport(), {
    "POST /api/free": json({results: [], free_before: 100e9, free_after: 100e9, expected: 0, snapshot_note: "", snapshots: 1}),
  });
  await openFromHeader(page);
  await t.test("everything", async () => {
    assert.deepEqual(await sheetOf(page), {
      open: true, phase: "ask", title: "Free 19.5 GB?",
      lead: "Ends at 119.5 GB free, 59.5 GB of room before your 60 GB floor. Never touches unpushed work.",
      items: [["auto", "Store identical files once", "4.2 GB"], ["auto", "Temp folders left by killed builds", "3.1 GB"],
        ["auto", "npm cache", "6.2 GB"], ["auto", "Go build cache down to 8 GB", "6.0 GB"]],
      modes: ["Everything"], stale: null, errors: [], code: null, callout: null,
      buttons: ["Cancel", "Free 19.5 GB"], logged: "Every step is logged",
    });
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Cancel");
  });
  await t.test("just enough, above the floor: only the kinds that cost nothing", async () => {
    await page.click("#sheetbody .seg button >> text=Just enough");
    const sheet = await sheetOf(page);
    assert.deepEqual([sheet.title, sheet.modes, sheet.items.map((i) => i[1])], ["Free 13.5 GB?", ["Just enough"],
      ["Store identical files once", "Temp folders left by killed builds", "npm cache"]]);
    await page.click("#sheetbody .sfoot button.primary");
    await until(page, () => document.getElementById("sheetbody").dataset.phase === "done");
    const post = calls.calls.find((c) => c.key === "POST /api/free");
    assert.deepEqual(post.body, {mode: "floor", ids: ["share-identical", "temp-leftovers", "npm-cache"]});
    assert.match(post.headers["x-tarn-token"], /^[0-9a-f]{48}$/);
  });
  await page.close();
});

test("just enough with only rebuild items and room to spare lists nothing", async () => {
  const plan = [item("go-build-cap", 6e9, "rebuild"), item("xcode", 2e9, "rebuild")];
  const {page} = await agentsPage(fullReport({plan}));
  await openFromHeader(page);
  await page.click("#sheetbody .seg button >> text=Just enough");
  const sheet = await sheetOf(page);
  assert.deepEqual([sheet.title, sheet.lead, sheet.items, sheet.buttons],
    ["Nothing to free this way", "You're already back under your floor.", [], ["Cancel"]]);
  // Below the floor the rebuild items are taken while free space is short.
  await page.evaluate(() => {
    window.tarn.state.freeNow = 57e9;
    window.tarn.openSheet("floor");
  });
  assert.deepEqual((await sheetOf(page)).items.map((i) => i[1]), ["Free go-build-cap"]);
  await page.close();
});

test("a report from an earlier run says its sizes will be measured again", async () => {
  const page = await openPage(live.browser, {reduced: true});
  await fakeApi(page, {"GET /api/report": json(reportReply(fullReport({at: new Date(Date.now() - 3 * 86400e3).toISOString()}), {stale: true}))});
  await page.goto(live.server.url + "#agents");
  await until(page, () => !document.getElementById("rest").hidden);
  await openFromHeader(page);
  assert.equal((await sheetOf(page)).stale, "Sizes from 3 days ago. Tarn Room measures again first.");
  await page.close();
});

test("a running free shows each step, cannot be closed, and ends with what it freed", async () => {
  let finish;
  const finished = new Promise((resolve) => { finish = resolve; });
  let scan = scanReply();
  const {page} = await agentsPage(fullReport(), {
    "GET /api/scan": () => json(scan),
    "POST /api/free": json({
      results: [
        {id: "share-identical", title: "Store identical files once", bytes: 4.2e9},
        {id: "temp-leftovers", title: "Temp folders left by killed builds", bytes: 3.1e9, err: "rm: permission denied"},
        {id: "npm-cache", title: "npm cache", bytes: 6.2e9},
        {id: "go-build-cap", title: "Go build cache down to 8 GB", bytes: 6e9},
      ],
      free_before: 100e9, free_after: 101e9, expected: 16.4e9, snapshot_note: "", snapshots: 1,
    }, {wait: finished}),
  });
  await openFromHeader(page);
  await page.click("#sheetbody .sfoot button.primary");
  await until(page, () => document.getElementById("sheetbody").dataset.phase === "running");
  let sheet = await sheetOf(page);
  assert.deepEqual([sheet.title, sheet.lead, sheet.items.map((i) => i[0])],
    ["Freeing 19.5 GB", "Measuring once more.", ["pending", "pending", "pending", "pending"]]);
  await screenshot(page, "sheet-running");

  scan = scanReply({freeing: {ids: ["share-identical", "temp-leftovers", "npm-cache", "go-build-cap"],
    current: "temp-leftovers", done: ["share-identical"]}});
  await until(page, () => document.querySelector("#sheetbody .lead").textContent.startsWith("Step"));
  sheet = await sheetOf(page);
  assert.deepEqual([sheet.lead, sheet.items.map((i) => i[0])],
    ["Step 2 of 4: Temp folders left by killed builds.", ["auto", "busy", "pending", "pending"]]);
  assert.equal(await page.locator("#state").textContent(), "Freeing space");

  // Neither Escape nor a click beside the sheet closes it now.
  await page.keyboard.press("Escape");
  await page.mouse.click(4, 4);
  assert.equal((await sheetOf(page)).open, true);

  scan = scanReply({free_now: 116.4e9,
    freeing: {ids: [], current: "", done: ["share-identical", "temp-leftovers", "npm-cache", "go-build-cap"]}});
  await until(page, () => document.querySelector("#sheetbody .lead").textContent === "Finishing up.");
  finish();
  await until(page, () => document.getElementById("sheetbody").dataset.phase === "done");
  sheet = await sheetOf(page);
  // 16.4 GB freed; the volume said 101 GB, but before + freed is 116.4 GB.
  assert.deepEqual([sheet.title, sheet.lead, sheet.errors, sheet.buttons, sheet.logged], ["Freed 16.4 GB.",
    "116.4 GB free, 56.4 GB of room before your 60 GB floor.",
    ["Temp folders left by killed builds: rm: permission denied"], ["Done"], ""]);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Done");
  await screenshot(page, "sheet-done");

  // The report behind the dialog already shows the result.
  const report = await page.evaluate(() => {
    const r = window.tarn.state.report;
    return {
      worktrees: r.sources.find((s) => s.id === "worktrees").bytes,
      goBuild: r.sources.find((s) => s.id === "go-build").bytes,
      temp: r.sources.find((s) => s.id === "temp-leftovers").bytes,
      plan: r.plan.map((it) => it.id),
      free: document.getElementById("freenum").textContent,
    };
  });
  assert.deepEqual(report, {worktrees: 43.8e9, goBuild: 8e9, temp: 3.1e9,
    plan: ["temp-leftovers", "worktrees-finished", "xcode-derived-old", "claude-projects"], free: "116.4"});

  await page.mouse.click(4, 4);
  await until(page, () => !document.getElementById("sheet").open);
  assert.equal(await page.evaluate(() => window.tarn.state.sheet), null);
  await page.close();
});

test("a free whose every item failed frees nothing and lists each error", async () => {
  const {page} = await agentsPage(fullReport(), {
    "POST /api/free": json({
      results: [
        {id: "share-identical", title: "Store identical files once", bytes: 4.2e9, err: "clone: operation not supported"},
        {id: "npm-cache", title: "npm cache", bytes: 6.2e9, err: "npm: exit status 1"},
      ],
      free_before: 100e9, free_after: 100e9, expected: 0, snapshot_note: "", snapshots: 0,
    }),
  });
  await openFromHeader(page);
  await page.click("#sheetbody .sfoot button.primary");
  await until(page, () => document.getElementById("sheetbody").dataset.phase === "done");
  const sheet = await sheetOf(page);
  assert.deepEqual([sheet.title, sheet.errors], ["Freed 0 GB.",
    ["Store identical files once: clone: operation not supported", "npm cache: npm: exit status 1"]]);
  await page.close();
});

test("a snapshot note leads to the snapshot release", async () => {
  const note = "2.0 GB of what Tarn Room freed is held by 1 Time Machine local snapshot and comes back when they expire, " +
    "usually within a day. tarn free --only snapshots releases it now.";
  const plan = [...fullReport().plan, SNAPSHOT_ITEM];
  const {page} = await agentsPage(fullReport({plan}), {
    "POST /api/free": json({results: [{id: "npm-cache", title: "npm cache", bytes: 6.2e9}],
      free_before: 100e9, free_after: 104.2e9, expected: 6.2e9, snapshot_note: note, snapshots: 1}),
  });
  await openFromHeader(page);
  await page.click("#sheetbody .sfoot button.primary");
  await until(page, () => document.getElementById("sheetbody").dataset.phase === "done");
  let sheet = await sheetOf(page);
  // With a note the volume's own figure stands.
  assert.deepEqual([sheet.title, sheet.lead, sheet.buttons], ["Freed 6.2 GB.",
    "104.2 GB free, 44.2 GB of room before your 60 GB floor.", ["Release snapshots", "Done"]]);
  assert.equal(sheet.callout, "2.0 GB of what Tarn Room freed is held by 1 Time Machine local snapshot and comes back when " +
    "they expire, usually within a day.");
  await page.click("#sheetbody .callout button");
  sheet = await sheetOf(page);
  assert.deepEqual([sheet.phase, sheet.title, sheet.items, sheet.buttons, sheet.logged], ["ask", "Release local snapshots?",
    [["ask", "Time Machine local snapshots", "3.0 GB"]], ["Cancel", "Release"], "Logged on this Mac"]);
  assert.equal(await page.locator("#sheetbody .cmd").textContent(), "tmutil deletelocalsnapshots /");
  await page.close();
});

test("releasing snapshots: done, or the admin command to copy", async (t) => {
  const plan = [...fullReport().plan, SNAPSHOT_ITEM];
  await t.test("released", async () => {
    const {page, calls} = await agentsPage(fullReport({plan}), {
      "POST /api/free": json({results: [{id: "snapshots", title: "Time Machine local snapshots", bytes: 3e9}],
        free_before: 100e9, free_after: 103e9, expected: 3e9, snapshot_note: "", snapshots: 1}),
    });
    await page.click("#snap button");
    await until(page, () => document.getElementById("sheet").open);
    await page.click("#sheetbody .sfoot button.primary");
    await until(page, () => document.getElementById("sheetbody").dataset.phase === "done");
    const sheet = await sheetOf(page);
    assert.deepEqual([sheet.title, sheet.lead, sheet.errors], ["Snapshots released.", "103.0 GB free. APFS can take a minute.", []]);
    assert.deepEqual(calls.calls.find((c) => c.key === "POST /api/free").body, {mode: "auto", ids: ["snapshots"]});
    assert.equal(await page.locator("#snap").isHidden(), true, "the report lists no snapshots any more");
    await page.close();
  });
  await t.test("macOS wants an admin", async () => {
    const command = "sudo tmutil deletelocalsnapshots 2024-01-01-000000";
    const {page} = await agentsPage(fullReport({plan}), {
      "POST /api/free": json({results: [{id: "snapshots", title: "Time Machine local snapshots", bytes: 3e9,
        err: "tmutil: exit status 1; run " + command + " (needs admin)"}],
      free_before: 100e9, free_after: 100e9, expected: 0, snapshot_note: "", snapshots: 1}),
    });
    await page.click("#snap button");
    await until(page, () => document.getElementById("sheet").open);
    await page.click("#sheetbody .sfoot button.primary");
    await until(page, () => document.getElementById("sheetbody").dataset.phase === "done");
    const sheet = await sheetOf(page);
    assert.deepEqual([sheet.title, sheet.lead, sheet.code, sheet.errors, sheet.buttons], ["The snapshots are still there.",
      "macOS wants an admin. Run this in Terminal, or wait a day.", command, [], ["Copy", "Done"]]);
    await screenshot(page, "sheet-admin");
    assert.equal(await page.locator("#snap").isVisible(), true);

    // A clipboard that refuses: the command is selected for the user to copy.
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
    });
    await page.click("#sheetbody .tipline button");
    await until(page, () => document.querySelector("#sheetbody .tipline button").textContent === "Press ⌘C");
    assert.equal(await page.evaluate(() => getSelection().toString()), command);
    await page.close();
  });
});

test("the server's refusal ends the dialog with its message", async () => {
  const {page} = await agentsPage(fullReport(), {"POST /api/free": fail(409, "Tarn Room is already freeing space")});
  await openFromHeader(page);
  await page.click("#sheetbody .sfoot button.primary");
  await until(page, () => document.getElementById("sheetbody").dataset.phase === "error");
  const sheet = await sheetOf(page);
  assert.deepEqual([sheet.title, sheet.lead, sheet.buttons], ["Tarn Room couldn't finish.", "Tarn Room is already freeing space", ["Close"]]);
  await screenshot(page, "sheet-error");
  await page.keyboard.press("Escape");
  await until(page, () => !document.getElementById("sheet").open);
  await page.close();
});

test("the ask phase closes on Escape, Cancel and a click beside it", async () => {
  const {page} = await agentsPage(fullReport());
  for (const close of [
    () => page.keyboard.press("Escape"),
    () => page.click("#sheetbody button >> text=Cancel"),
    () => page.mouse.click(4, 4),
  ]) {
    await openFromHeader(page);
    await close();
    await until(page, () => !document.getElementById("sheet").open);
    assert.equal(await page.evaluate(() => window.tarn.state.sheet), null);
  }
  await screenshot(page, "sheet-closed");
  await page.close();
});

test("engine texts in the dialog show literally", async () => {
  const XSS = '<img src=x onerror="window.__xss=(window.__xss||0)+1">';
  const plan = [item("a", 5e9, "leftover", {title: XSS, cmd: XSS}), {...SNAPSHOT_ITEM, title: XSS, cmd: XSS}];
  const {page} = await agentsPage(fullReport({plan}), {
    "POST /api/free": json({results: [{id: "a", title: XSS, bytes: 5e9, err: XSS}], free_before: 1, free_after: 1,
      expected: 0, snapshot_note: XSS + " tarn free --only snapshots releases it now.", snapshots: 1}),
  });
  await openFromHeader(page);
  await page.click("#sheetbody .sfoot button.primary");
  await until(page, () => document.getElementById("sheetbody").dataset.phase === "done");
  const sheet = await sheetOf(page);
  assert.deepEqual([sheet.errors, sheet.callout], [[XSS + ": " + XSS], XSS]);
  await page.click("#sheetbody .callout button");
  assert.equal(await page.locator("#sheetbody .stitle").textContent(), XSS);
  assert.equal(await page.locator("#sheetbody .cmd").textContent(), XSS);
  assert.deepEqual(await page.evaluate(() => [window.__xss || 0, document.querySelectorAll("img").length]), [0, 0]);
  await page.close();
});

for (const dark of [false, true]) {
  test(`screenshots of the asking dialog, ${dark ? "dark" : "light"}`, async () => {
    for (const width of [1280, 760]) {
      const {page} = await agentsPage(fullReport(), {}, {width, dark});
      await openFromHeader(page);
      await screenshot(page, `sheet-ask-${width}-${dark ? "dark" : "light"}`);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });
}
