// The Large files tab: filters, the shown-rows limit, selecting, keys,
// questions, the selection bar, the browser preview and trashing through
// the app's bridge; names from the scan as outside input.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fakeApi, json, liveSuite, openPage, shownToast, until, waitFor} from "./harness.mjs";
import {daysAgo, fullReport, largeFile, reportReply, storageReply, storageResult, ZERO_TIME} from "./fixtures.mjs";

const live = liveSuite();

const A = "/Users/me/Movies/a.mov";
const B = "/Users/me/Movies/b.mov";

// The tab drawn from a storage result.
async function largeTab(storage, {api = {}, ...options} = {}) {
  const page = await openPage(live.browser, {reduced: true, ...options});
  const calls = await fakeApi(page, {
    "GET /api/report": json(reportReply(fullReport())),
    "GET /api/storage": json(storageReply(storage)),
    ...api,
  });
  await page.goto(live.server.url + "#large");
  await until(page, () => !!document.querySelector("#view-large .lfbox, #view-large .emptycard"));
  return {page, calls};
}

// n files, biggest first: 130 videos and the rest pictures.
const manyFiles = (n) => Array.from({length: n}, (_, i) => {
  const name = "clip-" + String(i).padStart(3, "0") + (i < 130 ? ".mov" : ".png");
  return largeFile(name, 10e9 - i * 10e6, {path: "/Users/me/Movies/" + name, kind: i < 130 ? "video" : "image"});
});

const listState = (page) => page.evaluate(() => {
  const box = document.querySelector("#view-large .lfbox");
  const more = box.querySelector(".lmore");
  const all = box.querySelector(".lfhead .check");
  return {
    rows: box.querySelectorAll(".lfrow").length,
    more: more ? more.textContent : "",
    summary: document.querySelector("#view-large .lsummary").textContent,
    all: all ? {checked: all.checked, mixed: all.indeterminate, label: all.getAttribute("aria-label")} : null,
    selected: [...box.querySelectorAll(".lfrow.sel")].length,
  };
});
const appRow = (page, name) => page.locator(".arow", {has: page.locator(".aname > b", {hasText: name})});
const row = (page, name) => page.locator("#view-large .lfrow", {has: page.locator(".lfn", {hasText: name})});
const pathsShown = (page) => page.evaluate(() => [...document.querySelectorAll("#view-large [data-path]")].map((n) => n.dataset.path));

test("200 files show 60 at first, 120 more a click, and a new filter starts again at 60", async () => {
  const {page} = await largeTab(storageResult({large_files: manyFiles(200)}));
  assert.deepEqual(await listState(page), {rows: 60, more: "Show 120 more140 smaller", summary: "",
    all: {checked: false, mixed: false, label: "Select all 200"}, selected: 0});
  assert.equal(await page.locator("#view-large .stat").textContent(), "1801.0 GB 200 files over 100 MB");
  // The kind menu names each kind present with its count; places by size.
  assert.deepEqual(await page.locator('select[aria-label="Kind"] option').allTextContents(),
    ["All kinds", "Videos · 130", "Images · 70"]);
  assert.deepEqual(await page.locator('select[aria-label="Where"] option').allTextContents(), ["Everywhere", "Movies"]);

  await page.click("text=Show 120 more");
  assert.equal((await listState(page)).rows, 180);
  assert.equal((await listState(page)).more, "Show 20 more20 smaller");

  await page.selectOption('select[aria-label="Sort"]', "name");
  assert.equal((await listState(page)).rows, 180, "a sort keeps the rows shown");
  assert.equal(await page.locator("#view-large .lfrow .lfn").first().textContent(), "clip-000.mov");

  await page.selectOption('select[aria-label="Kind"]', "video");
  assert.deepEqual(await listState(page), {rows: 60, more: "Show 70 more70 smaller", summary: "130 of 200 files · 1216.2 GB",
    all: {checked: false, mixed: false, label: "Select all 130"}, selected: 0});

  // Grid view holds the same limit and no "smaller" count.
  await page.click('.viewtoggle [aria-label="Grid"]');
  assert.equal(await page.locator("#view-large .lfcard").count(), 60);
  assert.equal(await page.locator("#view-large .lmore").textContent(), "Show 70 more");

  await page.fill('input[aria-label="Search large files"]', "no such file");
  assert.equal(await page.locator("#view-large .lfbox").textContent(), "Nothing matches.");
  await page.close();
});

test("select-all with a search selects only the matching rows", async () => {
  // Twelve files, of which "clip-00" matches ten: the other two stay unselected.
  const {page} = await largeTab(storageResult({large_files: manyFiles(12)}));
  await page.fill('input[aria-label="Search large files"]', "clip-00");
  await page.click(".lfhead .check");
  let state = await listState(page);
  assert.deepEqual({all: state.all, selected: state.selected}, {all: {checked: true, mixed: false, label: "Select all 10"}, selected: 10});

  // The search runs over the name and the folder in ~ form.
  await page.fill('input[aria-label="Search large files"]', "clip-003");
  await page.click(".lfhead .check");
  state = await listState(page);
  assert.deepEqual(state.all, {checked: false, mixed: false, label: "Select all 1"});
  await page.fill('input[aria-label="Search large files"]', "~/movies/clip-00");
  state = await listState(page);
  assert.deepEqual({rows: state.rows, all: state.all, selected: state.selected},
    {rows: 10, all: {checked: false, mixed: true, label: "Select all 10"}, selected: 9});

  // Without the search all twelve show, nine of them selected; clicking the
  // mixed box selects every row shown.
  await page.fill('input[aria-label="Search large files"]', "");
  state = await listState(page);
  assert.deepEqual({rows: state.rows, all: state.all, selected: state.selected},
    {rows: 12, all: {checked: false, mixed: true, label: "Select all 12"}, selected: 9});
  await page.click(".lfhead .check");
  state = await listState(page);
  assert.deepEqual({all: state.all, selected: state.selected}, {all: {checked: true, mixed: false, label: "Select all 12"}, selected: 12});
  assert.equal(await page.locator("#selbar").isVisible(), true);
  assert.equal(await page.locator("#selbar").textContent(), "12 selected · 119.3 GBClearMove to Trash");
  await page.click("#selbar >> text=Clear");
  assert.equal((await listState(page)).selected, 0);
  assert.equal(await page.locator("#selbar").isHidden(), true);
  await page.close();
});

test("keys: arrows move, Return selects, Command-Backspace and Delete ask, Escape closes", async () => {
  const {page} = await largeTab(storageResult({large_files: manyFiles(5)}));
  const focused = () => page.evaluate(() => document.activeElement.dataset.path || document.activeElement.textContent);
  await row(page, "clip-000").focus();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), "/Users/me/Movies/clip-002.mov");
  await page.keyboard.press("ArrowUp");
  for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowUp");
  assert.equal(await focused(), "/Users/me/Movies/clip-000.mov", "stops at the first row");
  for (const _ of [0, 1, 2]) {
    await page.keyboard.press("Enter");
    await page.keyboard.press("ArrowDown");
  }
  assert.equal((await listState(page)).selected, 3);
  assert.equal(await focused(), "/Users/me/Movies/clip-003.mov", "the focus stays on its row across redraws");

  // Three selected, the command on a selected one: the bar asks.
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("Control+Backspace");
  assert.match(await page.locator("#selbar").textContent(), /^Move 3 files to the Trash\? Frees 30\.0 GB when you empty it\./);
  assert.equal(await page.locator("#view-large .question").count(), 0);
  await until(page, () => document.activeElement.textContent === "Move to Trash" && !!document.activeElement.closest("#selbar"));
  assert.equal(await page.locator("#selbar").getAttribute("role"), "region");
  await page.keyboard.press("Escape");
  assert.match(await page.locator("#selbar").textContent(), /^3 selected/);

  // Backspace alone does nothing; forward Delete on an unselected row asks for that row.
  await row(page, "clip-004").focus();
  await page.keyboard.press("Backspace");
  assert.equal(await page.locator("#view-large .question").count(), 0);
  await page.keyboard.press("Delete");
  assert.equal(await page.locator("#view-large .question").count(), 1);
  assert.equal(await row(page, "clip-004").locator(".question p").first().textContent(),
    "Move clip-004.mov to the Trash? Frees 10.0 GB when you empty it.");
  assert.equal(await focused(), "/Users/me/Movies/clip-004.mov", "the row keeps the focus");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#view-large .question").count(), 0);
  assert.equal(await focused(), "/Users/me/Movies/clip-004.mov");
  // Ctrl+Delete asks too, and Cancel closes and focuses the row.
  await page.keyboard.press("Control+Delete");
  await row(page, "clip-004").locator(".question >> text=Cancel").click();
  assert.equal(await page.locator("#view-large .question").count(), 0);
  assert.equal(await focused(), "/Users/me/Movies/clip-004.mov");

  // Clicks: the name toggles, the buttons and the kind cell do not.
  await row(page, "clip-004").locator(".lfn").click();
  await row(page, "clip-004").locator('button[aria-label="Show in Finder"]').click();
  await row(page, "clip-004").locator(".kind").click();
  assert.equal((await listState(page)).selected, 4);
  await page.close();
});

test("grid keys move along a line and down by the cards in one", async () => {
  const {page} = await largeTab(storageResult({large_files: manyFiles(9)}));
  await page.click('.viewtoggle [aria-label="Grid"]');
  const perLine = await page.evaluate(() => {
    const cards = [...document.querySelectorAll(".lfcard")];
    return cards.filter((c) => c.offsetTop === cards[0].offsetTop).length;
  });
  assert.ok(perLine > 1, "more than one card per line at 1280 px");
  await page.locator(".lfcard").first().focus();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowDown");
  const at = await page.evaluate(() => [...document.querySelectorAll(".lfcard")].indexOf(document.activeElement));
  assert.equal(at, Math.min(8, 1 + perLine));
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("Enter");
  assert.equal(await page.locator(".lfcard.sel").count(), 1);
  // A click anywhere but a button toggles; the eye button opens the preview.
  await page.locator(".lfcard").nth(1).locator(".cbody").click();
  assert.equal(await page.locator(".lfcard.sel").count(), 2);
  await page.close();
});

test("the browser preview, and sizes shared with a copy", async () => {
  const files = [
    largeFile("clone.mov", 2e9, {private: 20e6}),
    largeFile("half.mov", 2e9, {private: 1e9, path: "/Users/me/Movies/half.mov", cloud: true}),
    largeFile("old.mov", 1e9, {last_used: ZERO_TIME, modified: daysAgo(800), path: "/Users/me/Movies/old.mov"}),
  ];
  const {page} = await largeTab(storageResult({large_files: files}));
  assert.deepEqual(await page.locator("#view-large .lfrow .size").allTextContents(),
    ["2.0 GBshared with a copy", "2.0 GBfrees 1.0 GB", "1.0 GB"]);
  assert.deepEqual(await page.locator("#view-large .lfrow .age").allTextContents(),
    ["Opened 10 days ago", "Opened 10 days ago", "Modified 2 years ago"]);
  assert.equal(await row(page, "old.mov").locator(".age").getAttribute("class"), "age old");
  assert.equal(await row(page, "half.mov").locator(".badge.icloud").textContent(), "iCloud");

  await row(page, "clone.mov").locator('button[aria-label="Move to Trash"]').click();
  assert.equal(await row(page, "clone.mov").locator(".question p").first().textContent(),
    "Move clone.mov to the Trash? It shares its space with a copy, so it frees almost nothing.");
  await row(page, "half.mov").locator('button[aria-label="Move to Trash"]').click();
  assert.deepEqual(await row(page, "half.mov").locator(".question p").allTextContents(),
    ["Move half.mov to the Trash? Frees 1.0 GB when you empty it.", "In iCloud Drive: it leaves your other devices too."]);
  assert.equal(await page.locator("#view-large .question").count(), 1, "one question at a time");

  // The selection bar counts what is shared.
  await row(page, "clone.mov").locator(".lfn").click();
  await row(page, "half.mov").locator(".lfn").click();
  assert.equal(await page.locator("#selbar .sbtext").textContent(),
    "2 selected · 4.0 GBFrees 1.0 GB; the rest is shared with copies.");

  // Space previews in a browser; Space inside the preview closes it.
  await row(page, "old.mov").focus();
  await page.keyboard.press(" ");
  await until(page, () => document.getElementById("preview").open && document.activeElement.textContent === "Done");
  assert.deepEqual(await page.evaluate(() => ({
    name: document.querySelector("#pvbody .pvname").textContent,
    meta: document.querySelector("#pvbody .pvmeta").textContent,
    path: document.querySelector("#pvbody .pvpath").textContent,
  })), {name: "old.mov", meta: "Video · 1.0 GB · Modified 2 years ago", path: "~/Movies/old.mov"});
  await until(page, () => !!document.querySelector("#pvbody img.loaded"));
  await page.keyboard.press(" ");
  assert.equal(await page.evaluate(() => document.getElementById("preview").open), false);
  await page.close();
});

test("the iCloud warning of the bar counts the selected files in iCloud Drive", async (t) => {
  const cases = [
    {cloud: 1, n: 1, want: "It's in iCloud Drive: it leaves your other devices too."},
    {cloud: 2, n: 2, want: "All are in iCloud Drive: they leave your other devices too."},
    {cloud: 1, n: 3, want: "1 is in iCloud Drive: it leaves your other devices too."},
    {cloud: 2, n: 3, want: "2 are in iCloud Drive: they leave your other devices too."},
    {cloud: 0, n: 2, want: null},
  ];
  const {page} = await largeTab(storageResult({large_files: manyFiles(3).map((f, i) => ({...f, cloud: i < 2}))}));
  for (const c of cases) {
    await t.test(c.cloud + " of " + c.n, async () => {
      await page.evaluate(({cloud, n}) => {
        const {S} = window.tarn.storage;
        S.storage.large_files.forEach((f, i) => { f.cloud = i < cloud; });
        S.large.sel = new Set(S.storage.large_files.slice(0, n).map((f) => f.path));
        S.large.confirm = null;
      }, c);
      await page.evaluate(() => window.tarn.storage.go("large"));
      await page.click("#selbar >> text=Move to Trash");
      assert.equal(await page.locator("#selbar .qwarn").count(), c.want ? 1 : 0);
      if (c.want) assert.equal(await page.locator("#selbar .qwarn").textContent(), c.want);
    });
  }
  await page.close();
});

test("a trash through the app: the server's forget decides, the moved row goes after its fade", async (t) => {
  for (const reduced of [true, false]) {
    await t.test(reduced ? "with reduced motion at once" : "after 320 ms", async () => {
      const files = [largeFile("a.mov", 3e9, {path: A}), largeFile("b.mov", 2e9, {path: B})];
      const {page, calls} = await largeTab(storageResult({large_files: files}),
        {bridge: true, reduced, clock: !reduced, api: {"POST /api/files/forget": json({forgot: [A]})}});
      await row(page, "a.mov").locator(".lfn").click();
      await row(page, "b.mov").locator(".lfn").click();
      await page.click("#selbar >> text=Move to Trash");
      await page.click("#selbar >> text=Move to Trash");
      assert.deepEqual(await page.evaluate(() => window.__bridge), [{action: "trash", paths: [A, B]}]);
      assert.equal(await page.locator("#selbar").textContent(), "Moving 2 files to the Trash");
      assert.equal(await page.locator("#view-large .lfrow.moving").count(), 2);

      // From here the page's timers run only when the test says (a time
      // well ahead, as the page's clock runs on while the test asks it).
      if (!reduced) await page.clock.pauseAt(await page.evaluate(() => Date.now() + 3000));
      await page.evaluate(() => window.tarnNative({action: "trash", ok: false, paths: [], error: "1 could not be moved"}));
      assert.equal(await shownToast(page), "Moved 1 of 2 to the Trash. 1 could not be moved");
      assert.deepEqual(calls.calls.find((c) => c.key === "POST /api/files/forget").body, {paths: [A, B]});
      if (!reduced) {
        assert.deepEqual(await pathsShown(page), [A, B], "the moved row fades first");
        assert.equal(await row(page, "a.mov").getAttribute("class"), "lfrow sel gone");
        await page.clock.runFor(319);
        assert.deepEqual(await pathsShown(page), [A, B]);
        await page.clock.runFor(2);
      }
      await until(page, () => document.querySelectorAll("#view-large .lfrow").length === 1);
      assert.deepEqual(await pathsShown(page), [B]);
      assert.equal(await page.locator("#view-large .lfrow.moving").count(), 0);
      assert.match(await page.locator("#selbar").textContent(), /^1 selected/);
      await page.close();
    });
  }
});

test("a trash in the app where nothing moved keeps the rows and tells the app's words", async () => {
  const files = [largeFile("a.mov", 3e9, {path: A})];
  const {page} = await largeTab(storageResult({large_files: files}),
    {bridge: true, api: {"POST /api/files/forget": json({forgot: []})}});
  await row(page, "a.mov").locator('button[aria-label="Move to Trash"]').click();
  await row(page, "a.mov").locator(".question >> text=Move to Trash").click();
  await page.evaluate(() => window.tarnNative({action: "trash", ok: false, paths: [], error: "Finder: not allowed"}));
  assert.equal(await shownToast(page), "Finder: not allowed");
  assert.deepEqual(await pathsShown(page), [A]);
  assert.equal(await page.locator("#view-large .question").count(), 0, "the question closes when the trash ends");
  await page.close();
});

test("one trash through the app across tabs: Apps is refused while Large files waits", async () => {
  const files = [largeFile("a.mov", 3e9, {path: A})];
  const {page, calls} = await largeTab(storageResult({large_files: files}),
    {bridge: true, api: {"POST /api/files/forget": json({forgot: [A]})}});
  await row(page, "a.mov").locator('button[aria-label="Move to Trash"]').click();
  await row(page, "a.mov").locator(".question >> text=Move to Trash").click();

  await page.click("#tab-apps");
  await appRow(page, "Old").locator('button[aria-label="Move to Trash"]').click();
  await appRow(page, "Old").locator(".question >> text=Move to Trash").click();
  assert.equal(await shownToast(page), "Tarn Room is already moving files to the Trash");
  assert.deepEqual(await page.evaluate(() => window.__bridge), [{action: "trash", paths: [A]}]);
  assert.equal(calls.count("POST /api/files/forget"), 0);
  assert.equal(await appRow(page, "Old").count(), 1);

  // The first reply still ends the first trash.
  await page.evaluate(() => window.tarnNative({action: "trash", ok: true, paths: ["/Users/me/Movies/a.mov"]}));
  // The toast comes with the dropped row, so it is the signal to wait for.
  assert.equal(await shownToast(page, "Tarn Room is already moving files to the Trash"),
    "Moved “a.mov” to the Trash. Empty it to get 3.0 GB back.");
  assert.equal(await page.evaluate(() => window.tarn.storage.S.storage.large_files.length), 0);
  assert.deepEqual(calls.calls.filter((c) => c.key === "POST /api/files/forget").map((c) => c.body), [{paths: [A]}]);
  await page.click("#tab-large");
  assert.equal(await page.locator("#view-large .emptycard").textContent(), "No files over 100 MB.");
  await page.close();
});

test("trashing the last file of a place puts the place menu back at Everywhere", async () => {
  const files = [largeFile("a.mov", 3e9, {path: A}), largeFile("d.zip", 2e9, {path: "/Users/me/Downloads/d.zip", where: "Downloads", kind: "archive"})];
  const {page} = await largeTab(storageResult({large_files: files}), {api: {
    "POST /api/files/trash": json({trashed: ["/Users/me/Downloads/d.zip"], free_now: 102e9}),
  }});
  await page.selectOption('select[aria-label="Where"]', "Downloads");
  await page.selectOption('select[aria-label="Kind"]', "archive");
  await row(page, "d.zip").locator('button[aria-label="Move to Trash"]').click();
  await row(page, "d.zip").locator(".question >> text=Move to Trash").click();
  assert.equal(await shownToast(page), "Moved “d.zip” to the Trash. Empty it to get 2.0 GB back.");
  assert.equal(await page.evaluate(() => window.tarn.storage.S.storage.large_files.length), 1);
  await page.click("#tab-overview");
  await page.click("#tab-large");
  assert.equal(await page.locator('select[aria-label="Where"]').inputValue(), "all");
  assert.equal(await page.locator('select[aria-label="Kind"]').inputValue(), "all");
  assert.deepEqual(await pathsShown(page), [A]);
  await page.close();
});

test("names from the scan show as text on every tab, and thumbnail paths are encoded", async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const file = largeFile(evil + ".mov", 3e9, {path: "/Users/me/Movies/" + evil + "&size=1#.mov", where: "<b>Movies</b>"});
  const storage = storageResult({
    large_files: [file],
    apps: [{name: evil, path: "/Applications/" + evil + ".app", bundle_id: "<script>x</script>", bytes: 1e9, support: 2e9,
      last_used: ZERO_TIME, running: false, system: false}],
    leftovers: [{name: "<i>Gone</i>", bundle_id: "com.<b>x</b>", paths: ["/Users/me/Library/" + evil], bytes: 1e9}],
  });
  storage.system.items.push({id: "x", label: evil, path: "/Users/me/" + evil, bytes: 1e9, kind: "<b>", note: evil});
  storage.system.volumes.push({name: evil, role: "<u>Data</u>", bytes: 1e9, note: evil});
  storage.system.note = evil;
  const {page, calls} = await largeTab(storage);
  await waitFor(() => calls.count("GET /api/files/thumb") > 0, "a thumbnail request");
  assert.equal(await page.locator("#view-large .lfn").textContent(), evil + ".mov");
  assert.equal(await page.locator('select[aria-label="Where"] option').nth(1).textContent(), "<b>Movies</b>");
  const thumbURL = calls.calls.find((c) => c.key === "GET /api/files/thumb").url;
  assert.equal(new URL(thumbURL).search,
    "?size=112&path=%2FUsers%2Fme%2FMovies%2F%3Cimg%20src%3Dx%20onerror%3D%22window.__pwned%3D1%22%3E%26size%3D1%23.mov");
  await row(page, evil).locator('button[aria-label="Move to Trash"]').click();
  assert.equal(await page.locator("#view-large .question b").textContent(), evil + ".mov");

  await page.click("#tab-apps");
  await page.locator(".arow", {hasText: "onerror"}).locator('button[aria-label="Move to Trash"]').click();
  assert.equal(await page.locator("#view-apps .question b").textContent(), evil);
  await page.locator(".arow", {hasText: "Gone"}).locator("button.linkish").click();
  assert.deepEqual(await page.locator("#view-apps .arow", {hasText: "Gone"}).locator(".aname b, .bundle, .lpaths li").allTextContents(),
    ["<i>Gone</i>", "com.<b>x</b>", "~/Library/" + evil]);
  await page.click("#tab-system");
  assert.equal(await page.locator("#view-system .note").textContent(), evil);
  assert.equal(await page.locator("#view-system .srow", {hasText: "onerror"}).first().locator("b").first().textContent(), evil);

  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("main img:not([src^='/api/files/thumb'])").count(), 0, "no image but thumbnails");
  await page.close();
});
