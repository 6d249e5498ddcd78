// The Agents tab below the tank: plan, floor picker, setup cards, agents and
// worktrees, report texts as outside input, refusals, and the layout at
// narrow widths.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fail, fakeApi, fixtureHome, json, liveSuite, openPage, shownToast, startServer, until} from "./harness.mjs";
import {fullReport, item, progress, reportReply, scanReply, SETUP, source, worktree} from "./fixtures.mjs";

const live = liveSuite();

async function readyPage(report, {api = {}, hash = "#agents", ...options} = {}) {
  const page = await openPage(live.browser, {reduced: true, ...options});
  const calls = await fakeApi(page, {"GET /api/report": json(reportReply(report)), ...api});
  await page.goto(live.server.url + hash);
  await until(page, () => !document.getElementById("rest").hidden);
  return {page, calls};
}

const pressed = (page, group) => page.evaluate((id) =>
  [...document.querySelectorAll(`#${id} button[aria-pressed="true"]`)].map((b) => b.textContent), group);

const XSS = '<img src=x onerror="window.__xss=(window.__xss||0)+1">';

test("report texts show literally and never run as markup", async () => {
  const report = fullReport({
    sources: [source("big", 40e9, "rebuild", {label: XSS}), source("other", 20e9, "leftover")],
    plan: [item("x", 5e9, "leftover", {title: XSS, why: XSS, cmd: XSS})],
    agents: [{id: XSS, name: "", sub: XSS, note: XSS, bytes: 2e9, live: true, parts: [{label: XSS, bytes: 2e9}]}],
    worktrees: [worktree(1, {name: XSS, path: XSS, repo_name: XSS, owner: XSS, why: XSS, status: XSS})],
    setup: [{...SETUP[0], tool: XSS, title: XSS, why: XSS, measured: XSS, note: XSS},
      {...SETUP[3], tip: XSS}],
  });
  const {page} = await readyPage(report, {api: {"POST /api/config": fail(500, XSS)}});
  await page.click("#groups .row");
  await page.click("#floors button >> text=80 GB");
  assert.equal(await shownToast(page), XSS);

  const shown = await page.evaluate((payload) => {
    const texts = [...document.querySelectorAll("body *")].filter((n) => n.childElementCount === 0)
      .map((n) => n.textContent);
    const titles = [...document.querySelectorAll("[title]")].map((n) => n.title);
    return {
      texts: texts.filter((t) => t.includes(payload)).length,
      titles: titles.filter((t) => t.includes(payload)).length,
      images: document.querySelectorAll("img").length,
      ran: window.__xss || 0,
    };
  }, XSS);
  // Band and legend label, plan title, why and cmd, agent id, sub-less name,
  // part label, worktree name, repo, owner and status, setup tool, title,
  // why, measured, tip, and the toast.
  assert.ok(shown.texts >= 16, `only ${shown.texts} texts show the payload`);
  assert.ok(shown.titles >= 5, `only ${shown.titles} tooltips carry the payload`);
  assert.equal(shown.images, 0);
  assert.equal(shown.ran, 0);

  // The step labels and sources of a first scan are outside input too.
  const first = await openPage(live.browser, {reduced: true});
  await fakeApi(first, {
    "GET /api/report": json(reportReply(null, {scanning: true})),
    "GET /api/scan": json(scanReply({gen: 0, scanning: true, progress: progress(1, {
      steps: [XSS, "Other agents", XSS], done: [XSS], sources: [source("s", 9e9, "rebuild", {label: XSS})]})})),
  });
  await first.goto(live.server.url + "#agents");
  await until(first, () => document.querySelectorAll("#steps li").length === 3);
  assert.deepEqual(await first.evaluate(() => [window.__xss || 0, document.querySelectorAll("img").length]), [0, 0]);
  assert.equal(await first.locator("#steps li").first().textContent(), XSS);
  await first.close();
  await page.close();
});

test("a failed first load shows the server's message in the error box", async () => {
  const page = await openPage(live.browser, {reduced: true});
  await fakeApi(page, {"GET /api/report": fail(500, "state folder unreadable " + XSS)});
  await page.goto(live.server.url);
  await until(page, () => !document.getElementById("error").hidden);
  assert.equal(await page.locator("#error h2").textContent(), "Tarn Room couldn't read this Mac.");
  assert.equal(await page.locator("#error p").textContent(), "state folder unreadable " + XSS);
  assert.equal(await page.evaluate(() => window.__xss || 0), 0);
  await page.click("#error button");
  await page.waitForLoadState();
  await page.close();
});

test("a floor preset shows at once and is rolled back when the server refuses", async () => {
  let release;
  const refused = new Promise((resolve) => { release = resolve; });
  const {page, calls} = await readyPage(fullReport(), {
    api: {"POST /api/config": fail(500, "config.json: read-only file system", {wait: refused})},
  });
  assert.deepEqual(await pressed(page, "floors"), ["60 GB"]);
  await page.click("#floors button >> text=80 GB");
  assert.deepEqual(await pressed(page, "floors"), ["80 GB"]);
  assert.equal(await page.locator("#status").textContent(), "20.0 GB of room before your 80 GB floor");
  release();
  assert.equal(await shownToast(page), "config.json: read-only file system");
  assert.deepEqual(await pressed(page, "floors"), ["60 GB"]);
  assert.equal(await page.locator("#status").textContent(), "40.0 GB of room before your 60 GB floor");
  const post = calls.calls.find((c) => c.key === "POST /api/config");
  assert.deepEqual(post.body, {floor_gb: 80});
  assert.match(post.headers["x-tarn-token"], /^[0-9a-f]{48}$/);
  await page.close();
});

test("a custom floor of 55.55 GB shows as 55.6 GB with no preset pressed", async () => {
  const {page, calls} = await readyPage(fullReport(), {api: {"POST /api/config": json({floor: 55550000000, floor_gb: 55.55})}});
  await page.click("#floors .custom");
  assert.equal(await page.inputValue("#customgb"), "60");
  await page.fill("#customgb", "55.55");
  await page.click("#customform button");
  await until(page, () => document.querySelector("#floors .custom").textContent === "55.6 GB");
  assert.deepEqual(await pressed(page, "floors"), ["55.6 GB"]);
  assert.equal(await page.locator("#customform").isHidden(), true);
  assert.equal(await page.locator("#floortag").textContent(), "55.6 GB floor");
  assert.deepEqual(calls.calls.find((c) => c.key === "POST /api/config").body, {floor_gb: 55.55});
  await page.close();
});

test("setup switches flip at once, follow the server's list, and flip back on a refusal", async () => {
  const switched = SETUP.map((s) => (s.id === "go-trimpath" ? {...s, on: true} : s));
  const {page, calls} = await readyPage(fullReport(), {api: {
    "POST /api/setup": [json({setup: switched}), fail(400, 'unknown setting "uv-clone"')],
  }});
  const go = page.locator('#setupcards .switch[aria-label="Build without folder paths in the cache key"]');
  await go.click();
  assert.equal(await shownToast(page), "On. New shells and the agents they start pick it up.");
  assert.equal(await go.getAttribute("aria-checked"), "true");
  assert.equal(await page.locator("#setupcards .setupcard.on").count(), 2);
  assert.deepEqual(calls.calls.find((c) => c.key === "POST /api/setup").body, {id: "go-trimpath", on: true});

  const uv = page.locator('#setupcards .switch[aria-label="Keep Python environments on clone mode"]');
  await uv.click();
  assert.equal(await shownToast(page, "On. New shells and the agents they start pick it up."),
    'unknown setting "uv-clone"');
  assert.equal(await uv.getAttribute("aria-checked"), "true");
  assert.equal(await uv.isDisabled(), false);
  await page.close();
});

test("a page from an earlier run has its change refused, loads again once, says why, and then works", async () => {
  const home = fixtureHome();
  const first = await startServer(home);
  const page = await openPage(live.browser, {reduced: true});
  await page.goto(first.url + "#agents");
  // Idle, so nothing polls and only the user's change meets the new server.
  await until(page, () => document.querySelectorAll("#floors button").length === 4 && !window.tarn.state.scanning &&
    window.tarn.storage.S.loaded && !window.tarn.storage.S.scanning);
  await first.stop();
  const second = await startServer(home, {port: first.port});
  try {
    assert.equal(second.port, first.port, "the new server could not take the old port");
    let loads = 0;
    page.on("load", () => { loads++; });
    const loaded = page.waitForEvent("load");
    await page.click("#floors button >> text=80 GB");
    await loaded;
    assert.match(await shownToast(page), /^tarn ui was restarted, so Tarn Room loaded again\. Your last action was not done/);
    await until(page, () => document.querySelectorAll("#floors button").length === 4);
    assert.deepEqual(await pressed(page, "floors"), ["60 GB"]);
    await page.click("#floors button >> text=80 GB");
    await until(page, () => fetch("/api/report").then((r) => r.json()).then((r) => r.floor_gb === 80));
    assert.equal(loads, 1);
  } finally {
    await page.close();
    await second.stop();
    home.cleanup();
  }
});

test("the worktree table shows ten rows, then up to 150, and filters by the statuses present", async () => {
  const statuses = ["locked", "finished", "recent"];
  const worktrees = Array.from({length: 151}, (_, i) => worktree(i, {status: i < 3 ? statuses[i] : "finished"}));
  const {page} = await readyPage(fullReport({worktrees}));
  const rows = () => page.locator("#wtbody tr").count();
  assert.equal(await rows(), 10);
  assert.equal(await page.locator("#wtbody tr:first-child .c-name").textContent(), "wt-150", "largest first");
  assert.equal(await page.locator("#wtmore button").textContent(), "Show all 151");
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#tabs button")].map((b) => b.textContent)),
    ["All 151", "Finished 149", "Recent 1", "Locked 1"]);
  assert.equal(await page.locator("#wtsum").textContent(), "151 worktrees · frees 1147.6 GB");

  await page.click("#wtmore button");
  assert.equal(await rows(), 150);
  assert.equal(await page.locator("#wtmore .beyond").textContent(), "1 more in tarn worktrees.");
  await page.click("#wtmore button >> text=Show fewer");
  assert.equal(await rows(), 10);

  await page.click("#tabs button >> text=Locked");
  assert.equal(await rows(), 1);
  assert.equal(await page.locator("#wtmore").isHidden(), true);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#wtbody td")].map((td) => td.textContent)),
    ["wt-0", "app", "Claude Code", "100 MB", "Locked"]);
  await page.close();
});

test("plan, agents and header follow the report", async (t) => {
  await t.test("rows open and stay open across redraws", async () => {
    const {page} = await readyPage(fullReport());
    const row = page.locator("#groups .row", {hasText: "npm cache"});
    await row.click();
    const details = page.locator("#d-npm-cache");
    assert.equal(await details.isVisible(), true);
    assert.equal(await details.locator("code").textContent(), "npm cache clean --force");
    await page.evaluate(() => window.tarn.render());
    assert.equal(await page.locator("#d-npm-cache").isVisible(), true);
    assert.equal(await page.locator("#groups .row[aria-expanded=true]").count(), 1);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".ghead")].map((g) => g.textContent)),
      ["Shared, not deletedfiles stay put4.2 GB", "Leftoversnothing to lose3.1 GB", "Comes backdownloads again6.2 GB",
        "Rebuildscosts build time6.0 GB", "Yoursnever touchedYou decide"]);
    assert.equal(await page.locator("#freebtn").textContent(), "Free 19.5 GB");
    assert.match(await page.locator("#rescan").getAttribute("title"), /^Measured 5 min ago$/);
    const claude = await page.locator("#agents .agent").first().evaluate((card) => ({
      title: card.title,
      running: !!card.querySelector(".running"),
      bars: [...card.querySelectorAll(".pbar span")].map((s) => s.style.width),
    }));
    assert.deepEqual(claude, {title: "42 sessions Running now.", running: true, bars: ["95.2%", "4.8%"]});
    await page.close();
  });

  await t.test("a report with nothing automatic hides Free and #free opens nothing", async () => {
    const plan = [item("claude-projects", 2.4e9, "yours", {auto: false})];
    const {page} = await readyPage(fullReport({plan, snapshots: [], setup: []}), {hash: "#free"});
    assert.equal(await page.locator("#plantitle").textContent(), "What Tarn Room found");
    assert.equal(await page.locator("#freebtn").evaluate((b) => getComputedStyle(b).display), "none");
    assert.equal(new URL(page.url()).hash, "#free");
    assert.equal(await page.locator("#snap").isHidden(), true);
    assert.equal(await page.locator("#setup").isHidden(), true);
    assert.equal(await page.locator("#setuplink").isHidden(), true);
    await page.close();
  });

  await t.test("#free with something to free moves to #agents", async () => {
    const {page} = await readyPage(fullReport(), {hash: "#free"});
    assert.equal(new URL(page.url()).hash, "#agents");
    await page.close();
  });
});

test("narrow windows stack the tank and legend, unstick the header and fold the table", async (t) => {
  const layout = (page) => page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const agentCell = document.querySelector("#wtbody .c-agent");
    return {
      sticky: getComputedStyle(document.querySelector("header.top")).position === "sticky",
      tank: document.getElementById("tank").clientHeight,
      legendBelow: box("legend").top >= box("tank").bottom,
      agentShown: getComputedStyle(agentCell).display !== "none",
    };
  });
  const cases = [
    {width: 1280, sticky: true, tank: 380, legendBelow: false, agentShown: true},
    {width: 880, sticky: true, tank: 380, legendBelow: true, agentShown: true},
    {width: 740, sticky: false, tank: 340, legendBelow: true, agentShown: false},
  ];
  for (const c of cases) {
    await t.test(`${c.width} px`, async () => {
      const {page} = await readyPage(fullReport(), {width: c.width});
      const {width, ...want} = c;
      assert.deepEqual(await layout(page), want);
      await page.close();
    });
  }
});
