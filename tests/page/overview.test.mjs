// The Overview tab: the hero, the disk bar with its floor mark, the four
// ways to get space back, the folder tree, texts from the scan as outside
// input, and screenshots.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fakeApi, json, liveSuite, openPage, screenshot, until} from "./harness.mjs";
import {category, daysAgo, folder, fullReport, largeFile, reportReply, storageReply, storageResult} from "./fixtures.mjs";

const live = liveSuite();

// The Overview drawn from a storage reply (and the Agents report, unless
// `report` is null or a reply of its own).
async function overview(storage, {reply = {}, report = reportReply(fullReport()), ...options} = {}) {
  const page = await openPage(live.browser, {reduced: true, ...options});
  const api = await fakeApi(page, {
    "GET /api/report": report && "json" in report ? report : json(report || reportReply(null)),
    "GET /api/storage": json(storageReply(storage, reply)),
  });
  await page.goto(live.server.url + "#overview");
  await until(page, () => !!document.querySelector("#view-overview .ohero"));
  if (storage) await until(page, () => !!document.querySelector("#view-overview .ccards"));
  return {page, api};
}

const heroOf = (page) => page.evaluate(() => {
  const view = document.getElementById("view-overview");
  const hero = view.querySelector(".ohero");
  return {
    first: view.firstElementChild.className,
    num: hero.querySelector(".freenum").textContent,
    unit: hero.querySelector(".freeunit").textContent,
    status: hero.querySelector(".status").textContent,
    over: !!hero.querySelector(".status b.warn"),
    pills: [...hero.querySelectorAll(".opill")].map((p) => p.textContent + (p.title ? " | " + p.title : "")),
    tank: hero.querySelector(".otank").getAttribute("aria-label"),
    coral: hero.querySelector(".otank").classList.contains("low"),
  };
});

test("the hero: free space in GB or MB, the floor phrase, the disk pills and the tank", async (t) => {
  const cases = [
    {name: "1 GB free is over the floor", free: 1e9, num: "1.0", unit: "GB free", status: "59.0 GB over your 60 GB floor",
      over: true, use: "999.0 GB", tank: "1.0 GB free. Over your 60 GB floor."},
    {name: "850 MB free shows in MB", free: 850e6, num: "850", unit: "MB free", status: "59.1 GB over your 60 GB floor",
      over: true, use: "999.1 GB", tank: "850 MB free. Over your 60 GB floor."},
    {name: "100 GB free has room", free: 100e9, num: "100.0", unit: "GB free", status: "40.0 GB of room before your 60 GB floor",
      over: false, use: "900.0 GB", tank: "100.0 GB free. Room before your 60 GB floor."},
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const {page} = await overview(storageResult({free: c.free}), {reply: {free_now: c.free}});
      const hero = await heroOf(page);
      assert.deepEqual({num: hero.num, unit: hero.unit, status: hero.status, over: hero.over, tank: hero.tank, coral: hero.coral},
        {num: c.num, unit: c.unit, status: c.status, over: c.over, tank: c.tank, coral: c.over});
      assert.deepEqual(hero.pills, ["Disk 1000.0 GB", "In use " + c.use,
        "Purgeable 12.0 GB | Space macOS frees on its own when it needs room"]);
      await page.close();
    });
  }
  await t.test("no purgeable space, no pill; the capacity from the reply wins", async () => {
    const {page} = await overview(storageResult({purgeable: 0}), {reply: {capacity: 2e12}});
    assert.deepEqual((await heroOf(page)).pills, ["Disk 2000.0 GB", "In use 1900.0 GB"]);
    await page.close();
  });
});

test("without Full Disk Access the note comes first; with it the hero does", async (t) => {
  await t.test("false", async () => {
    const {page} = await overview(storageResult({full_disk_access: false}));
    assert.equal((await heroOf(page)).first, "note caution");
    const note = await page.evaluate(() => {
      const n = document.querySelector("#view-overview .note");
      const link = n.querySelector("a");
      return {text: n.textContent, bold: n.querySelector("b").textContent, title: n.title, href: link.getAttribute("href"), link: link.textContent};
    });
    assert.deepEqual(note, {
      text: "Mail, Messages and app data aren't counted yet. Allow access",
      bold: "Mail, Messages and app data",
      title: "System Settings › Privacy & Security › Full Disk Access",
      href: "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
      link: "Allow access",
    });
    await page.close();
  });
  await t.test("true", async () => {
    const {page} = await overview(storageResult({partial: true}));
    assert.equal((await heroOf(page)).first, "ohero");
    const info = await page.evaluate(() => {
      const n = document.querySelector("#view-overview .note.info");
      return [n.textContent, n.querySelector("b").textContent, n.title];
    });
    assert.deepEqual(info, ["Sizes are minimums. The scan ran out of time.", "Sizes are minimums.",
      "This scan ran out of time before it finished."]);
    await page.close();
  });
});

const barOf = (page) => page.evaluate(() => {
  const bar = document.querySelector("#view-overview .dbar");
  const wrap = bar.parentElement;
  return {
    label: bar.getAttribute("aria-label"),
    segs: [...bar.children].map((s) => ({
      cls: s.className.replace(/^dseg /, "").replace(/ roomy| link/g, ""),
      grow: s.style.flexGrow,
      roomy: s.classList.contains("roomy"),
      ink: s.classList.contains("cat") ? getComputedStyle(s).color : null,
    })),
    legend: [...document.querySelectorAll("#view-overview .dlegend .lrow")].map((r) =>
      [r.tagName, r.textContent, r.getAttribute("href"), r.getAttribute("title")]),
    tick: parseFloat(wrap.querySelector(".tick").style.left),
    tag: [parseFloat(wrap.querySelector(".ftag").style.left), wrap.querySelector(".ftag").textContent,
      wrap.querySelector(".ftag").className, wrap.querySelector(".ftag").title],
  };
});

test("the disk bar: categories in order, small ones left out, the unmeasured gap, free space and the floor", async (t) => {
  await t.test("a full disk picture", async () => {
    const storage = storageResult({categories: [
      category("other", 90e9), category("mystery", 40e9, {label: "Mystery"}), category("apps", 60e9, {tab: "apps", note: "Apps."}),
      category("mail", 9e6, {label: "Mail"}), category("media", 200e9, {label: "Media", tab: "large"}),
      category("developer", 300e9, {label: "Developer"}),
    ]});
    const {page} = await overview(storage);
    const bar = await barOf(page);
    // 1 TB disk, 100 GB free: 690 GB in categories leaves 210 GB unmeasured.
    assert.equal(bar.label, "Apps 60.0 GB, Media 200.0 GB, Developer 300.0 GB, Other 90.0 GB, Mystery 40.0 GB, " +
      "Not measured 210.0 GB, Free 100.0 GB");
    assert.deepEqual(bar.segs.map((s) => [s.cls, s.grow]), [
      ["cat c-apps", "60"], ["cat c-media", "200"], ["cat c-developer", "300"], ["cat c-other", "90"],
      ["cat c-other", "40"], ["hatch", "210"], ["free", "100"]]);
    // Sea and coral take white text, sand the ink.
    assert.deepEqual(bar.segs.slice(0, 4).map((s) => s.ink),
      ["rgb(255, 255, 255)", "rgb(21, 23, 31)", "rgb(21, 23, 31)", "rgb(21, 23, 31)"]);
    assert.deepEqual(bar.legend.slice(0, 2), [["A", "Apps60.0 GB", "#apps", "Apps."], ["A", "Media200.0 GB", "#large", null]]);
    assert.deepEqual(bar.legend[5], ["DIV", "Not measured210.0 GB", null,
      "In use, but in places macOS keeps from apps, so no category could claim it."]);
    assert.equal(bar.tick, 94);
    assert.deepEqual(bar.tag, [94, "60 GB floor", "ftag", ""]);
    await page.close();
  });

  await t.test("a gap under 1.5% of the disk is not a part", async () => {
    const storage = storageResult({categories: [category("documents", 886e9)]});
    const {page} = await overview(storage);
    assert.deepEqual((await barOf(page)).segs.map((s) => s.cls), ["cat c-documents", "free"]);
    await page.close();
  });

  await t.test("a floor above every part puts the tick at the start and the tag at 6%", async () => {
    const storage = storageResult({capacity: 50e9, free: 5e9, categories: [category("documents", 45e9)]});
    const {page} = await overview(storage, {reply: {capacity: 50e9, free_now: 5e9}});
    const bar = await barOf(page);
    assert.equal(bar.tick, 0);
    assert.deepEqual(bar.tag, [6, "60 GB floor", "ftag low", "55.0 GB over your floor"]);
    await page.close();
  });
});

test("hovering the bar highlights a part and shows its tooltip above it; a click opens its tab", async () => {
  const {page} = await overview(storageResult());
  const seg = page.locator("#view-overview .dseg.c-apps");
  await seg.hover();
  const tip = await page.evaluate(() => {
    const wrap = document.querySelector("#view-overview .dwrap");
    const tip = wrap.querySelector(".dtip");
    return {
      hidden: tip.hidden,
      text: tip.textContent,
      left: parseFloat(tip.style.left),
      dimmed: [...wrap.querySelectorAll(".dseg")].filter((s) => getComputedStyle(s).opacity === "0.3").length,
      on: wrap.querySelector(".dseg.on").className,
      rowOn: document.querySelector("#view-overview .dlegend .lrow.on").textContent,
    };
  });
  // Apps is the first, narrow segment: the tooltip keeps 80 px from the edge.
  assert.deepEqual(tip, {hidden: false, text: "Apps  60.0 GB · 6%", left: 80, dimmed: 7, on: "dseg cat c-apps link on",
    rowOn: "Apps60.0 GB"});
  await page.hover("#view-overview h2");
  assert.equal(await page.locator("#view-overview .dtip").isHidden(), true);
  await seg.click();
  await until(page, () => document.body.dataset.tab === "apps");
  await page.close();
});

test("the cards point at what can go: old files, System Data, unused apps and agent caches", async () => {
  let release;
  const late = new Promise((resolve) => { release = resolve; });
  const {page} = await overview(storageResult(), {report: json(reportReply(fullReport()), {wait: late})});
  const cards = () => page.evaluate(() => [...document.querySelectorAll("#view-overview .ccard")].map((c) => ({
    value: c.querySelector(".cvalue").textContent,
    zero: c.querySelector(".cvalue").classList.contains("zero"),
    title: c.querySelector("h3").textContent,
    small: c.querySelector(".csmall").textContent,
    tip: c.title,
    button: c.querySelector("button").textContent + (c.querySelector("button.primary") ? " (primary)" : ""),
  })));
  const before = await cards();
  assert.deepEqual(before.slice(0, 3), [
    // holiday.mov last opened 400 days ago; talk.mp4 has no open date and was modified 300 days ago.
    {value: "11.0 GB", zero: false, title: "Old large files", small: "2 files unopened 6+ months",
      tip: "Mostly in Movies and Downloads. Yours to keep or move to the Trash.", button: "Review"},
    {value: "22.0 GB", zero: false, title: "Clearable System Data", small: "of 100.0 GB · 1 snapshot",
      tip: "Caches, logs and leftovers inside System Data. Time Machine snapshots are holding more.", button: "Open"},
    {value: "3.5 GB", zero: false, title: "Unused apps", small: "1 app + leftovers",
      tip: "1.0 GB left behind by deleted apps. 1 more has no record of being opened.", button: "Review"},
  ]);
  const agentTip = "Tarn Room frees this with each tool's own cleanup. Nothing uncommitted or unpushed.";
  assert.deepEqual(before[3], {value: "0 GB", zero: true, title: "Agent caches", small: "Measuring", tip: agentTip, button: "Open"});

  release();
  await until(page, () => document.querySelectorAll("#view-overview .ccard")[3].querySelector(".csmall").textContent !== "Measuring");
  assert.deepEqual((await cards())[3], {value: "19.5 GB", zero: false, title: "Agent caches", small: "No work lost", tip: agentTip,
    button: "Free 19.5 GB (primary)"});
  await page.click("#view-overview .ccard button.primary");
  await until(page, () => document.getElementById("sheet").open);
  assert.equal(await page.evaluate(() => document.body.dataset.tab), "agents");
  assert.equal(await page.locator("#sheettitle").textContent(), "Free 19.5 GB?");
  await page.keyboard.press("Escape");
  await until(page, () => !document.getElementById("sheet").open);

  await page.evaluate(() => { location.hash = "#overview"; });
  await until(page, () => document.body.dataset.tab === "overview");
  await page.click("#view-overview .ccard >> nth=0 >> button");
  await until(page, () => document.body.dataset.tab === "large");
  assert.deepEqual(await page.evaluate(() => [window.tarn.storage.S.large.age, window.tarn.storage.S.large.limit]), ["6m", 60]);
  await page.close();
});

test("cards with nothing to show say so", async () => {
  const storage = storageResult({
    large_files: [largeFile("new.mov", 5e9)],
    system: {total: 10e9, items: [{id: "mine", label: "Mine", bytes: 3e9, kind: "yours"}, {id: "x", label: "X", bytes: 1e9}],
      volumes: null, snapshots: null, unexplained: 0},
    apps: null,
    leftovers: [{name: "Gone", bundle_id: "g", paths: ["/Users/me/Library/Gone"], bytes: 2e9}],
  });
  const plan = [{id: "x", title: "X", kind: "yours", bytes: 1e9, auto: false}];
  const {page} = await overview(storage, {report: reportReply(fullReport({plan}))});
  const cards = await page.evaluate(() => [...document.querySelectorAll("#view-overview .ccard")].map((c) =>
    [c.querySelector(".cvalue").textContent, c.querySelector(".csmall").textContent, c.title, c.querySelector("button").textContent]));
  assert.deepEqual(cards, [
    ["0 GB", "All opened recently", "", "Review"],
    ["0 GB", "of 10.0 GB", "Caches, logs and leftovers inside System Data.", "Open"],
    ["2.0 GB", "Leftovers only", "2.0 GB left behind by deleted apps.", "Review"],
    ["0 GB", "Nothing to free", "Tarn Room frees this with each tool's own cleanup. Nothing uncommitted or unpushed.", "Open"],
  ]);
  await page.click("#view-overview .ccard >> nth=0 >> button");
  await until(page, () => document.body.dataset.tab === "large");
  assert.equal(await page.evaluate(() => window.tarn.storage.S.large.age), "any");
  await page.close();
});

const treeOf = (page) => page.evaluate(() => [...document.querySelectorAll("#view-overview .frow")].map((r) => {
  const disc = r.querySelector("button.disc");
  return {
    name: r.querySelector(".fpath").textContent,
    files: r.querySelector(".fname small").textContent,
    level: r.style.getPropertyValue("--level"),
    disc: disc ? disc.getAttribute("aria-label") + " " + disc.getAttribute("aria-expanded") : null,
    bar: parseFloat(r.querySelector(".fbar span").style.width),
    size: r.querySelector(".fsize").textContent,
  };
}));

test("the biggest folders form a tree that opens by folder", async (t) => {
  await t.test("a folder with two listed subfolders opens to them, named below it", async () => {
    const {page} = await overview(storageResult());
    assert.deepEqual(await treeOf(page), [
      {name: "~/code", files: "123,456 files", level: "0", disc: "Show what's inside ~/code false", bar: 100, size: "200.0 GB"},
      {name: "~/Movies", files: "40 files", level: "0", disc: null, bar: 25, size: "50.0 GB"},
    ]);
    await page.click("#view-overview .disc");
    await until(page, () => document.querySelectorAll("#view-overview .frow").length === 4);
    assert.deepEqual((await treeOf(page)).map((r) => [r.name, r.files, r.level, r.disc]), [
      ["~/code", "123,456 files", "0", "Hide what's inside ~/code true"],
      ["app", "1 file", "1", null],
      ["site", "2,500 files", "1", null],
      ["~/Movies", "40 files", "0", null],
    ]);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-expanded")), "true",
      "the button keeps the focus across the redraw");
    // The open folder stays open when the tab is drawn again.
    await page.evaluate(() => window.tarn.render());
    assert.equal(await page.locator("#view-overview .frow").count(), 4);
    await page.close();
  });

  await t.test("thirteen unrelated folders show as twelve roots", async () => {
    const folders = Array.from({length: 13}, (_, i) => folder("/Users/me/f" + i, (i + 1) * 1e9, 1));
    const {page} = await overview(storageResult({folders}));
    const tree = await treeOf(page);
    assert.equal(tree.length, 12);
    assert.deepEqual([tree[0].name, tree[11].name, tree[11].bar], ["~/f12", "~/f1", 15.4]);
    await page.close();
  });

  await t.test("homes shorten on macOS and Linux, /Users/Shared does not; the locale does not change counts", async () => {
    const folders = [folder("/home/ann/data", 9e9, 1234567), folder("/Users/Shared/big", 8e9, 2),
      folder("/Users/bob", 7e9, 3), folder("/opt/x", 1e6, 0)];
    const {page} = await overview(storageResult({folders}), {locale: "de-DE"});
    assert.deepEqual((await treeOf(page)).map((r) => [r.name, r.files, r.bar]), [
      ["~/data", "1,234,567 files", 100], ["/Users/Shared/big", "2 files", 88.9], ["~", "3 files", 77.8],
      ["/opt/x", "0 files", 1]]);
    await page.close();
  });

  await t.test("no listed folders, no section", async () => {
    const {page} = await overview(storageResult({folders: null}));
    assert.equal(await page.locator("#view-overview .ftree").count(), 0);
    await page.close();
  });
});

test("names, labels and notes from the scan show literally", async () => {
  const XSS = '<img src=x onerror="window.__xss=(window.__xss||0)+1">';
  const storage = storageResult({
    categories: [category("apps", 400e9, {label: XSS, note: XSS, tab: XSS}), category(XSS, 300e9, {label: XSS})],
    large_files: [largeFile(XSS, 9e9, {where: XSS, last_used: daysAgo(300), path: "/Users/me/" + XSS})],
    folders: [folder("/Users/me/" + XSS, 9e9, 3), folder("/Users/me/" + XSS + "/" + XSS, 1e9, 1)],
  });
  const {page} = await overview(storage);
  await page.click("#view-overview .disc");
  await until(page, () => document.querySelectorAll("#view-overview .frow").length === 2);
  await page.locator("#view-overview .dseg >> nth=0").hover();
  const shown = await page.evaluate((payload) => ({
    texts: [...document.querySelectorAll("#view-overview *")].filter((n) => n.childElementCount === 0 && n.textContent.includes(payload)).length,
    titles: [...document.querySelectorAll("#view-overview [title]")].filter((n) => n.title.includes(payload)).length,
    images: document.querySelectorAll("img").length,
    ran: window.__xss || 0,
    links: [...document.querySelectorAll("#view-overview .dlegend a")].length,
  }), XSS);
  // Two segment labels, two legend labels, the tooltip and two folder names.
  assert.ok(shown.texts >= 7, `only ${shown.texts} texts show the payload`);
  // The legend row's note, the old-files card and two folder paths.
  assert.ok(shown.titles >= 4, `only ${shown.titles} tooltips carry the payload`);
  assert.deepEqual({images: shown.images, ran: shown.ran, links: shown.links}, {images: 0, ran: 0, links: 0},
    "a tab that is not one of the page's own is no link");
  await page.close();
});

test("screenshots of the Overview", async () => {
  const storage = storageResult({free: 48e9, full_disk_access: false});
  for (const dark of [false, true]) {
    for (const width of [1280, 1060, 760]) {
      const {page} = await overview(storage, {width, dark, reply: {free_now: 48e9}});
      await screenshot(page, `overview-${width}-${dark ? "dark" : "light"}`);
      assert.deepEqual(page.errors, [], `${width} ${dark}`);
      await page.close();
    }
  }
});
