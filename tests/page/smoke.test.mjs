// The page against the real server with nothing scripted (the Agents tab
// and the Overview from real scans of a fixture home), and screenshots of
// the Agents tab at three widths in light and dark for a person to look at.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {after, before, test} from "node:test";
import {fakeApi, fixtureHome, holdScan, json, launchBrowser, openPage, screenshot, seedReport, startServer, until} from "./harness.mjs";
import {fullReport, progress, reportReply, scanReply, source} from "./fixtures.mjs";

// A real first scan of an empty home is quick, but CI may be slow.
const SCAN = 120000;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function live(seed, prepare) {
  const fixture = fixtureHome();
  if (seed) seedReport(fixture, seed);
  const extra = prepare ? prepare(fixture) : null;
  const server = await startServer(fixture);
  return {fixture, server, extra, async stop() {
    if (typeof extra === "function") extra();
    await server.stop();
    fixture.cleanup();
  }};
}

test("the page loads from the server and shows the first scan, then the report it finds", async () => {
  const run = await live();
  try {
    const page = await openPage(browser, {bridge: true});
    await page.goto(run.server.url + "#agents");
    await until(page, () => !document.getElementById("measure").hidden || !document.getElementById("rest").hidden);
    assert.equal(await page.locator("#view-agents").isVisible(), true);
    assert.equal(await page.title(), "Tarn Room");
    assert.match(await page.locator("footer").textContent(), /Tarn Room 0\.3\.3/);
    assert.equal(await page.locator("footer span[title]").getAttribute("title"), "Settings in ~/.config/tarn/config.json");

    await page.waitForFunction(() => window.tarn.state.mode === "ready" && !window.tarn.state.scanning, null, {timeout: SCAN});
    await until(page, () => !document.getElementById("rest").hidden);
    await screenshot(page, "live-agents");
    assert.deepEqual(await page.evaluate(() => window.__bridge), [], "the Agents tab posts nothing to the app");
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await run.stop();
  }
});

test("a report from an earlier run shows at once, dimmed while the run's first scan replaces it", async () => {
  // The hold on the scan ends by itself after some seconds, so the browser is
  // made ready before the server starts, leaving only the page's own load
  // inside the hold.
  const page = await openPage(browser);
  const run = await live(fullReport({at: "2024-03-01T10:00:00Z"}), holdScan);
  try {
    await page.goto(run.server.url + "#agents");
    // Read at the first sight of the report, while the scan is surely held.
    const shown = await until(page, () => !document.getElementById("rest").hidden && {
      mode: window.tarn.state.mode,
      agent: document.querySelector("#agents .aname").textContent,
      dimmed: [...document.querySelectorAll(".dim")].map((n) => n.id),
    });
    assert.deepEqual(shown, {mode: "ready", agent: "Claude Code", dimmed: ["groups", "agents", "wtblock"]});
    run.extra();
    await page.waitForFunction(() => window.tarn.state.gen >= 1 && !window.tarn.state.stale, null, {timeout: SCAN});
    await until(page, () => document.querySelectorAll(".dim").length === 0);
    assert.equal(await page.locator("#agentsblock").isHidden(), true, "the empty home has no agents");
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await run.stop();
  }
});

test("the Overview draws from the real storage scan of the fixture home", async () => {
  const run = await live(null, (fixture) => {
    for (const [dir, size] of [["code/app", 3], ["code/site", 1], ["Movies", 2]]) {
      fs.mkdirSync(path.join(fixture.home, dir), {recursive: true});
      fs.writeFileSync(path.join(fixture.home, dir, "data.bin"), Buffer.alloc(size * 1024 * 1024, 1));
    }
  });
  try {
    const page = await openPage(browser, {bridge: true});
    await page.goto(run.server.url);
    await until(page, () => document.body.dataset.tab === "overview" && !!document.querySelector("#view-overview .ohero"));
    await page.waitForFunction(() => !!document.querySelector("#view-overview .disk"), null, {timeout: SCAN});
    const drawn = await page.evaluate(() => {
      const view = document.getElementById("view-overview");
      return {
        first: view.firstElementChild.className,
        access: window.tarn.storage.S.storage.full_disk_access,
        bar: view.querySelector(".dbar").getAttribute("aria-label"),
        cards: view.querySelectorAll(".ccard").length,
        stale: window.tarn.storage.S.stale,
        roots: [...view.querySelectorAll(".frow .fpath")].map((n) => n.textContent),
      };
    });
    // The fixture home lies outside /home and /Users, and still reads as ~.
    assert.deepEqual(drawn.roots.slice(0, 2), ["~/code", "~/Movies"]);
    assert.equal(drawn.first, drawn.access ? "ohero" : "note caution");
    assert.match(drawn.bar, /(^|, )Free \d/);
    assert.equal(drawn.cards, 4);
    assert.equal(drawn.stale, false);
    await until(page, () => !window.tarn.storage.S.scanning && document.getElementById("state").textContent === "");
    await screenshot(page, "live-overview");
    assert.deepEqual(await page.evaluate(() => window.__bridge), [], "drawing posts nothing to the app");
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await run.stop();
  }
});

test("screenshots of the Agents tab and the first scan", async () => {
  const run = await live();
  try {
    const report = fullReport({free: 55e9});
    const first = scanReply({gen: 0, scanning: true, free_now: 55e9, progress: progress(5, {free: 55e9,
      sources: [source("go-build", 14e9, "rebuild", {label: "Go build cache"}), source("npm", 6.2e9, "redownload", {label: "npm cache"}),
        source("pip", 0.3e9, "redownload")]})});
    for (const dark of [false, true]) {
      for (const width of [1280, 900, 760]) {
        const scheme = dark ? "dark" : "light";
        const ready = await openPage(browser, {width, dark, reduced: true});
        await fakeApi(ready, {"GET /api/report": json(reportReply(report, {free_now: 55e9}))});
        await ready.goto(run.server.url + "#agents");
        await until(ready, () => !document.getElementById("rest").hidden);
        await screenshot(ready, `agents-${width}-${scheme}`);
        assert.deepEqual(ready.errors, [], `agents ${width} ${scheme}`);
        await ready.close();

        const measuring = await openPage(browser, {width, dark, reduced: true});
        await fakeApi(measuring, {
          "GET /api/report": json(reportReply(null, {scanning: true, free_now: 55e9})),
          "GET /api/scan": json(first),
        });
        await measuring.goto(run.server.url + "#agents");
        await until(measuring, () => document.getElementById("mcount").textContent === "5 of 12");
        await screenshot(measuring, `first-${width}-${scheme}`);
        assert.deepEqual(measuring.errors, [], `first scan ${width} ${scheme}`);
        await measuring.close();
      }
    }
  } finally {
    await run.stop();
  }
});
