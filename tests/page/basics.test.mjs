// The page's number formats, its colour tokens in light and dark, and a scan
// of the built page for what the app's older web engine (Chromium 102, in
// Qt WebEngine 6.4) lacks.

import assert from "node:assert/strict";
import {test} from "node:test";
import {fakeApi, json, liveSuite, openPage, until} from "./harness.mjs";
import {fullReport, reportReply} from "./fixtures.mjs";

const live = liveSuite();

async function loaded(options = {}) {
  const page = await openPage(live.browser, {reduced: true, ...options});
  await fakeApi(page, {"GET /api/report": json(reportReply(fullReport()))});
  await page.goto(live.server.url + "#agents");
  await until(page, () => !document.getElementById("rest").hidden);
  return page;
}

test("sizes, floors, counts, ages and the floor phrase read as the user expects", async () => {
  const page = await loaded();
  const cases = [
    ["fmt", [999500000], "1.0 GB"],
    ["fmt", [999499999], "999 MB"],
    ["fmt", [1e6], "1 MB"],
    ["fmt", [1], "<1 MB"],
    ["fmt", [0], "0 GB"],
    ["fmt", [-5], "0 GB"],
    ["fmt", [undefined], "0 GB"],
    ["fmt", [187.33e9], "187.3 GB"],
    ["fmtFloor", [60], "60 GB"],
    ["fmtFloor", [55.55], "55.6 GB"],
    ["fmtFloor", [40.04], "40 GB"],
    ["plural", [1, "worktree", "worktrees"], "1 worktree"],
    ["plural", [0, "worktree", "worktrees"], "0 worktrees"],
    ["plural", [151, "worktree", "worktrees"], "151 worktrees"],
    ["ago", [{secondsAgo: 44}], "just now"],
    ["ago", [{secondsAgo: 90}], "2 min ago"],
    ["ago", [{secondsAgo: 3599}], "60 min ago"],
    ["ago", [{secondsAgo: 3600}], "1 h ago"],
    ["ago", [{secondsAgo: 172799}], "48 h ago"],
    ["ago", [{secondsAgo: 172800}], "2 days ago"],
    ["ago", ["not a time"], ""],
    ["ago", ["0001-01-01T00:00:00Z"], ""],
    ["floorPhrase", [100e9], {over: false, amount: 40e9, text: " of room before your 60 GB floor."}],
    ["floorPhrase", [60e9], {over: false, amount: 0, text: " of room before your 60 GB floor."}],
    ["floorPhrase", [40e9], {over: true, amount: 20e9, text: " over your 60 GB floor."}],
  ];
  const got = await page.evaluate((table) => table.map(([name, args]) => {
    const real = args.map((a) => (a && a.secondsAgo !== undefined ? new Date(Date.now() - a.secondsAgo * 1000).toISOString() : a));
    return window.tarn[name](...real);
  }), cases);
  cases.forEach(([name, args, want], i) => assert.deepEqual(got[i], want, `${name}(${JSON.stringify(args)})`));
  await page.close();
});

// Every token in both schemes.
const TOKENS = {
  "--ink": ["#15171f", "#07080c"],
  "--paper": ["#fff8ec", "#15171f"],
  "--paper2": ["#f5ecda", "#1b1e29"],
  "--card": ["#ffffff", "#1f2230"],
  "--text": ["#15171f", "#fff8ec"],
  "--muted": ["#6e6a73", "#a9a6b2"],
  "--faint": ["#a29d95", "#6f6c78"],
  "--sea": ["#1d54e2", "#4c7bff"],
  "--on-sea": ["#ffffff", "#07080c"],
  "--foam": ["#8daeff", "#2f4fa8"],
  "--deep": ["#0f2f94", "#2a4fc0"],
  "--sun": ["#ffc53d", "#ffc53d"],
  "--coral": ["#ff6a55", "#ff7a66"],
  "--kelp": ["#22c38e", "#2fd69d"],
  "--grape": ["#8e6cff", "#a086ff"],
  "--sky": ["#4cc3ff", "#5ccbff"],
  "--pink": ["#ff8cc6", "#ff9acd"],
  "--sand": ["#e9ddc7", "#4a4538"],
  "--line": ["rgba(21, 23, 31, 0.11)", "rgba(255, 248, 236, 0.09)"],
  "--sel": ["#e6edff", "#252f4d"],
  "--band": ["#1d54e2", "#1f47c9"],
  "--on-band": ["#ffffff", "#ffffff"],
  "--coral-text": ["#cc3a24", "#ff8a78"],
  "--pill-on": ["#15171f", "#fff8ec"],
  "--on-pill-on": ["#fff8ec", "#15171f"],
  "--sh": ["0 4px 0 #15171f", "0 4px 0 #07080c"],
  "--r": ["20px", "20px"],
};

for (const [scheme, column] of [["light", 0], ["dark", 1]]) {
  test(`the ${scheme} tokens hold the palette and the page uses them`, async () => {
    const page = await loaded({dark: scheme === "dark"});
    const got = await page.evaluate(([names, dash]) => {
      const style = getComputedStyle(document.documentElement);
      const tokens = Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim().toLowerCase()]));
      // A probe resolves each colour token to what the browser draws.
      const probe = document.body.appendChild(document.createElement("i"));
      const used = (value) => {
        probe.style.color = value;
        return getComputedStyle(probe).color;
      };
      const drawn = {
        body: getComputedStyle(document.body).backgroundColor === used("var(--paper)"),
        header: getComputedStyle(document.querySelector("header.top")).backgroundColor === used("var(--band)"),
        card: getComputedStyle(document.querySelector(".card")).backgroundColor === used("var(--card)"),
        // Dashes are ink on paper, paper-coloured on the dark page.
        dash: style.getPropertyValue("--dash") === style.getPropertyValue(dash),
      };
      probe.remove();
      return {tokens, drawn};
    }, [Object.keys(TOKENS), column ? "--dash-light" : "--dash-ink"]);
    for (const [name, values] of Object.entries(TOKENS)) assert.equal(got.tokens[name], values[column], name);
    assert.deepEqual(got.drawn, {body: true, header: true, card: true, dash: true});
    await page.close();
  });
}

test("anything hidden stays hidden, the Free button included", async () => {
  const page = await loaded();
  const display = await page.evaluate(() => {
    const free = document.getElementById("freebtn");
    const shown = getComputedStyle(free).display;
    free.hidden = true;
    return [shown, getComputedStyle(free).display];
  });
  assert.notEqual(display[0], "none");
  assert.equal(display[1], "none");
  await page.close();
});

// Missing in Chromium 102, where a rule that uses them is dropped silently.
const UNSUPPORTED = [
  [/:has\(/, ":has()"],
  [/color-mix\(/, "color-mix()"],
  [/light-dark\(/, "light-dark()"],
  [/@container\b|\bcontainer-type\b/, "container queries"],
  [/\d(dvh|dvw|svh|svw|lvh|lvw|cqw|cqh)\b/, "dynamic, small, large or container viewport units"],
  [/\b(rgb|hsl)a?\(\s*from\b/, "relative colours"],
  [/@scope\b|@starting-style\b/, "@scope and @starting-style"],
  [/\btext-wrap\s*:/, "text-wrap"],
  [/\.(toSorted|toReversed|toSpliced)\(/, "copying array methods"],
  [/\b(Object|Map)\.groupBy\(/, "groupBy"],
  [/\bPromise\.withResolvers\(/, "Promise.withResolvers"],
  [/\bArray\.fromAsync\(/, "Array.fromAsync"],
];

test("the built page uses nothing that Chromium 102 lacks", async () => {
  const res = await fetch(live.server.url);
  assert.equal(res.status, 200);
  const html = await res.text();
  const found = UNSUPPORTED.filter(([pattern]) => pattern.test(html)).map(([, what]) => what);
  assert.deepEqual(found, []);

  // CSS nesting does not show in the text as plainly; the style sheets do.
  const page = await openPage(live.browser);
  await fakeApi(page, {"GET /api/report": json(reportReply(fullReport()))});
  await page.goto(live.server.url);
  const nested = await page.evaluate(() => {
    const found = [];
    const walk = (rules) => {
      for (const rule of rules) {
        if (rule instanceof CSSStyleRule && rule.cssRules && rule.cssRules.length) found.push(rule.selectorText);
        if (rule.cssRules) walk(rule.cssRules);
      }
    };
    for (const sheet of document.styleSheets) walk(sheet.cssRules);
    return found;
  });
  assert.deepEqual(nested, []);
  await page.close();
});
