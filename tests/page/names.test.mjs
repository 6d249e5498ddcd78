// Names from the disk and the report cannot lie: bidi controls in them show
// as visible marks, and each name is isolated from the sentence around it.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fakeApi, json, liveSuite, openPage, shownToast, until} from "./harness.mjs";
import {app, fullReport, largeFile, reportReply, storageReply, storageResult, worktree} from "./fixtures.mjs";

const live = liveSuite();

const RLO = "\u202E";
const RLM = "\u200F";
// Listed as "piz.exe.jpg" when the override is obeyed.
const LIAR = RLO + "gpj.exe.zip";

// Every text and read attribute in the page that still carries a bidi
// control, with where it is.
const CONTROLS_LEFT = () => {
  const controls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const text = walker.currentNode.textContent;
    if (controls.test(text)) found.push("text " + JSON.stringify(text));
  }
  for (const node of document.body.querySelectorAll("[title], [aria-label]")) {
    for (const name of ["title", "aria-label"]) {
      const value = node.getAttribute(name);
      if (value && controls.test(value)) found.push(name + " " + JSON.stringify(value));
    }
  }
  return found;
};

// The innermost elements showing `text`, and whether each is set apart from
// its surroundings.
const ISOLATED = (text) => [...document.body.querySelectorAll("*")]
  .filter((n) => n.getClientRects().length && n.textContent === text &&
    ![...n.children].some((kid) => kid.textContent === text))
  .map((n) => ({tag: n.tagName.toLowerCase(), bidi: getComputedStyle(n).unicodeBidi, dir: n.dir}));

test("a file name with a right-to-left override shows its mark, in the list, the question and the toast", async () => {
  const storage = storageResult();
  storage.large_files = [largeFile(LIAR, 9e9, {path: "/Users/me/Movies/" + LIAR})];
  storage.apps = [app(RLO + "ppA"), ...storage.apps];
  storage.leftovers = [{name: "Gone" + RLO + "dlo", bundle_id: "com.example.gone",
    paths: ["/Users/me/Library/Application Support/Gone"], bytes: 1e9}];
  const page = await openPage(live.browser, {reduced: true});
  await fakeApi(page, {
    "GET /api/storage": json(storageReply(storage)),
    "POST /api/files/trash": (call) => json({trashed: call.body.paths, error: ""}),
  });
  await page.goto(live.server.url + "#large");
  await until(page, () => document.querySelectorAll("#view-large .lfrow").length === 1);
  const shown = "[U+202E]gpj.exe.zip";
  assert.deepEqual(await page.evaluate(CONTROLS_LEFT), []);
  for (const where of await page.evaluate(ISOLATED, shown)) {
    assert.equal(where.bidi, "isolate", `the name in a ${where.tag}`);
  }

  await page.locator('#view-large .lfrow button[aria-label="Move to Trash"]').click();
  await until(page, () => !!document.querySelector("#view-large .question"));
  const question = await page.evaluate((name) => {
    const b = [...document.querySelectorAll("#view-large .question *")].find((n) => n.textContent === name);
    return b && {bidi: getComputedStyle(b).unicodeBidi, line: b.parentElement.textContent};
  }, shown);
  assert.equal(question.bidi, "isolate");
  assert.match(question.line, /^Move \[U\+202E\]gpj\.exe\.zip to the Trash\?/);
  assert.deepEqual(await page.evaluate(CONTROLS_LEFT), []);

  await page.locator("#view-large .question button", {hasText: "Move to Trash"}).click();
  assert.match(await shownToast(page), /^Moved “\[U\+202E\]gpj\.exe\.zip” to the Trash\./);
  const toastName = await page.evaluate(() => {
    const n = document.querySelector("#toast [dir=auto]");
    return n && getComputedStyle(n).unicodeBidi;
  });
  assert.equal(toastName, "isolate");

  // The Apps tab: an app and what a deleted app left.
  await page.click("#tab-apps");
  await until(page, () => !!document.querySelector("#view-apps .agroup"));
  assert.deepEqual(await page.evaluate(CONTROLS_LEFT), []);
  for (const name of ["[U+202E]ppA", "Gone[U+202E]dlo"]) {
    const where = await page.evaluate(ISOLATED, name);
    assert.ok(where.length > 0, name + " shows");
    for (const w of where) assert.equal(w.bidi, "isolate", `${name} in a ${w.tag}`);
  }
  // The apps' icons are not scripted here: they answer 404 and the drawn icon stays.
  assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  await page.close();
});

test("worktree, repo and agent names with bidi controls show their marks on the Agents tab", async () => {
  const report = fullReport({
    worktrees: [worktree(1, {name: "wt" + RLM + RLO + "-1", repo_name: RLO + "ppa",
      path: "/Users/me/code/" + RLO + "ppa/wt-1", branch: RLO + "feature"})],
  });
  report.agents[0].name = "Claude" + "\u2067" + " Code";
  const page = await openPage(live.browser, {reduced: true});
  await fakeApi(page, {"GET /api/report": json(reportReply(report))});
  await page.goto(live.server.url + "#agents");
  await until(page, () => document.querySelectorAll("#wtbody tr").length === 1);
  assert.deepEqual(await page.evaluate(CONTROLS_LEFT), []);
  const cells = await page.evaluate(() => [...document.querySelectorAll("#wtbody tr td")].slice(0, 2).map((td) => ({
    text: td.textContent, bidi: getComputedStyle(td.firstElementChild || td).unicodeBidi, title: td.title})));
  assert.deepEqual(cells, [
    {text: "wt[U+200F][U+202E]-1", bidi: "isolate", title: "/Users/me/code/[U+202E]ppa/wt-1"},
    {text: "[U+202E]ppa", bidi: "isolate", title: ""},
  ]);
  assert.equal(await page.locator("#agents .aname").first().textContent(), "Claude[U+2067] Code");
  assert.deepEqual(page.errors, []);
  await page.close();
});
