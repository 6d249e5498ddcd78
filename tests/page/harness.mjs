// Shared helpers for the page's browser tests: a fixture home, the real
// `tarn ui` server in it, Debian's chromium through playwright-core, scripted
// API replies, report fixtures and screenshots.

import {execFileSync, spawn} from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {after, before} from "node:test";
import {fileURLToPath} from "node:url";
import {chromium} from "playwright-core";
import {storageReply} from "./fixtures.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const TARN = process.env.TARN_BINARY || path.join(repo, "build/tarn");
export const SHOTS = process.env.TARN_SCREENSHOTS || path.join(repo, "build/screenshots");
const CHROMIUM = process.env.TARN_CHROMIUM || "/usr/bin/chromium";

// Generous: CI runs every test at once, and a page test may then wait tens
// of seconds for a browser or server that has no core to itself.
export const SLOW = 60000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A fresh home with its own temp and tool folders, removed by cleanup().
export function fixtureHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "tarn-page-"));
  const home = path.join(root, "home");
  for (const dir of ["home", "tmp", "bin"]) fs.mkdirSync(path.join(root, dir));
  return {
    root,
    home,
    stateDir: path.join(home, ".local/state/tarn"),
    env: {
      HOME: home,
      TMPDIR: path.join(root, "tmp") + "/",
      PATH: path.join(root, "bin") + ":/usr/bin:/bin",
      LANG: "C.UTF-8",
      TZ: "UTC",
      NO_COLOR: "1",
      TARN_NO_NOTIFY: "1",
      // The machine's own /tmp may hold gigabytes that slow every scan.
      TARN_SYSTEM_TMP: path.join(root, "tmp"),
    },
    cleanup() {
      fs.rmSync(root, {recursive: true, force: true});
    },
  };
}

// Starts `tarn ui --no-open` in the fixture home and resolves once it has
// printed its address. stop() kills it by its pid and waits for the exit.
export function startServer(fixture, {port = 0} = {}) {
  const child = spawn(TARN, ["ui", "--no-open", "--port", String(port)], {
    cwd: fixture.home, env: fixture.env, stdio: ["ignore", "pipe", "pipe"],
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let out = "";
  let err = "";
  child.stderr.on("data", (chunk) => { err += chunk; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("tarn ui printed no address; stdout: " + out + " stderr: " + err));
    }, SLOW);
    const early = (code) => {
      clearTimeout(timer);
      reject(new Error("tarn ui exited with " + code + ": " + err));
    };
    child.once("exit", early);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (!m) return;
      clearTimeout(timer);
      child.off("exit", early);
      child.stdout.resume();
      resolve({
        url: m[0],
        port: Number(m[1]),
        pid: child.pid,
        async stop() {
          if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, "SIGKILL");
          await exited;
        },
      });
    });
  });
}

// Writes report.json into the fixture's state folder, so the server starts
// with a report from an earlier run.
export function seedReport(fixture, report) {
  fs.mkdirSync(fixture.stateDir, {recursive: true, mode: 0o700});
  fs.writeFileSync(path.join(fixture.stateDir, "report.json"), JSON.stringify(report, null, 2) + "\n", {mode: 0o600});
}

// Holds the first scan in its worktree step: a repository with linked
// worktrees in the home, and a git on PATH that waits for the test's word
// (at most 25 seconds, inside the scan's time-out for git) before it runs
// the real one. Returns the word.
export function holdScan(fixture) {
  const repo = path.join(fixture.home, "code/app");
  fs.mkdirSync(repo, {recursive: true});
  execFileSync("/usr/bin/git", ["init", "-q", repo]);
  fs.mkdirSync(path.join(repo, ".git/worktrees"));
  const go = path.join(fixture.root, "go-ahead");
  const git = path.join(fixture.root, "bin/git");
  fs.writeFileSync(git, `#!/bin/sh\nfor i in $(seq 250); do [ -e '${go}' ] && break; sleep 0.1; done\nexec /usr/bin/git "$@"\n`, {mode: 0o755});
  return () => fs.writeFileSync(go, "");
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// For a test file: one fixture home with a live `tarn ui` and one browser,
// made before the file's first test and removed after its last. The fields
// of the returned object are set by then.
export function liveSuite() {
  const suite = {};
  before(async () => {
    suite.fixture = fixtureHome();
    suite.server = await startServer(suite.fixture);
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.stop();
    suite.fixture?.cleanup();
  });
  return suite;
}

// Records console errors, page errors and content-security violations.
function watchErrors(page) {
  const errors = [];
  page.on("console", (msg) => { if (msg.type() === "error") errors.push("console: " + msg.text()); });
  page.on("pageerror", (e) => errors.push("page: " + e.message));
  return errors;
}

const BRIDGE = () => {
  window.__bridge = [];
  window.webkit = {messageHandlers: {tarn: {postMessage: (body) => window.__bridge.push(body)}}};
};

const CSP_WATCH = () => {
  document.addEventListener("securitypolicyviolation", (e) => {
    console.error("CSP violation: " + e.violatedDirective + " " + e.blockedURI);
  });
};

// A page in its own context. Options: width, height, dark, reduced (motion),
// clock (install page.clock before loading), bridge (a fake native bridge),
// locale (the browser's language).
export async function openPage(browser, {width = 1280, height = 900, dark = false, reduced = false,
  clock = false, bridge = false, locale = "en-US"} = {}) {
  const context = await browser.newContext({
    viewport: {width, height},
    colorScheme: dark ? "dark" : "light",
    reducedMotion: reduced ? "reduce" : "no-preference",
    locale,
  });
  const page = await context.newPage();
  page.setDefaultTimeout(SLOW);
  page.errors = watchErrors(page);
  await page.addInitScript(CSP_WATCH);
  if (bridge) await page.addInitScript(BRIDGE);
  if (clock) await page.clock.install();
  return page;
}

// Reply helpers for fakeApi tables.
export const json = (value, extra = {}) => ({json: value, ...extra});
export const fail = (status, text, extra = {}) => ({status, text, ...extra});
// A one-pixel PNG, as the thumbnail route answers.
export const png = () => ({bytes: Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64"),
contentType: "image/png"});

// Serves /api/** from a table of "METHOD /path" → reply, where a reply is
// json(...), fail(...) or png(), a function of the request returning one, or a list
// of them used in turn (the last one repeats). A reply may carry `delay` (ms)
// or `wait` (a promise) before it is sent. Every call is recorded. Unless the
// table says otherwise, GET /api/storage answers that nothing is measured yet
// and no scan runs, so tests of the Agents tab need not script the storage
// tabs, and every thumbnail is a one-pixel picture.
export async function fakeApi(page, table) {
  table = {"GET /api/storage": json(storageReply(null)), "GET /api/files/thumb": png(), ...table};
  const calls = [];
  await page.route("**/api/**", async (route) => {
    const request = route.request();
    const key = request.method() + " " + new URL(request.url()).pathname;
    let body = null;
    try {
      body = request.postDataJSON();
    } catch {
      body = request.postData();
    }
    const call = {key, url: request.url(), body, headers: request.headers()};
    calls.push(call);
    let entry = table[key];
    if (Array.isArray(entry)) entry = entry.length > 1 ? entry.shift() : entry[0];
    const reply = typeof entry === "function" ? await entry(call) : entry;
    if (!reply) return route.fulfill({status: 404, contentType: "text/plain", body: "404 page not found\n"});
    if (reply.delay) await sleep(reply.delay);
    if (reply.wait) await reply.wait;
    if ("bytes" in reply) return route.fulfill({status: 200, contentType: reply.contentType, body: reply.bytes});
    if ("json" in reply) {
      return route.fulfill({status: 200, contentType: "application/json", body: JSON.stringify(reply.json)});
    }
    return route.fulfill({status: reply.status, contentType: "text/plain; charset=utf-8", body: reply.text + "\n"});
  });
  return {
    calls,
    count: (key) => calls.filter((c) => c.key === key).length,
  };
}

export function screenshot(page, name) {
  fs.mkdirSync(SHOTS, {recursive: true});
  // Rows below the fold skip their layout until scrolled to; a full-page
  // picture would show them blank.
  return page.screenshot({path: path.join(SHOTS, name + ".png"), fullPage: true,
    style: "* { content-visibility: visible !important; }"});
}

// Waits until cond() holds here in the test.
export async function waitFor(cond, what = "a condition") {
  const deadline = Date.now() + SLOW;
  while (!cond()) {
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await sleep(20);
  }
}

// Evaluates fn in the page until it returns a truthy value, which it
// returns. Polls from here, so a page whose clock is faked cannot stall it.
export async function until(page, fn, arg) {
  const deadline = Date.now() + SLOW;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + fn.toString());
    await sleep(50);
  }
}

// Moves the page's paused clock on by `step` ms at a time until fn holds in
// the page, and returns its value. A poll answered after a step has run sets
// its next timer only then, so a single step could leave the page waiting
// on a clock that nothing moves any more.
export async function runUntil(page, step, fn, arg) {
  const deadline = Date.now() + SLOW;
  for (;;) {
    await page.clock.runFor(step);
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out running the clock until " + fn.toString());
    await sleep(50);
  }
}

// The toast's text once it shows; with `earlier`, once it shows another text
// (the toast a later action put up). Whether it shows and what it says are
// read together: the toast hides on its own after a few seconds, which a
// busy machine can let pass between two reads.
// Keeps every text the toast shows from the next load on, in
// window.toastsSeen: a toast put up while the page loads can hide again
// before a busy machine lets the test look.
export const recordToasts = (page) => page.addInitScript(() => {
  window.toastsSeen = [];
  new MutationObserver(() => {
    const t = document.getElementById("toast");
    if (t && t.classList.contains("on") && window.toastsSeen.at(-1) !== t.textContent) window.toastsSeen.push(t.textContent);
  }).observe(document, {subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["class"]});
});

// The first toast text recorded since the last load that matches re.
export const recordedToast = (page, re) =>
  until(page, (source) => (window.toastsSeen || []).find((text) => new RegExp(source).test(text)), re.source);

export const shownToast = (page, earlier = null) => until(page, (before) => {
  const t = document.getElementById("toast");
  return t.classList.contains("on") && t.textContent !== before && t.textContent;
}, earlier);
