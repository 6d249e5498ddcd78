// The storage tabs' frame: routing between the five tabs, loading and
// polling the storage result, the header and the scan display.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fail, fakeApi, json, liveSuite, openPage, until} from "./harness.mjs";
import {folder, fullReport, largeFile, reportReply, storageProgress, storageReply, storageResult, storageScanReply} from "./fixtures.mjs";

const live = liveSuite();

const shownTab = (page) => page.evaluate(() => ({
  tab: document.body.dataset.tab,
  selected: [...document.querySelectorAll("#tablist [role=tab]")]
    .filter((a) => a.getAttribute("aria-selected") === "true").map((a) => a.id),
  focusable: [...document.querySelectorAll("#tablist [role=tab]")].filter((a) => a.tabIndex === 0).map((a) => a.id),
  views: [...document.querySelectorAll("[role=tabpanel]")].filter((v) => !v.hidden).map((v) => v.id),
}));

const expectTab = (name) => ({tab: name, selected: ["tab-" + name], focusable: ["tab-" + name], views: ["view-" + name]});

test("the hash picks the tab and anything unknown is the Overview", async (t) => {
  const page = await openPage(live.browser, {reduced: true});
  await fakeApi(page, {
    "GET /api/report": json(reportReply(fullReport())),
    "GET /api/storage": json(storageReply(storageResult())),
  });
  await page.goto(live.server.url + "#large");
  await until(page, () => document.body.dataset.tab === "large");
  assert.deepEqual(await shownTab(page), expectTab("large"));
  const cases = [
    ["#system", "system"], ["#apps", "apps"], ["#agents", "agents"], ["#overview", "overview"],
    ["#bogus", "overview"], ["", "overview"], ["#setup", "agents"], ["#plan", "agents"], ["#large", "large"],
  ];
  for (const [hash, tab] of cases) {
    await t.test(`"${hash}" shows ${tab}`, async () => {
      await page.evaluate((h) => { location.hash = h; }, hash);
      await until(page, (want) => document.body.dataset.tab === want, tab);
      assert.deepEqual(await shownTab(page), expectTab(tab));
    });
  }
  await t.test("the storage tabs hide the Agents tab's Free button and setup link", async () => {
    await page.evaluate(() => { location.hash = "#agents"; });
    await until(page, () => !document.getElementById("freebtn").hidden);
    assert.equal(await page.locator("#setuplink").isVisible(), true);
    await page.evaluate(() => { location.hash = "#overview"; });
    await until(page, () => document.getElementById("freebtn").hidden);
    assert.equal(await page.locator("#setuplink").isHidden(), true);
  });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("arrow keys move along the tabs and wrap; Home and End go to the ends", async () => {
  const page = await openPage(live.browser, {reduced: true});
  await fakeApi(page, {"GET /api/report": json(reportReply(fullReport()))});
  await page.goto(live.server.url + "#agents");
  await until(page, () => document.body.dataset.tab === "agents");
  await page.focus("#tab-agents");
  const steps = [["ArrowRight", "overview"], ["ArrowRight", "large"], ["ArrowLeft", "overview"],
    ["ArrowLeft", "agents"], ["Home", "overview"], ["End", "agents"]];
  for (const [key, tab] of steps) {
    await page.keyboard.press(key);
    await until(page, (want) => document.body.dataset.tab === want, tab);
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-" + tab, key);
    assert.equal(new URL(page.url()).hash, "#" + tab);
  }
  await page.close();
});

test("#free opens the free dialog only when there is something to free", async (t) => {
  await t.test("without a report the page stays on Agents with no dialog", async () => {
    const page = await openPage(live.browser, {reduced: true});
    await fakeApi(page, {"GET /api/report": json(reportReply(null))});
    await page.goto(live.server.url + "#free");
    await until(page, () => window.tarn.state.mode === "first");
    assert.deepEqual(await shownTab(page), expectTab("agents"));
    assert.equal(await page.evaluate(() => document.getElementById("sheet").open), false);
    assert.equal(new URL(page.url()).hash, "#free");
    await page.close();
  });
  await t.test("with automatic bytes, on load and on a later hash change", async () => {
    const page = await openPage(live.browser, {reduced: true});
    await fakeApi(page, {"GET /api/report": json(reportReply(fullReport()))});
    await page.goto(live.server.url + "#free");
    await until(page, () => document.getElementById("sheet").open);
    assert.equal(new URL(page.url()).hash, "#agents");
    assert.equal(await page.locator("#sheettitle").textContent(), "Free 19.5 GB?");
    await page.keyboard.press("Escape");
    await until(page, () => !document.getElementById("sheet").open);
    await page.evaluate(() => { location.hash = "#overview"; });
    await until(page, () => document.body.dataset.tab === "overview");
    await page.evaluate(() => { location.hash = "#free"; });
    await until(page, () => document.getElementById("sheet").open);
    assert.deepEqual(await shownTab(page), expectTab("agents"));
    assert.equal(new URL(page.url()).hash, "#agents");
    await page.close();
  });
});

test("with nothing measured and a scan running, every storage tab shows the measuring card until the result lands", async () => {
  const page = await openPage(live.browser, {reduced: true, clock: true});
  const progress = storageProgress(2, {files: 1234567, bytes: 5e9, current: "/Users/me/code/app"});
  const now = {
    storage: storageReply(null, {scanning: true, progress}),
    scan: storageScanReply({gen: 0, scanning: true, progress}),
  };
  const api = await fakeApi(page, {
    "GET /api/report": json(reportReply(fullReport())),
    "GET /api/storage": () => json(now.storage),
    "GET /api/storage/scan": () => json(now.scan),
  });
  await page.goto(live.server.url + "#overview");
  await until(page, () => !!document.querySelector("#view-overview .mcard"));

  const card = (tab) => page.evaluate((name) => {
    const view = document.getElementById("view-" + name);
    const card = view.querySelector(".mcard");
    const reading = card && card.querySelector(".reading b");
    return card && {
      heading: card.querySelector("h2").textContent,
      count: card.querySelector(".mcount").textContent,
      files: card.querySelector(".mfigs b").textContent,
      measured: card.querySelectorAll(".mfigs b")[1].textContent,
      reading: reading.textContent,
      readingTitle: reading.title,
      tooltip: card.querySelector(".mline").title,
      segs: [...card.querySelectorAll(".segs span")].map((s) => s.className === "on"),
      steps: [...card.querySelectorAll(".steps li")].map((li) => li.className),
      // Only the card: nothing of the tab itself is drawn yet.
      cards: view.querySelectorAll(".card").length,
      state: document.getElementById("state").textContent,
      hair: parseFloat(document.getElementById("hairfill").style.width),
      rescanDisabled: document.getElementById("rescan").disabled,
    };
  }, tab);
  const phrases = {overview: "The overview and every tab", large: "Your large files", system: "System Data", apps: "Your apps"};
  for (const [tab, phrase] of Object.entries(phrases)) {
    await page.evaluate((h) => { location.hash = h; }, tab);
    await until(page, (name) => !!document.querySelector("#view-" + name + " .mcard"), tab);
    assert.deepEqual(await card(tab), {
      heading: "Measuring this Mac", count: "2 of 5", files: "1,234,567", measured: "5.0 GB",
      reading: "~/code/app", readingTitle: "/Users/me/code/app",
      tooltip: phrase + " fill in the moment the count is done.",
      segs: [true, true, false, false, false],
      steps: ["step done", "step done", "step active", "step waiting", "step waiting"],
      cards: 1, state: "Measuring", hair: 40, rescanDisabled: true,
    }, tab);
  }

  // Every step done and no folder being read.
  now.scan = storageScanReply({gen: 0, scanning: true, progress: storageProgress(5, {files: 2e6, bytes: 7e9})});
  await page.clock.runFor(600);
  await until(page, () => document.querySelector("#view-apps .mcount").textContent === "5 of 5");
  assert.equal(await page.locator("#view-apps .reading b").textContent(), "Putting it together");

  now.scan = storageScanReply({gen: 1, scanning: false});
  now.storage = storageReply(storageResult());
  await page.clock.runFor(600);
  await until(page, () => !document.querySelector("#view-apps .mcard"));
  await page.evaluate(() => { location.hash = "#overview"; });
  await until(page, () => !!document.querySelector("#view-overview .disk"));
  assert.equal(await page.locator("#state").textContent(), "");
  assert.equal(await page.locator("#rescan").isDisabled(), false);
  assert.equal(await page.locator("#rescan").getAttribute("title"), "Measured 10 min ago");
  assert.equal(await page.locator("#view-overview .upline").isHidden(), true);

  const polled = api.count("GET /api/storage/scan");
  await page.clock.runFor(5000);
  assert.equal(api.count("GET /api/storage/scan"), polled, "no scan runs, so nothing polls");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a held result being measured again shows the updating line; a rescan starts it", async () => {
  const page = await openPage(live.browser, {reduced: true, clock: true});
  const now = {scan: storageScanReply({gen: 1, scanning: false})};
  const api = await fakeApi(page, {
    "GET /api/report": json(reportReply(fullReport())),
    "GET /api/storage": [json(storageReply(storageResult())), json(storageReply(storageResult(), {gen: 2}))],
    "GET /api/storage/scan": () => json(now.scan),
    "POST /api/storage/rescan": json({started: true}),
  });
  await page.goto(live.server.url + "#overview");
  await until(page, () => !!document.querySelector("#view-overview .disk"));
  assert.equal(await page.locator("#view-overview .upline").isHidden(), true);

  now.scan = storageScanReply({gen: 1, scanning: true, progress: null});
  await page.click("#rescan");
  await until(page, () => !document.querySelector("#view-overview .upline").hidden);
  const line = () => page.evaluate(() => {
    const up = document.querySelector("#view-overview .upline");
    return {
      text: [...up.children].filter((n) => n.textContent).map((n) => n.textContent),
      fill: parseFloat(up.querySelector(".ubar span").style.width),
      state: document.getElementById("state").textContent,
    };
  });
  assert.deepEqual(await line(), {text: ["Updating"], fill: 4, state: "Updating"});
  assert.deepEqual(api.calls.find((c) => c.key === "POST /api/storage/rescan").body, {});

  now.scan = storageScanReply({gen: 1, scanning: true,
    progress: storageProgress(3, {files: 4200, bytes: 3.3e9, current: "/home/me/src"})});
  await page.clock.runFor(600);
  await until(page, () => document.querySelector("#view-overview .upline").textContent.includes("4,200"));
  assert.deepEqual(await line(), {text: ["Updating", "4,200 files", "3.3 GB measured", "~/src"], fill: 60, state: "Updating"});
  // The tab under the line stays drawn.
  assert.equal(await page.locator("#view-overview .disk").count(), 1);

  now.scan = storageScanReply({gen: 2, scanning: false});
  await page.clock.runFor(600);
  await until(page, () => document.querySelector("#view-overview .upline").hidden);
  assert.equal(api.count("GET /api/storage"), 2);
  await page.close();
});

test("failures: a failed first load offers Try again, a refused rescan says why", async () => {
  const page = await openPage(live.browser, {reduced: true});
  const api = await fakeApi(page, {
    "GET /api/report": json(reportReply(fullReport())),
    "GET /api/storage": [fail(500, "storage.json: <b>permission denied</b>"), json(storageReply(storageResult()))],
    "POST /api/storage/rescan": fail(403, "cross-origin request refused"),
  });
  await page.goto(live.server.url + "#system");
  await until(page, () => !!document.querySelector("#view-system .errorbox"));
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#view-system .errorbox > *")].map((n) => n.textContent)),
    ["Tarn Room couldn't measure this Mac.", "storage.json: <b>permission denied</b>", "Try again"]);
  await page.click("#view-system .errorbox button");
  // The error box goes as soon as the button is pressed; the rows come with the second answer.
  await until(page, () => !document.querySelector("#view-system .errorbox") && !!document.querySelector("#view-system .srow"));
  assert.equal(api.count("GET /api/storage"), 2);

  await page.click("#rescan");
  await until(page, () => document.getElementById("toast").textContent === "cross-origin request refused");
  assert.equal(await page.locator("#rescan").isDisabled(), false);
  assert.deepEqual(page.errors.filter((e) => !e.includes("status of 500") && !e.includes("status of 403")), []);
  await page.close();
});

test("the user's own home shows as ~ wherever it is", async (t) => {
  // Each home with the folders a scan of it lists (one to three levels
  // below it) and a large file in it; /opt lies outside every home.
  for (const home of ["/root", "/srv/people/ana", "/var/lib/build agent", "/home/ana"]) {
    await t.test(home, async () => {
      const storage = storageResult({
        folders: [folder(home + "/code", 200e9, 9), folder(home + "/code/app", 120e9, 5), folder(home + "/Movies", 50e9, 4)],
        large_files: [largeFile("holiday.mov", 8e9, {path: home + "/Movies/holiday.mov"}),
          largeFile("disk.iso", 6e9, {path: "/opt/images/disk.iso", kind: "disk-image", where: "Elsewhere"})],
      });
      const page = await openPage(live.browser, {reduced: true});
      await fakeApi(page, {"GET /api/report": json(reportReply(fullReport())), "GET /api/storage": json(storageReply(storage))});
      await page.goto(live.server.url + "#overview");
      await until(page, () => document.querySelectorAll("#view-overview .frow").length === 2);
      assert.deepEqual(await page.locator("#view-overview .frow .fpath").allTextContents(), ["~/code", "~/Movies"]);
      await page.click("#tab-large");
      await until(page, () => document.querySelectorAll("#view-large .lfrow").length === 2);
      assert.deepEqual(await page.locator("#view-large .lfrow .fdir").allTextContents(), ["~/Movies", "/opt/images"]);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
