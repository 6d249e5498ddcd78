// The Large files tab against the real server and its real trash, and
// screenshots of the Large files, System Data and Apps tabs for a person to
// look at.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {test} from "node:test";
import {fail, fakeApi, fixtureHome, json, liveSuite, openPage, screenshot, startServer, until} from "./harness.mjs";
import {app, daysAgo, fullReport, largeFile, reportReply, storageReply, storageResult, ZERO_TIME} from "./fixtures.mjs";

const live = liveSuite();

// A real first scan of a small home is quick, but CI may be slow.
const SCAN = 120000;

test("in a browser, a file the server's scan lists goes to the Trash through the real trash route", async () => {
  const fixture = fixtureHome();
  // Files of a few megabytes count as large here, so the fixture stays small.
  fixture.env.TARN_LARGE_MIN = "1000000";
  const movies = path.join(fixture.home, "Movies");
  fs.mkdirSync(movies);
  const file = path.join(movies, "clip <i>one.mov");
  fs.writeFileSync(file, Buffer.alloc(3e6, 1));
  fs.writeFileSync(path.join(movies, "keep.mov"), Buffer.alloc(2e6, 1));
  const server = await startServer(fixture);
  try {
    const page = await openPage(live.browser, {reduced: true});
    await page.goto(server.url + "#large");
    await page.waitForFunction(() => document.querySelectorAll("#view-large .lfrow").length === 2, null, {timeout: SCAN});
    const row = page.locator("#view-large .lfrow", {has: page.locator(".lfn", {hasText: "clip <i>one.mov"})});
    // The fixture home lies outside /home and /Users, and still reads as ~.
    assert.equal(await row.locator(".fdir").textContent(), "~/Movies");
    assert.equal(await row.locator(".fdir").getAttribute("title"), file);
    await row.locator('button[aria-label="Move to Trash"]').click();
    await row.locator(".question >> text=Move to Trash").click();
    await page.waitForFunction(() => document.querySelectorAll("#view-large .lfrow").length === 1, null, {timeout: SCAN});
    assert.equal(await page.locator("#toast").textContent(), "Moved “clip <i>one.mov” to the Trash. Empty it to get 3 MB back.");
    assert.equal(fs.existsSync(file), false);
    assert.equal(fs.existsSync(path.join(fixture.home, ".local/share/Trash/files", "clip <i>one.mov")), true);
    const stored = JSON.parse(fs.readFileSync(path.join(fixture.stateDir, "storage.json"), "utf8"));
    assert.deepEqual((stored.large_files || []).map((f) => path.basename(f.path)), ["keep.mov"]);
    assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(e)), []);
    await page.close();
  } finally {
    await server.stop();
    fixture.cleanup();
  }
});

// A result with something in every part of the three tabs.
function richResult() {
  const kinds = ["video", "image", "archive", "disk-image", "vm", "model", "audio", "document", "installer", "database"];
  const places = ["Movies", "Downloads", "Documents", "Desktop"];
  const files = Array.from({length: 24}, (_, i) => {
    const kind = kinds[i % kinds.length];
    const where = places[i % places.length];
    const name = ["Keynote rehearsal", "Family photos export", "node-v18 backup", "Ubuntu 22.04", "Windows 11 ARM",
      "llama-3-8b-q4", "Podcast raw take", "Annual report scans", "Xcode_15.xip", "events.sqlite"][i % 10] + (i >= 10 ? " " + i : "") +
      {video: ".mov", image: ".zip", archive: ".tar.gz", "disk-image": ".iso", vm: ".utm", model: ".gguf", audio: ".wav",
        document: ".pdf", installer: ".xip", database: ".sqlite"}[kind];
    return largeFile(name, 12e9 / (i + 1) + 150e6, {path: "/Users/me/" + where + "/" + name, where, kind,
      last_used: i % 3 === 0 ? daysAgo(40 + i * 37) : i % 3 === 1 ? ZERO_TIME : daysAgo(2 + i),
      modified: daysAgo(60 + i * 45), private: i === 2 ? 20e6 : i === 5 ? 2e9 : undefined, cloud: i === 1 || i === 7});
  });
  const storage = storageResult({large_files: files});
  storage.system = {
    total: 64e9,
    unexplained: 11e9,
    note: "",
    volumes: [{name: "Data", role: "Data", bytes: 610e9, note: "Your files, apps and their data."},
      {name: "Macintosh HD", role: "System", bytes: 11e9, note: "The sealed system volume."},
      {name: "VM", role: "VM", bytes: 4e9, note: "Swap and the sleep image."}, {name: "Preboot", role: "Preboot", bytes: 7e9}],
    items: [
      {id: "xcode-derived", label: "Xcode DerivedData", path: "/Users/me/Library/Developer/Xcode/DerivedData", bytes: 18e9, kind: "rebuild"},
      {id: "simulators", label: "iOS Simulators", path: "/Users/me/Library/Developer/CoreSimulator", bytes: 9e9, kind: "redownload"},
      {id: "caches", label: "Caches", path: "/Users/me/Library/Caches", bytes: 6e9, kind: "rebuild"},
      {id: "mail", label: "Mail", path: "/Users/me/Library/Mail", bytes: 4e9, kind: "yours"},
      {id: "logs", label: "Logs", path: "/Users/me/Library/Logs", bytes: 1.2e9, kind: "leftover"},
      {id: "clones", label: "Identical files", bytes: 2.5e9, kind: "share"},
    ],
    snapshots: [{at: new Date(Date.now() - 2 * 3600e3).toISOString()}, {at: new Date(Date.now() - 26 * 3600e3).toISOString()},
      {at: new Date(Date.now() - 4 * 86400e3).toISOString()}],
  };
  storage.apps = [
    app("Final Cut Pro", {bytes: 5.8e9, support: 9e9, last_used: daysAgo(420), app_store: true}),
    app("Unity Hub", {bytes: 900e6, support: 3e9, last_used: daysAgo(250), installer: true}),
    app("GarageBand", {bytes: 2.1e9, support: 1.8e9, last_used: ZERO_TIME, app_store: true}),
    app("Docker", {bytes: 2.2e9, support: 40e9, last_used: daysAgo(0.2), running: true}),
    app("Visual Studio Code", {bytes: 600e6, support: 1.4e9, last_used: daysAgo(1)}),
    app("Figma", {bytes: 400e6, support: 700e6, last_used: daysAgo(12)}),
    app("Safari", {system: true, bytes: 30e6, last_used: daysAgo(0.1), running: true}),
  ];
  storage.leftovers = [
    {name: "Sketch", bundle_id: "com.bohemiancoding.sketch3", paths: ["/Users/me/Library/Application Support/com.bohemiancoding.sketch3",
      "/Users/me/Library/Caches/com.bohemiancoding.sketch3"], bytes: 2.4e9},
    {name: "", bundle_id: "com.old.helper", paths: ["/Users/me/Library/Preferences/com.old.helper.plist"], bytes: 120e6},
  ];
  return storage;
}

test("screenshots of the Large files, System Data and Apps tabs", async () => {
  const report = fullReport();
  report.sources.push({id: "xcode-derived", label: "Xcode DerivedData", path: "/Users/me/x", bytes: 18e9, kind: "rebuild"});
  for (const width of [1280, 760]) {
    for (const dark of [false, true]) {
      const page = await openPage(live.browser, {width, dark, reduced: true});
      await fakeApi(page, {
        "GET /api/report": json(reportReply(report)),
        "GET /api/storage": json(storageReply(richResult())),
        // No pictures: the tiles show their drawn icons.
        "GET /api/files/thumb": fail(404, "404 page not found"),
      });
      const shot = (name) => screenshot(page, `${name}-${width}-${dark ? "dark" : "light"}`);
      const rows = page.locator("#view-large .lfrow");
      await page.goto(live.server.url + "#large");
      await until(page, () => document.querySelectorAll("#view-large .lfrow").length > 0);
      await shot("large-list");
      await rows.nth(0).locator(".lfn").click();
      await rows.nth(2).locator(".lfn").click();
      await rows.nth(5).locator(".lfn").click();
      await shot("large-selection");
      await rows.nth(2).locator('button[aria-label="Move to Trash"]').click();
      await shot("large-question");
      await page.click("#selbar >> text=Move to Trash");
      await shot("large-bar-question");
      await page.keyboard.press("Escape");
      await page.click('.viewtoggle [aria-label="Grid"]');
      await shot("large-grid");
      await page.click("#selbar >> text=Clear");
      await page.click('.viewtoggle [aria-label="List"]');
      await page.click("#tab-system");
      await until(page, () => !!document.querySelector("#view-system .sbar"));
      await shot("system");
      await page.click("#tab-apps");
      await until(page, () => !!document.querySelector("#view-apps .agroup"));
      await page.locator("#view-apps .linkish").first().click();
      await page.locator("#view-apps .arow", {hasText: "Unity Hub"}).locator('button[aria-label="Move to Trash"]').click();
      await shot("apps");
      assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(e)), []);
      await page.close();
    }
  }
});
