// The tank's geometry, band order and colours, drawn by the page from the
// real server with scripted report replies and motion reduced.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fakeApi, json, liveSuite, openPage, until} from "./harness.mjs";
import {fullReport, reportReply, source} from "./fixtures.mjs";

const live = liveSuite();

const report = (sources, extra = {}) => fullReport({sources, capacity: 1e12, free: 100e9, ...extra});

// Loads the page on a report and returns what the tank drew: the bands
// bottom first, with height, colours and whether the label shows. With
// `from`, the page loads on that tab and the Agents tab is opened from it.
async function drawTank(reply, {from = null, ...options} = {}) {
  const page = await openPage(live.browser, {reduced: true, ...options});
  await fakeApi(page, {"GET /api/report": json(reply)});
  await page.goto(live.server.url + (from || "#agents"));
  await until(page, () => !document.getElementById("tankblock").hidden);
  if (from) {
    await page.click("#tab-agents");
    await until(page, () => document.body.dataset.tab === "agents");
  }
  const tank = await page.evaluate(() => {
    const px = (node, prop) => parseFloat(node.style[prop]);
    const bands = [...document.querySelectorAll("#water .band")].map((b) => {
      const label = b.querySelector(".blabel");
      return {
        label: label.textContent,
        value: b.querySelector(".bvalue").textContent,
        height: px(b, "height"),
        bg: getComputedStyle(b).backgroundColor,
        ink: getComputedStyle(b).color,
        labelShown: getComputedStyle(label).visibility === "visible",
      };
    });
    const $ = (id) => document.getElementById(id);
    return {
      bands,
      floorTop: px($("floorline"), "top"),
      floorLight: $("floorline").classList.contains("light"),
      overTop: px($("over"), "top"),
      overHeight: px($("over"), "height"),
      overOn: $("over").classList.contains("on"),
      freetag: $("freetag").textContent,
      tanktop: $("tanktop").textContent,
      tankfull: $("tankfull").textContent,
      label: $("tank").getAttribute("aria-label"),
      legend: [...document.querySelectorAll("#legend .lrow:not([hidden]) .llabel")].map((n) => n.textContent),
      styles: [...document.querySelectorAll("[style]")].map((n) => n.getAttribute("style")),
    };
  });
  return {page, tank};
}

const near = (actual, expected, what) =>
  assert.ok(Math.abs(actual - expected) < 0.15, `${what}: ${actual} is not about ${expected}`);

const ABC = [source("A", 50e9, "rebuild"), source("B", 20e9, "leftover"), source("c", 0.3e9, "leftover")];

test("the tank shows the top slice of the disk with the floor line in it", async () => {
  const {page, tank} = await drawTank(reportReply(report(ABC)));
  assert.deepEqual(tank.bands.map((b) => b.label), ["Everything else", "Smaller caches and folders", "A", "B"]);
  [34.5, 0.6, 101.4, 40.6].forEach((h, i) => near(tank.bands[i].height, h, tank.bands[i].label));
  assert.deepEqual(tank.bands.map((b) => b.labelShown), [true, false, true, true]);
  assert.equal(tank.bands[0].value, "829.7 GB", "the base band is labelled with everything it stands for");
  near(tank.floorTop, 121.7, "floor line");
  assert.equal(tank.floorLight, false);
  assert.equal(tank.overOn, false);
  near(tank.overHeight, 0, "over-the-floor edge");
  assert.equal(tank.tanktop, "Top 187.3 GB of 1000.0 GB");
  assert.equal(tank.tankfull, "Full at 1000.0 GB");
  assert.equal(tank.freetag, "100.0 GB free");
  assert.equal(tank.label, "100.0 GB free of 1000.0 GB. 40.0 GB of room before the 60 GB floor.");
  assert.deepEqual(tank.legend, ["B", "A", "Smaller caches and folders", "Everything else"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("under the floor the line turns light and a coral edge spans from the surface to it", async () => {
  const {page, tank} = await drawTank(reportReply(report(ABC, {free: 40e9}), {free_now: 40e9}));
  assert.equal(tank.floorLight, true);
  assert.equal(tank.overOn, true);
  near(tank.overTop, 125.3, "edge top");
  near(tank.overHeight, 62.6, "edge height");
  near(tank.floorTop, 187.9, "floor line");
  assert.equal(tank.freetag, "40.0 GB free · 20.0 GB over your floor");
  assert.match(tank.label, /20\.0 GB over the 60 GB floor\.$/);
  await page.close();
});

// Each band value the floor tag covers, with the two boxes.
const TAG_OVER_VALUES = () => {
  const tag = document.getElementById("floortag").getBoundingClientRect();
  return [...document.querySelectorAll("#water .band")]
    .filter((b) => !b.classList.contains("bare") && b.querySelector(".bvalue").textContent)
    .map((b) => [b.querySelector(".blabel").textContent, b.querySelector(".bvalue")])
    .filter(([, value]) => {
      const r = value.getBoundingClientRect();
      return Math.min(r.right, tag.right) - Math.max(r.left, tag.left) > 0 &&
        Math.min(r.bottom, tag.bottom) - Math.max(r.top, tag.top) > 0;
    })
    .map(([label, value]) => label + " " + value.textContent + " under " + document.getElementById("floortag").textContent);
};

test("the floor tag never covers a band's value", async (t) => {
  const small = [source("go-build", 2.5e9, "rebuild", {label: "Go build cache"}), source("npm", 1.4e9, "redownload", {label: "npm cache"})];
  const many = [source("wt", 40e9, "rebuild", {label: "Agent worktrees"}), source("go", 14e9), source("npm", 6e9, "redownload"),
    source("tmp", 3e9, "leftover"), source("cl", 2.4e9, "yours")];
  const cases = [
    // The tag sat on "214.7 GB", the value of everything else.
    {name: "floor 80 GB, 52 GB free of 270.6 GB", capacity: 270.6e9, free: 52e9, floor: 80, sources: small, base: "214.7 GB"},
    {name: "floor 80 GB, 52 GB free of 270.6 GB at a phone's width", capacity: 270.6e9, free: 52e9, floor: 80, sources: small, width: 390},
    {name: "floor 80 GB, 52 GB free of 270.6 GB, drawn while the tab was hidden", capacity: 270.6e9, free: 52e9, floor: 80,
      sources: small, from: "#overview"},
    {name: "floor 60 GB, 40 GB free of 500 GB", capacity: 500e9, free: 40e9, floor: 60, sources: many},
    {name: "floor 40 GB, 45 GB free of 256 GB", capacity: 256e9, free: 45e9, floor: 40, sources: many},
    {name: "floor 80 GB, 20 GB free of 250 GB", capacity: 250e9, free: 20e9, floor: 80, sources: small},
    {name: "floor 60 GB, 100 GB free of 1000 GB", capacity: 1e12, free: 100e9, floor: 60, sources: ABC},
    {name: "floor 200 GB, 30 GB free of 256 GB: the tag below the line", capacity: 256e9, free: 30e9, floor: 200, sources: many},
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const reply = reportReply(report(c.sources, {capacity: c.capacity, free: c.free}),
        {capacity: c.capacity, free_now: c.free, floor_gb: c.floor});
      const {page, tank} = await drawTank(reply, {width: c.width, from: c.from});
      if (c.base) assert.equal(tank.bands[0].value, c.base);
      assert.deepEqual(await page.evaluate(TAG_OVER_VALUES), []);
      await page.close();
    });
  }
});

test("bands take their colour from their place in the stack", async (t) => {
  const big = (n) => Array.from({length: n}, (_, i) => source("s" + i, (20 + i) * 1e9, "rebuild"));
  const cases = [
    {name: "twelve big sources: the nine largest get bands, the rest merge",
      sources: big(12), bands: 10,
      check: (bands) => {
        assert.equal(bands[1].label, "Smaller caches and folders");
        assert.equal(bands[1].value, "63.0 GB", "s0 to s2 merged");
        assert.deepEqual(bands.slice(2).map((b) => b.label), ["s11", "s10", "s9", "s8", "s7", "s6", "s5", "s4", "s3"]);
      }},
    {name: "three bands stay on the deep side of the scale with white labels",
      sources: big(3), bands: 3,
      check: (bands) => {
        assert.deepEqual(bands.slice(1).map((b) => b.bg), ["rgb(15, 47, 148)", "rgb(21, 62, 179)", "rgb(26, 77, 210)"]);
        assert.deepEqual(bands.slice(1).map((b) => b.ink), Array(3).fill("rgb(255, 255, 255)"));
      }},
    {name: "the top of ten bands is the light end with dark labels",
      sources: big(12), bands: 10,
      check: (bands) => {
        assert.equal(bands[10].bg, "rgb(141, 174, 255)");
        assert.equal(bands[10].ink, "rgb(21, 23, 31)");
      }},
    {name: "kinds cheapest to give back lie at the surface",
      sources: [source("share", 5e9, "share"), source("mine", 1e9, "yours"), source("left", 9e9, "leftover"),
        source("down", 2e9, "redownload"), source("odd", 3e9, "strange"), source("build", 4e9, "rebuild")],
      bands: 6,
      check: (bands) => assert.deepEqual(bands.slice(1).map((b) => b.label), ["mine", "build", "down", "left", "odd", "share"])},
    {name: "sources below 0.4 GB draw one band above the base",
      sources: [source("a", 0.39e9), source("b", 0.2e9), source("z", 0)], bands: 1,
      check: (bands) => assert.equal(bands[1].label, "Smaller caches and folders")},
    {name: "a band shows its label from 24 pixels on",
      sources: [source("A", 50e9), source("X", 11.85e9), source("Y", 12.36e9)], bands: 3,
      check: (bands) => {
        const [x, y] = [bands.find((b) => b.label === "X"), bands.find((b) => b.label === "Y")];
        assert.ok(x.height > 23 && x.height < 24 && !x.labelShown, `X at ${x.height}px`);
        assert.ok(y.height >= 24 && y.height < 25 && y.labelShown, `Y at ${y.height}px`);
      }},
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const {page, tank} = await drawTank(reportReply(report(c.sources)));
      assert.equal(tank.bands.length - 1, c.bands);
      c.check(tank.bands);
      await page.close();
    });
  }
});

test("with no capacity known anywhere the tank draws without NaN or Infinity", async () => {
  const reply = reportReply(report(ABC, {capacity: 0}), {capacity: 0, free_now: 0});
  const {page, tank} = await drawTank(reply);
  const bad = tank.styles.filter((s) => /NaN|Infinity/.test(s));
  assert.deepEqual(bad, []);
  assert.equal(tank.tankfull, "Full at <1 MB");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("hovering a legend row highlights its band and fades the others", async () => {
  const {page} = await drawTank(reportReply(report(ABC)), {reduced: false});
  await page.hover("#legend .lrow:first-child");
  const lit = await page.evaluate(() => ({
    tank: document.getElementById("tank").classList.contains("hl"),
    on: [...document.querySelectorAll("#water .band.on .blabel")].map((n) => n.textContent),
  }));
  assert.deepEqual(lit, {tank: true, on: ["B"]});
  await page.mouse.move(1, 1);
  assert.equal(await page.evaluate(() => document.querySelectorAll(".band.on, .lrow.on").length), 0);
  await page.close();
});

test("a redraw keeps the band elements and the tank redraws after a resize", async () => {
  const {page} = await drawTank(reportReply(report(ABC)));
  const marked = await page.evaluate(() => {
    for (const b of document.querySelectorAll("#water .band")) b.dataset.kept = "1";
    window.tarn.render();
    return [...document.querySelectorAll("#water .band")].every((b) => b.dataset.kept === "1");
  });
  assert.equal(marked, true);
  await page.setViewportSize({width: 700, height: 900});
  // Narrow screens have a 340-pixel tank: the floor line moves with the scale.
  await until(page, () => Math.abs(parseFloat(document.getElementById("floorline").style.top) - 108.9) < 0.15);
  await page.close();
});
