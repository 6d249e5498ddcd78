// The page in real windows: the header at every width and on every tab, the
// anchors under the sticky header, the setup link's tab, and labels that
// must be readable whole. Screenshots of Overview, Large files and Agents
// at a phone's and a laptop's width.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fakeApi, json, liveSuite, openPage, screenshot, until} from "./harness.mjs";
import {fullReport, progress, reportReply, scanReply, storageProgress, storageReply, storageResult, storageScanReply} from "./fixtures.mjs";

const live = liveSuite();

const TABS = ["overview", "large", "system", "apps", "agents"];
const WIDTHS = [360, 390, 430, 540, 600, 700, 760, 820, 900, 1000, 1060, 1100, 1180, 1280, 1440];

async function readyPage(report, {width = 1280, height = 844, hash = "#agents", api = {}, dark = false} = {}) {
  const page = await openPage(live.browser, {width, height, dark, reduced: true});
  await fakeApi(page, {
    "GET /api/report": json(reportReply(report)),
    "GET /api/storage": json(storageReply(storageResult())),
    ...api,
  });
  await page.goto(live.server.url + hash);
  await until(page, () => !document.getElementById("rest").hidden && !!window.tarn.storage.S.storage);
  return page;
}

// What overflows sideways and which of the header's shown boxes overlap.
const HEADER_FAULTS = () => {
  const faults = [];
  const root = document.documentElement;
  if (root.scrollWidth > innerWidth) faults.push("page is " + root.scrollWidth + " px wide");
  const ids = ["tablist", "setuplink", "state", "rescan", "freebtn"];
  const boxes = [["brand", document.querySelector(".brand")], ...ids.map((id) => [id, document.getElementById(id)])]
    .filter(([, node]) => node.getClientRects().length && node.getBoundingClientRect().width > 0)
    .map(([name, node]) => [name, node.getBoundingClientRect()]);
  for (const [name, r] of boxes) {
    if (r.left < 0 || r.right > innerWidth + 0.5) faults.push(name + " runs past the edge");
  }
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, ra] = boxes[i];
      const [b, rb] = boxes[j];
      const overlap = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left) > 0.5 &&
        Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top) > 0.5;
      if (overlap) faults.push(a + " overlaps " + b);
    }
  }
  const brand = document.querySelector(".brand span");
  if (brand.getClientRects().length > 1 || brand.getBoundingClientRect().height > 40) faults.push("the brand wraps");
  const tabs = document.getElementById("tablist");
  if (tabs.scrollWidth > tabs.clientWidth + 1) faults.push("the tab list needs scrolling");
  // Two rows of tabs only where one row cannot fit them: a phone.
  const tops = new Set([...tabs.children].map((a) => Math.round(a.getBoundingClientRect().top)));
  if (innerWidth > 560 && tops.size > 1) faults.push("the tabs wrap");
  return faults;
};

test("the header fits without sideways scroll or overlap at every width, on every tab", async () => {
  const plain = fullReport({setup: [], plan: fullReport().plan.map((it) => ({...it, auto: false}))});
  for (const [label, report] of [["with Free and setup", fullReport()], ["without them", plain]]) {
    const page = await readyPage(report);
    const faults = [];
    for (const width of WIDTHS) {
      await page.setViewportSize({width, height: 844});
      for (const tab of TABS) {
        await page.evaluate((t) => window.tarn.storage.go(t), tab);
        await until(page, (t) => document.body.dataset.tab === t, tab);
        const shown = await page.evaluate(() => ({
          free: !document.getElementById("freebtn").hidden, setup: !document.getElementById("setuplink").hidden}));
        if (label === "with Free and setup") {
          assert.equal(shown.free, tab === "agents", `Free button on ${tab}`);
          assert.equal(shown.setup, tab === "agents", `setup link on ${tab}`);
        }
        for (const fault of await page.evaluate(HEADER_FAULTS)) faults.push(`${label}, ${width} px, ${tab}: ${fault}`);
      }
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

// The header's height, where the tab list sits, whether the logo, the tab
// list and every shown action (the state while it has words) lie on the tab
// list's row, and the top of the node `lead` names.
const HEADER_ROW = (lead) => {
  const box = (node) => node.getBoundingClientRect();
  const tabs = box(document.getElementById("tablist"));
  const shown = [document.querySelector(".logo"), ...["setuplink", "state", "rescan", "freebtn"].map((id) => document.getElementById(id))]
    .filter((node) => node.getClientRects().length && (node.id !== "state" || node.textContent));
  const offRow = shown.filter((node) => {
    const r = box(node);
    const middle = (r.top + r.bottom) / 2;
    return middle < tabs.top || middle > tabs.bottom;
  }).map((node) => node.id || node.getAttribute("class"));
  return {height: box(document.querySelector(".top")).height, left: tabs.left, top: tabs.top, offRow,
    lead: lead ? box(document.getElementById(lead)).top : null};
};

test("from 1,060 px up the tabs share one row with the logo and the actions and stay put on every tab", async () => {
  const wideFree = fullReport();
  wideFree.plan = wideFree.plan.map((it) => it.id === "npm-cache" ? {...it, bytes: 150e9} : it);
  for (const [label, report] of [["Free of two digits", fullReport()], ["Free of three digits", wideFree]]) {
    const page = await readyPage(report);
    const faults = [];
    for (const width of [1060, 1280, 1440]) {
      await page.setViewportSize({width, height: 844});
      const seen = [];
      for (const tab of TABS) {
        await page.evaluate((t) => window.tarn.storage.go(t), tab);
        await until(page, (t) => document.body.dataset.tab === t, tab);
        const row = await page.evaluate(HEADER_ROW);
        if (row.offRow.length) faults.push(`${label}, ${width} px, ${tab}: ${row.offRow.join(", ")} off the tabs' row`);
        seen.push([tab, row]);
      }
      const free = await page.evaluate(() => document.getElementById("freebtn").textContent);
      assert.match(free, label === "Free of two digits" ? /^Free \d\d\.\d GB$/ : /^Free \d{3}\.\d GB$/);
      const [, first] = seen[0];
      for (const [tab, row] of seen.slice(1)) {
        if (row.height !== first.height) faults.push(`${label}, ${width} px: the header is ${row.height} px on ${tab}, ${first.height} px on overview`);
        if (row.left !== first.left || row.top !== first.top) {
          faults.push(`${label}, ${width} px: the tabs are at ${row.left},${row.top} on ${tab}, at ${first.left},${first.top} on overview`);
        }
      }
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

// The state's words shown whole: no piece cut or broken over two lines.
const STATE_WHOLE = () => {
  const state = document.getElementById("state");
  const faults = [];
  if (state.scrollWidth > state.clientWidth + 1 || state.scrollHeight > state.clientHeight + 1) faults.push("the state is cut");
  for (const piece of state.children) {
    if (piece.getClientRects().length > 1) faults.push("\"" + piece.textContent + "\" breaks over two lines");
  }
  return faults;
};

test("from 1,060 px up the header keeps its height and one row of actions while a scan or a free runs, on Agents and on a storage tab", async (t) => {
  // Each width shows the header before, during and after a scan of the
  // Agents tab (a free and a lost server on the way) and of the Overview.
  const freeing = {ids: ["temp-leftovers", "npm-cache"], current: "npm-cache", done: ["temp-leftovers"]};
  const faults = [];
  for (const width of [1060, 1280, 1440]) {
    let scan = scanReply();
    let storageScan = storageScanReply();
    const page = await readyPage(fullReport(), {width, api: {
      "GET /api/report": () => json(reportReply(fullReport(), {gen: scan.gen})),
      "GET /api/scan": () => json(scan),
      "POST /api/rescan": json({started: true}),
      "GET /api/storage": () => json(storageReply(storageResult(), {gen: storageScan.gen})),
      "GET /api/storage/scan": () => json(storageScan),
      "POST /api/storage/rescan": json({started: true}),
    }});
    const seen = [];
    const look = async (tab, phase, lead) => {
      const row = await page.evaluate(HEADER_ROW, lead);
      const state = await page.evaluate(() => document.getElementById("state").textContent);
      for (const fault of [...await page.evaluate(HEADER_FAULTS), ...await page.evaluate(STATE_WHOLE)]) {
        faults.push(`${width} px, ${tab}, ${phase}: ${fault}`);
      }
      if (row.offRow.length) faults.push(`${width} px, ${tab}, ${phase}: ${row.offRow.join(", ")} off the tabs' row`);
      seen.push({tab, phase, state, ...row});
    };
    const stateSays = (text) => until(page, (want) => document.getElementById("state").textContent === want, text);

    await look("agents", "before", "hero");
    assert.deepEqual(await page.evaluate(() => ["freebtn", "setuplink"].map((id) => document.getElementById(id).hidden)),
      [false, false], "Free and the setup link show before the scan");
    scan = scanReply({scanning: true, progress: progress(10)});
    await page.click("#rescan");
    await stateSays("Updating · 10 of 12");
    await look("agents", "scanning", "hero");
    if (width === 1060) await screenshot(page, "header-scanning-1060");
    scan = scanReply({freeing});
    await stateSays("Freeing space");
    await look("agents", "freeing", "hero");
    // The longest words the state has, told when the server stops answering.
    let down = true;
    await page.route("**/api/**", (route) => (down ? route.abort("connectionrefused") : route.fallback()));
    await stateSays("Lost contact with tarn ui");
    await look("agents", "lost", "hero");
    down = false;
    scan = scanReply({gen: 2});
    await until(page, () => window.tarn.state.gen === 2 && document.getElementById("state").textContent === "");
    await look("agents", "after", "hero");
    assert.equal(await page.evaluate(() => document.getElementById("setuplink").hidden), false, "the setup link is back");

    await page.evaluate(() => window.tarn.storage.go("overview"));
    await until(page, () => !!document.querySelector("#view-overview .disk"));
    await look("overview", "before", "view-overview");
    storageScan = storageScanReply({scanning: true, progress: storageProgress(2)});
    await page.click("#rescan");
    await stateSays("Updating");
    await look("overview", "scanning", "view-overview");
    storageScan = storageScanReply({gen: 2});
    await until(page, () => window.tarn.storage.S.gen === 2 && document.getElementById("state").textContent === "");
    await look("overview", "after", "view-overview");

    for (const tab of ["agents", "overview"]) {
      const phases = seen.filter((s) => s.tab === tab);
      t.diagnostic(`${width} px, ${tab}: header ${phases.map((s) => s.phase + " " + s.height).join(", ")}`);
      const [first] = phases;
      for (const s of phases.slice(1)) {
        if (s.height !== first.height) faults.push(`${width} px, ${tab}: the header is ${s.height} px ${s.phase} ("${s.state}"), ${first.height} px before`);
        if (s.lead !== first.lead) faults.push(`${width} px, ${tab}: the view starts at ${s.lead} px ${s.phase}, at ${first.lead} px before`);
      }
    }
    assert.deepEqual(page.errors.filter((e) => !e.includes("ERR_CONNECTION_REFUSED")), []);
    await page.close();
  }
  assert.deepEqual(faults, []);
});

test("opening the free dialog at a phone's width moves nothing sideways", async () => {
  const page = await readyPage(fullReport(), {width: 390});
  const before = await page.evaluate(() => document.getElementById("tablist").getBoundingClientRect().left);
  await page.click("#freebtn");
  await until(page, () => document.getElementById("sheet").open);
  const after = await page.evaluate(() => ({
    left: document.getElementById("tablist").getBoundingClientRect().left,
    wide: document.documentElement.scrollWidth,
    scrollX,
  }));
  assert.equal(after.left, before);
  assert.equal(after.scrollX, 0);
  assert.ok(after.wide <= 390, `page is ${after.wide} px wide with the dialog open`);
  await page.close();
});

test("anchors land their heading below the sticky header", async () => {
  for (const width of [1280, 390]) {
    for (const [how, anchor] of [["loaded at", "setup"], ["loaded at", "plan"], ["the header link to", "setup"]]) {
      const page = await readyPage(fullReport({worktrees: fullReport().worktrees.concat(fullReport().worktrees)}),
        {width, height: 700, hash: how === "loaded at" ? "#" + anchor : "#agents"});
      if (how !== "loaded at") await page.click("#setuplink");
      const placed = await until(page, (id) => {
        const heading = document.querySelector("#" + id + " h2").getBoundingClientRect();
        const header = document.querySelector(".top").getBoundingClientRect();
        // Settled once a scroll has happened and stopped.
        if (scrollY === 0 || window.__lastY !== scrollY) {
          window.__lastY = scrollY;
          return null;
        }
        return {heading: heading.top, header: header.bottom, sticky: getComputedStyle(document.querySelector(".top")).position};
      }, anchor);
      const hidden = placed.sticky === "sticky" ? placed.header + 16 : 0;
      assert.ok(placed.heading >= hidden, `${how} #${anchor} at ${width} px: heading at ${placed.heading}, header ends at ${hidden}`);
      assert.ok(placed.heading < hidden + 120, `${how} #${anchor} at ${width} px: heading at ${placed.heading} is far below`);
      await page.close();
    }
  }
});

test("the setup link stays off Overview when the Agents report lands there", async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const page = await openPage(live.browser, {reduced: true});
  await fakeApi(page, {
    "GET /api/report": json(reportReply(fullReport()), {wait: held}),
    "GET /api/storage": json(storageReply(storageResult())),
  });
  await page.goto(live.server.url + "#overview");
  await until(page, () => !!window.tarn.storage.S.storage && !!document.querySelector("#view-overview .disk"));
  release();
  await until(page, () => !!window.tarn.state.report);
  assert.equal(await page.evaluate(() => document.getElementById("setuplink").hidden), true);
  assert.equal(await page.evaluate(() => document.getElementById("freebtn").hidden), true);
  await page.click("#tab-agents");
  await until(page, () => !document.getElementById("setuplink").hidden);
  await page.close();
});

// A label the layout cuts must end in an ellipsis and carry its whole text
// in a title; one it lets wrap shows whole anyway.
const CUT_LABELS = (selectors) => {
  const faults = [];
  for (const sel of selectors) {
    const nodes = document.querySelectorAll(sel);
    if (!nodes.length) faults.push(sel + " matches nothing");
    for (const node of nodes) {
      if (!node.getClientRects().length) continue;
      const cut = node.scrollWidth > node.clientWidth + 1;
      if (!cut) continue;
      const style = getComputedStyle(node);
      const whole = node.textContent.trim();
      const titled = (node.title || node.closest("[title]")?.title || "").includes(whole);
      if (style.textOverflow !== "ellipsis" || !titled) faults.push(sel + ": \"" + whole + "\" is cut without an ellipsis and title");
    }
  }
  return faults;
};

// A menu whose chosen option is wider than the room beside its arrow.
const CUT_MENUS = () => {
  const faults = [];
  const ruler = document.body.appendChild(document.createElement("span"));
  ruler.style.cssText = "position:absolute;visibility:hidden;white-space:pre";
  for (const select of document.querySelectorAll("#view-large select")) {
    const style = getComputedStyle(select);
    ruler.style.font = style.font;
    ruler.textContent = select.selectedOptions[0].textContent;
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (ruler.getBoundingClientRect().width > room + 0.5) faults.push("menu shows \"" + ruler.textContent + "\" cut");
  }
  ruler.remove();
  return faults;
};

test("labels are whole or end in an ellipsis with their text in a title", async () => {
  const storage = storageResult();
  storage.categories = storage.categories.map((c) => c.id === "developer" ? {...c, label: "Developer and agent tools"} : c);
  const report = fullReport();
  report.sources.push({id: "temp-killed", label: "Leftovers of killed builds and test runs", path: "/Users/me/t",
    bytes: 9e9, kind: "leftover"});
  for (const width of [390, 1280]) {
    const page = await readyPage(report, {width, api: {"GET /api/storage": json(storageReply(storage))}});
    const faults = [];
    // Every setup command can be read whole before it is copied.
    const commands = await page.evaluate(() => [...document.querySelectorAll(".tipline code")].map((c) => ({
      text: c.textContent, whole: c.scrollWidth <= c.clientWidth + 1})));
    assert.equal(commands.length, 2);
    for (const c of commands) assert.ok(c.whole, `${width} px: "${c.text}" is clipped`);
    faults.push(...await page.evaluate(CUT_LABELS, ["#legend .llabel"]));
    await page.evaluate(() => window.tarn.storage.go("overview"));
    await until(page, () => !!document.querySelector("#view-overview .disk"));
    faults.push(...await page.evaluate(CUT_LABELS, ["#view-overview .dlegend .llabel"]));
    await page.evaluate(() => window.tarn.storage.go("large"));
    await until(page, () => document.querySelectorAll("#view-large .lfrow").length > 0);
    faults.push(...await page.evaluate(CUT_MENUS));
    assert.deepEqual(faults, [], `${width} px`);
    await page.close();
  }
});

test("screenshots of Overview, Large files and Agents at a phone's and a laptop's width", async () => {
  for (const width of [390, 1280]) {
    for (const dark of [false, true]) {
      const page = await readyPage(fullReport(), {width, dark});
      const scheme = dark ? "dark" : "light";
      await screenshot(page, `frame-agents-${width}-${scheme}`);
      await page.evaluate(() => window.tarn.storage.go("overview"));
      await until(page, () => !!document.querySelector("#view-overview .disk"));
      await screenshot(page, `frame-overview-${width}-${scheme}`);
      await page.evaluate(() => window.tarn.storage.go("large"));
      await until(page, () => document.querySelectorAll("#view-large .lfrow").length > 0);
      await screenshot(page, `frame-large-${width}-${scheme}`);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  }
});
