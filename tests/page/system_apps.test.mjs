// The System Data and Apps tabs: the System Data bar, rows, snapshots and
// volumes; the app groups, their order, questions and trashing, and the
// leftovers of deleted apps.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fakeApi, json, liveSuite, openPage, shownToast, until} from "./harness.mjs";
import {app, daysAgo, fullReport, item, reportReply, source, storageReply, storageResult, ZERO_TIME} from "./fixtures.mjs";

const live = liveSuite();

async function tab(name, storage, {report = fullReport(), api = {}, ...options} = {}) {
  const page = await openPage(live.browser, {reduced: true, ...options});
  const calls = await fakeApi(page, {
    "GET /api/report": json(reportReply(report)),
    "GET /api/storage": json(storageReply(storage)),
    ...api,
  });
  await page.goto(live.server.url + "#" + name);
  await until(page, (n) => !!document.querySelector("#view-" + n + (n === "apps" ? " .appbox" : " .sbar")), name);
  return {page, calls};
}

const systemOf = (page) => page.evaluate(() => {
  const view = document.getElementById("view-system");
  return {
    figure: view.querySelector(".stat").textContent,
    explained: view.querySelector(".explained").textContent,
    bar: view.querySelector(".sbar").getAttribute("aria-label"),
    grow: [...view.querySelectorAll(".sseg")].map((s) => [s.title, Number(s.style.flexGrow)]),
    rows: [...view.querySelectorAll(".srow")].map((r) => [...r.children].map((c) => c.textContent).join("|")),
    key: [...view.querySelectorAll(".kitem")].map((k) => k.textContent),
    vols: [...view.querySelectorAll(".vrow")].map((r) => r.textContent + "|" + r.querySelector(".fbar span").style.width),
  };
});

test("System Data: items, macOS's volumes and what is out of reach, part by part", async () => {
  const storage = storageResult();
  storage.system = {
    total: 100e9,
    note: "Sizes of other accounts are estimates.",
    unexplained: 30e9,
    volumes: [{name: "Data", role: "Data", bytes: 600e9, note: "Your files"}, {name: "VM", role: "VM", bytes: 4e9},
      {name: "Macintosh HD", role: "System", bytes: 10e9, note: "The sealed system"}, {name: "Preboot", role: "Preboot", bytes: 0}],
    items: [
      {id: "logs", label: "Logs", path: "/Users/me/Library/Logs", bytes: 2e9, kind: "leftover"},
      {id: "empty", label: "Empty cache", path: "/Users/me/Library/Caches/x", bytes: 0, kind: "rebuild"},
      {id: "xcode-derived", label: "Xcode DerivedData", path: "/Users/me/Library/Developer/Xcode/DerivedData", bytes: 20e9,
        kind: "rebuild", owner: "xcode", shown: 25e9},
      {id: "mail", label: "Mail", path: "/Users/me/Library/Mail", bytes: 9e9, kind: "yours", note: "Your mail."},
      {id: "odd", label: "Odd", bytes: 1e9, kind: "strange", owner: "someone"},
    ],
    snapshots: [],
  };
  const report = fullReport();
  report.sources.push(source("xcode-derived", 20e9), source("mail", 9e9));
  const {page} = await tab("system", storage, {report});
  assert.deepEqual(await systemOf(page), {
    figure: "100.0 GB Total",
    explained: "46.0 GB explained",
    bar: "32.0 GB measured, 30.0 GB out of reach",
    grow: [["Xcode DerivedData · 20.0 GB", 200], ["Mail · 9.0 GB", 90], ["Logs · 2.0 GB", 20],
      ["Odd · 1.0 GB", 10], ["macOS volumes · 14.0 GB", 140], ["Out of reach · 30.0 GB", 300]],
    rows: [
      "Xcode DerivedDataXcodeFree in Agents|Rebuilds|20.0 GBshows 25.0 GB|",
      "Mail|Yours|9.0 GB|",
      "Logs|Safe|2.0 GB|",
      "Oddsomeone|Yours|1.0 GB|",
      "macOS itself|Needed|14.0 GB|",
      "Out of reach|macOS only|30.0 GB|",
    ],
    key: ["Measured", "macOS itself", "Out of reach"],
    vols: ["Data600.0 GB|100%", "Macintosh HDSystem10.0 GB|1.7%", "VM4.0 GB|1%", "Preboot0 GB|1%"],
  });
  assert.equal(await page.locator("#view-system .note").textContent(), "Sizes of other accounts are estimates.");
  const titles = await page.locator("#view-system .srow").evaluateAll((rows) => rows.map((r) => r.title));
  assert.deepEqual(titles, [
    "Removing it costs build time, never work.\n~/Library/Developer/Xcode/DerivedData",
    "Your mail.\n~/Library/Mail",
    "What made it is gone. There is nothing to get back.\n~/Library/Logs",
    "It can't be rebuilt, so Tarn Room only shows it.",
    "Macintosh HD 10.0 GB, VM 4.0 GB. The volumes macOS starts up and runs from. Virtual memory shrinks after a restart.",
    "System services' own data, other accounts on this Mac, and space APFS sets aside. No app may look at it. " +
      "Restarting, and letting a pending macOS update finish, often brings it down.",
  ]);
  assert.equal(await page.locator("#view-system .srow a.tolink").getAttribute("href"), "#plan");
  assert.equal(await page.locator("#view-system .srow button[aria-label='Show in Finder']").count(), 3, "the rows with a path");

  // Hovering a row highlights its segment.
  await page.locator("#view-system .srow").nth(1).hover();
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#view-system .sseg.on")].map((s) => s.title)),
    ["Mail · 9.0 GB"]);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#view-system .sseg:not(.on)")).opacity), "0.3");
  await page.close();
});

test("System Data: a total below the parts, nothing measurable, and snapshots", async (t) => {
  await t.test("a small total never overflows the bar", async () => {
    const storage = storageResult();
    storage.system.total = 10e9;
    const {page} = await tab("system", storage);
    const grows = (await systemOf(page)).grow.map(([, g]) => g);
    assert.ok(grows.reduce((a, b) => a + b, 0) <= 1000, grows.join(" + "));
    assert.ok(grows.reduce((a, b) => a + b, 0) > 999.9);
    await page.close();
  });
  await t.test("nothing measurable", async () => {
    const storage = storageResult();
    storage.system = {total: 0, items: [{id: "x", label: "X", bytes: 0}], volumes: null, snapshots: null, unexplained: 0};
    const {page} = await tab("system", storage);
    const got = await systemOf(page);
    assert.deepEqual({figure: got.figure, explained: got.explained, grow: got.grow, rows: got.rows, key: got.key},
      {figure: "0 GB Total", explained: "Nothing measurable", grow: [], rows: [], key: ["Measured"]});
    assert.equal(await page.locator("#view-system .scard").count(), 1, "no volumes card without volumes");
    assert.equal(await page.locator("#view-system .scard").textContent(), "Snapshots NoneNothing held right now.");
    await page.close();
  });
  const snapshots = [
    {at: new Date(Date.now() - 3 * 86400e3).toISOString()}, {at: "not a date"},
    ...Array.from({length: 8}, () => ({at: new Date(Date.now() - 2 * 86400e3).toISOString()})),
  ];
  for (const measured of [false, true]) {
    await t.test(measured ? "Release now opens the snapshot question" : "Release now waits for the Agents report", async () => {
      const storage = storageResult();
      storage.system.snapshots = snapshots;
      const report = fullReport();
      if (measured) report.plan.push(item("snapshots", 0, "redownload", {title: "Local snapshots"}));
      const {page} = await tab("system", storage, {report, locale: "en-US"});
      await until(page, () => !!window.tarn.state.report);
      await page.evaluate(() => window.tarn.storage.go("system"));
      const chips = await page.locator("#view-system .chip").allTextContents();
      assert.equal(chips.length, 8);
      assert.match(chips[0], /^[A-Z][a-z]{2} \d{1,2} \d{1,2}:\d\d [AP]M$/);
      assert.equal(chips[1], "not a date");
      assert.equal(await page.locator("#view-system .scard h3").first().textContent(), "Snapshots 10");
      const release = page.locator("#view-system button", {hasText: "Release now"});
      assert.equal(await release.isDisabled(), !measured);
      assert.equal(await release.getAttribute("title"), measured ? null : "Tarn Room is still measuring");
      if (measured) {
        await release.click();
        await until(page, () => document.getElementById("sheet").open);
        assert.equal(await page.evaluate(() => location.hash), "#agents");
        assert.equal(await page.locator("#sheettitle").textContent(), "Release local snapshots?");
      }
      await page.close();
    });
  }
});

test("snapDate says today and yesterday", async () => {
  const storage = storageResult();
  const {page} = await tab("system", storage, {clock: true});
  // Noon, so an hour ago is today and a day ago is yesterday.
  await page.clock.setFixedTime(new Date("2026-03-10T12:00:00"));
  await page.evaluate(() => {
    const {S} = window.tarn.storage;
    S.storage.system.snapshots = [{at: new Date("2026-03-10T11:05:00").toISOString()}, {at: new Date("2026-03-09T18:30:00").toISOString()},
      {at: new Date("2026-03-01T09:00:00").toISOString()}];
    window.tarn.storage.go("system");
  });
  assert.deepEqual(await page.locator("#view-system .chip").allTextContents(), ["Today 11:05 AM", "Yesterday 6:30 PM", "Mar 1 9:00 AM"]);
  await page.close();
});

const appsOf = (page) => page.evaluate(() => [...document.querySelectorAll("#view-apps .agroup, #view-apps .emptycard")].map((g) => {
  if (g.classList.contains("emptycard")) return g.textContent;
  const head = g.querySelector(".ghead");
  return [head.querySelector(".gtitle").textContent + " " + head.querySelector(".gcount").textContent + " " +
    head.querySelector(".gsum").textContent + (head.title ? " | " + head.title : ""),
  ...[...g.querySelectorAll(".arow")].map((r) => r.querySelector(".aname > b").textContent + ": " +
    r.querySelector(".ameta").textContent + " | " + r.querySelector(".asize").textContent + " | " +
    [...r.querySelectorAll(".acts button")].map((b) => b.getAttribute("aria-label") + (b.disabled ? " (off)" : "")).join(", "))];
}));

const APPS = [
  app("Recent", {last_used: daysAgo(200), bytes: 5e9}),
  app("Ancient", {last_used: daysAgo(400), bytes: 100e6, support: 3e9}),
  app("Blank", {last_used: ZERO_TIME, bytes: 2e9, installer: true}),
  app("Blank2", {last_used: null, bytes: 3e9, app_store: true}),
  app("Foo", {running: true, last_used: daysAgo(500), bytes: 700e6}),
  app("Fresh", {last_used: daysAgo(3), bytes: 4e9}),
  app("Safari", {system: true, last_used: daysAgo(1), bytes: 300e6}),
];

// The least-used order: last opened 400 days ago, then 200 days ago (though
// bigger), then the apps without a date.
test("Apps: groups in the least-used order, built-in and running apps", async () => {
  const {page} = await tab("apps", storageResult({apps: APPS, leftovers: []}));
  assert.equal(await page.locator("#view-apps .stat").textContent(), "17.8 GB 6 apps with their files");
  assert.deepEqual(await appsOf(page), [
    ["Unused 6+ months 2 8.1 GB | Yours to keep or move to the Trash.",
      "Ancient: Not opened in a year | 3.1 GB3.0 GB in Library | Show in Finder, Move to Trash",
      "Recent: Not opened in 7 months | 5.0 GB | Show in Finder, Move to Trash"],
    ["Never opened 2 5.0 GB | macOS has no date for these. Often apps that came with the Mac and were never used.",
      "Blank2: Never opened · App Store | 3.0 GB | Show in Finder, Move to Trash",
      "Blank: Never opened · Installer | 2.0 GB | Show in Finder, Move to Trash"],
    ["Everything else 2 4.7 GB",
      "Fresh: Opened 3 days ago | 4.0 GB | Show in Finder, Move to Trash",
      "Foo: Open now | 700 MB | Show in Finder, Quit Foo first (off)"],
  ]);
  assert.equal(await page.locator("#view-apps .asize").first().getAttribute("title"), "100 MB app, 3.0 GB in your Library");
  assert.equal(await page.locator("#view-apps .ameta .old").first().textContent(), "Not opened in a year");
  await page.close();
});

test("Apps: the built-in switch, sorting, searching and the leftovers", async () => {
  const leftovers = [
    {name: "Gone", bundle_id: "com.example.gone", paths: ["/Users/me/Library/Application Support/Gone", "/Users/me/Library/Caches/Gone"],
      bytes: 1e9},
    {name: "", bundle_id: "org.nameless.tool", paths: ["/Users/me/Library/Preferences/org.nameless.tool.plist"], bytes: 5e9},
  ];
  const {page} = await tab("apps", storageResult({apps: APPS, leftovers}));
  assert.equal(await page.locator("#view-apps .arow", {hasText: "Safari"}).count(), 0);
  await page.click("text=Built-in apps");
  assert.equal(await page.locator(".bswitch .switch").getAttribute("aria-checked"), "true");
  const rest = (await appsOf(page))[2];
  assert.equal(rest[0], "Everything else 3 5.0 GB | Apps that come with macOS can't be removed.");
  assert.equal(rest[3], "Safari: Opened yesterday · Built in | 300 MB | Show in Finder");

  await page.selectOption('#view-apps select[aria-label="Sort"]', "name");
  assert.deepEqual(await page.locator("#view-apps .agroup").first().locator(".aname > b").allTextContents(), ["Ancient", "Recent"]);
  await page.selectOption('#view-apps select[aria-label="Sort"]', "size");
  assert.deepEqual(await page.locator("#view-apps .agroup").nth(2).locator(".aname > b").allTextContents(), ["Fresh", "Foo", "Safari"]);

  // Leftovers: largest first, named by bundle id without a name.
  const left = page.locator("#view-apps .agroup").last();
  assert.equal(await left.locator(".ghead").textContent(), "Left by deleted apps26.0 GB");
  assert.equal(await left.locator(".ghead").getAttribute("title"), "Settings, caches and data with no app to use them.");
  assert.deepEqual(await left.locator(".arow").evaluateAll((rows) => rows.map((r) => r.innerText.replace(/\s+/g, " ").trim())),
    ["org.nameless.tool Show 1 folder 5.0 GB", "Gone com.example.gone Show 2 folders 1.0 GB"]);
  await left.locator("button.linkish", {hasText: "Show 2 folders"}).click();
  assert.deepEqual(await left.locator(".lpaths li").allTextContents(),
    ["~/Library/Application Support/Gone", "~/Library/Caches/Gone"]);
  assert.equal(await left.locator("button.linkish").nth(1).textContent(), "Hide 2 folders");

  // A query that only a leftover's bundle id matches.
  await page.fill('input[aria-label="Search apps"]', "example.gone");
  assert.deepEqual(await appsOf(page), ["No apps match.", ["Left by deleted apps 1 1.0 GB | Settings, caches and data with no app to use them.",
    "Gone: com.example.gone Hide 2 folders | 1.0 GB | Show in Finder, Move to Trash"]]);
  await page.fill('input[aria-label="Search apps"]', "zzz");
  assert.deepEqual(await appsOf(page), ["No apps match."]);
  await page.close();

  const empty = await tab("apps", storageResult({apps: [], leftovers: []}));
  assert.deepEqual(await appsOf(empty.page), ["No apps found."]);
  await empty.page.close();
});

test("Apps: the questions, and trashing an app and part of a leftover group", async () => {
  const gone = ["/Users/me/Library/Application Support/Gone", "/Users/me/Library/Caches/Gone", "/Users/me/Library/Logs/Gone"];
  const leftovers = [{name: "Gone", bundle_id: "com.example.gone", paths: gone, bytes: 3e9}];
  const {page, calls} = await tab("apps", storageResult({apps: APPS, leftovers}), {api: {
    "POST /api/files/trash": [
      json({trashed: ["/Applications/Ancient.app"], free_now: 101e9}),
      json({trashed: [gone[1]], error: "Finder left 2 in place: locked", free_now: 101e9}),
    ],
  }});
  const rowOf = (name) => page.locator("#view-apps .arow", {has: page.locator(".aname > b", {hasText: name})});

  await rowOf("Blank2").locator('button[aria-label="Move to Trash"]').click();
  assert.equal(await rowOf("Blank2").locator(".question p").textContent(),
    "Move Blank2 to the Trash? Frees 3.0 GB when you empty it. You can download it again from the App Store.");
  await rowOf("Blank2").locator(".question >> text=Cancel").click();
  assert.equal(await page.locator("#view-apps .question").count(), 0);

  await rowOf("Ancient").locator('button[aria-label="Move to Trash"]').click();
  const question = rowOf("Ancient").locator(".question");
  assert.equal(await question.locator("p").textContent(), "Move Ancient to the Trash? Frees 100 MB when you empty it.");
  assert.equal(await question.getAttribute("title"),
    "Its 3.0 GB in your Library stays; once the app is gone, it shows under Left by deleted apps.");
  await question.locator("text=Move to Trash").click();
  const moved = "Moved Ancient to the Trash. Empty it to get 100 MB back.";
  assert.equal(await shownToast(page), moved);
  assert.equal(await page.locator("#view-apps .question").count(), 0);
  assert.equal(await rowOf("Ancient").count(), 0);
  assert.deepEqual(calls.calls.find((c) => c.key === "POST /api/files/trash").body, {paths: ["/Applications/Ancient.app"]});

  const left = rowOf("Gone");
  await left.locator('button[aria-label="Move to Trash"]').click();
  assert.equal(await left.locator(".question p").textContent(), "Move 3 folders Gone left to the Trash? Frees 3.0 GB when you empty it.");
  assert.equal(await left.locator(".question").getAttribute("title"), "No installed app uses them.");
  await left.locator(".question >> text=Move to Trash").click();
  assert.equal(await shownToast(page, moved), "Moved 1 of 3 to the Trash. Finder left 2 in place: locked");
  assert.deepEqual(calls.calls.filter((c) => c.key === "POST /api/files/trash").pop().body, {paths: gone});
  await until(page, () => window.tarn.storage.S.storage.leftovers[0].paths.length === 2);
  assert.equal(await left.locator(".asize").textContent(), "3.0 GB", "the group keeps its size until the next scan");
  await left.locator("button.linkish").click();
  assert.deepEqual(await left.locator(".lpaths li").allTextContents(), ["~/Library/Application Support/Gone", "~/Library/Logs/Gone"]);
  await page.close();
});
