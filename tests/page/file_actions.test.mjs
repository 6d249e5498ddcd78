// File actions from the page: through the app's native bridge (a fake one
// here) or, in a browser, through the server's file routes.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fail, fakeApi, json, liveSuite, openPage, shownToast, until, waitFor} from "./harness.mjs";
import {fullReport, reportReply, storageReply, storageResult} from "./fixtures.mjs";

const live = liveSuite();

const NO_REPLY = "Tarn Room didn't hear back from Finder. Check the Trash before trying again.";
const A = "/Users/me/Movies/holiday.mov";
const B = "/Users/me/Downloads/talk.mp4";

async function storagePage(api = {}, options = {}) {
  const page = await openPage(live.browser, {reduced: true, ...options});
  const calls = await fakeApi(page, {
    "GET /api/report": json(reportReply(fullReport())),
    "GET /api/storage": json(storageReply(storageResult())),
    ...api,
  });
  await page.goto(live.server.url + "#overview");
  await until(page, () => !!document.querySelector("#view-overview .ftree"));
  return {page, calls};
}

// Starts a trash in the page; its result is read with `trashResult`.
const startTrash = (page, paths) => page.evaluate((p) => {
  window.__trash = window.tarn.storage.moveToTrash(p);
}, paths);
const trashResult = (page) => page.evaluate(() => window.__trash);
const toastText = (page) => page.evaluate(() => {
  const t = document.getElementById("toast");
  return t.classList.contains("on") ? t.textContent : "";
});

test("in the app, reveal and Quick Look post to the bridge and wait for nothing", async () => {
  const {page, calls} = await storagePage({}, {bridge: true});
  await page.click("#view-overview .frow >> nth=0 >> button.ib");
  await page.evaluate(() => window.tarn.storage.quickLook({path: "/Users/me/Movies/holiday.mov", name: "holiday.mov"}));
  assert.deepEqual(await page.evaluate(() => window.__bridge), [
    {action: "reveal", paths: ["/Users/me/code"]},
    {action: "quicklook", paths: [A]},
  ]);
  assert.deepEqual(calls.calls.filter((c) => c.key.startsWith("POST")), []);
  await page.close();
});

test("in a browser, reveal asks the server, and its refusal shows", async () => {
  const {page, calls} = await storagePage({
    "POST /api/files/reveal": [json({ok: true}), fail(403, "Tarn Room only shows files its last scan listed")],
  });
  await page.click("#view-overview .frow >> nth=1 >> button.ib");
  await waitFor(() => calls.count("POST /api/files/reveal") === 1, "the reveal request");
  assert.deepEqual(calls.calls.find((c) => c.key === "POST /api/files/reveal").body, {path: "/Users/me/Movies"});
  await page.click("#view-overview .frow >> nth=0 >> button.ib");
  assert.equal(await shownToast(page), "Tarn Room only shows files its last scan listed");
  await page.close();
});

test("a trash through the app: the server's forget decides what moved", async (t) => {
  const cases = [
    {name: "the app moved both, the server finds one gone", reply: {ok: true, paths: [A, B]},
      forget: json({forgot: [A]}), want: {moved: [A], error: ""}},
    {name: "a refusal still asks the server", reply: {ok: false, paths: [], error: "Finder: not allowed"},
      forget: json({forgot: []}), want: {moved: [], error: "Finder: not allowed"}},
    {name: "a refusal without words", reply: {ok: false, paths: []},
      forget: json({forgot: null}), want: {moved: [], error: "Finder couldn't move them to the Trash."}},
    {name: "forget fails after the app said yes", reply: {ok: true, paths: [A]},
      forget: fail(500, "boom"), want: {moved: [A, B], error: ""}},
    {name: "forget fails after the app said no", reply: {ok: false, paths: [], error: "Finder: busy"},
      forget: fail(500, "boom"), want: {moved: [], error: "Finder: busy"}},
  ];
  let current;
  const {page, calls} = await storagePage({"POST /api/files/forget": () => current.forget}, {bridge: true});
  for (const c of cases) {
    await t.test(c.name, async () => {
      current = c;
      const before = calls.count("POST /api/files/forget");
      await page.evaluate(() => { window.__bridge.length = 0; });
      await startTrash(page, [A, B]);
      assert.deepEqual(await page.evaluate(() => window.__bridge), [{action: "trash", paths: [A, B]}]);
      await page.evaluate((reply) => window.tarnNative({action: "trash", ...reply}), c.reply);
      assert.deepEqual(await trashResult(page), c.want);
      assert.equal(calls.count("POST /api/files/forget"), before + 1);
      assert.deepEqual(calls.calls.filter((x) => x.key === "POST /api/files/forget").pop().body, {paths: [A, B]});
    });
  }
  await page.close();
});

test("one trash through the app at a time, a bridge that throws, and replies that come too late", async () => {
  const {page, calls} = await storagePage({"POST /api/files/forget": json({forgot: []})}, {bridge: true, clock: true});
  // From here the page's time moves only by runFor, so the seconds the
  // test's own steps may take on a busy machine don't count towards the two
  // minutes the page waits for the app.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 3000));
  await startTrash(page, [A]);
  // A second trash would take the first one's reply: it is refused at once.
  assert.deepEqual(await page.evaluate(() => window.tarn.storage.moveToTrash(["/Users/me/x"])),
    {moved: [], error: "Tarn Room is already moving files to the Trash"});
  assert.deepEqual(await page.evaluate(() => window.__bridge), [{action: "trash", paths: [A]}]);

  await page.clock.runFor(119000);
  assert.equal(calls.count("POST /api/files/forget"), 0, "still waiting for the app");
  await page.clock.runFor(2000);
  assert.deepEqual(await trashResult(page), {moved: [], error: NO_REPLY});
  assert.equal(calls.count("POST /api/files/forget"), 1);

  // Late: a success is dropped, a failure is told.
  await page.evaluate(() => window.tarnNative({action: "trash", ok: true, paths: ["/Users/me/Movies/holiday.mov"]}));
  assert.equal(await toastText(page), "");
  await page.evaluate(() => window.tarnNative({action: "trash", ok: false, paths: [], error: "Finder: the disk is locked"}));
  assert.equal(await toastText(page), "Finder: the disk is locked");

  // The wait is over, so a new trash goes ahead; a bridge that throws fails it.
  await page.evaluate(() => {
    window.webkit.messageHandlers.tarn.postMessage = () => { throw new Error("bridge gone"); };
  });
  assert.deepEqual(await page.evaluate((p) => window.tarn.storage.moveToTrash(p), [B]), {moved: [], error: "bridge gone"});
  await page.close();
});

test("a trash in a browser goes through the server's trash route", async (t) => {
  const cases = [
    {name: "moved", reply: json({trashed: [A], free_now: 101e9}), want: {moved: [A], error: ""}},
    {name: "partly moved", reply: json({trashed: [A], error: "Finder left 1 in place: " + B, free_now: 1}),
      want: {moved: [A], error: "Finder left 1 in place: " + B}},
    {name: "another trash runs", reply: fail(409, "Tarn Room is already moving files to the Trash"),
      want: {moved: [], error: "Tarn Room is already moving files to the Trash"}},
  ];
  let current;
  const {page, calls} = await storagePage({"POST /api/files/trash": () => current.reply});
  for (const c of cases) {
    await t.test(c.name, async () => {
      current = c;
      assert.deepEqual(await page.evaluate((p) => window.tarn.storage.moveToTrash(p), [A, B]), c.want);
      assert.deepEqual(calls.calls.filter((x) => x.key === "POST /api/files/trash").pop().body, {paths: [A, B]});
    });
  }
  await page.close();
});

test("moved paths leave the selection and the shown result", async () => {
  const {page} = await storagePage();
  const left = await page.evaluate(([a, b]) => {
    const {S, dropPaths} = window.tarn.storage;
    S.storage.leftovers = [
      {name: "Two", bundle_id: "two", paths: ["/Users/me/L/one", "/Users/me/L/two"], bytes: 5e9},
      {name: "One", bundle_id: "one", paths: ["/Users/me/L/only"], bytes: 1e9},
    ];
    S.large.sel.add(a);
    S.large.sel.add(b);
    dropPaths([a, "/Applications/Old.app", "/Users/me/L/one", "/Users/me/L/only"]);
    return {
      sel: [...S.large.sel],
      files: S.storage.large_files.map((f) => f.path),
      apps: S.storage.apps.map((x) => x.name),
      leftovers: S.storage.leftovers.map((g) => [g.name, g.paths, g.bytes]),
    };
  }, [A, B]);
  assert.deepEqual(left, {
    sel: [B],
    files: [B, "/Users/me/Movies/recent.mkv"],
    apps: ["Fresh", "Never", "Safari"],
    leftovers: [["Two", ["/Users/me/L/two"], 5e9]],
  });
  await page.close();
});
