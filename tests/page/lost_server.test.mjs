// A server that goes away under the page: the header says so, polling slows
// down, the page goes on when the same server answers again, and loads
// again for a restarted one, whose token and scan numbers are new. (A change
// refused by a restarted server is in agents_tab.test.mjs.)

import assert from "node:assert/strict";
import {after, before, test} from "node:test";
import {fail, fakeApi, fixtureHome, holdScan, json, launchBrowser, openPage, shownToast, sleep,
  startServer, until} from "./harness.mjs";
import {fullReport, progress, reportReply, scanReply} from "./fixtures.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const LOST = "Lost contact with tarn ui";

// Requests to the API made after `since`.
function apiRequests(page) {
  const times = [];
  page.on("request", (r) => { if (new URL(r.url()).pathname.startsWith("/api/")) times.push(Date.now()); });
  return (since) => times.filter((t) => t >= since).length;
}

test("a server that stops answering mid-rescan is told, polled less often, and picked up where it was", async () => {
  const fixture = fixtureHome();
  const server = await startServer(fixture);
  try {
    const page = await openPage(browser, {reduced: true});
    let scan = scanReply({gen: 1, scanning: true, progress: progress(3)});
    await fakeApi(page, {
      "GET /api/report": json(reportReply(fullReport(), {scanning: true, stale: true})),
      "GET /api/scan": () => json(scan),
    });
    let down = false;
    await page.route("**/api/**", (route) => (down ? route.abort("connectionrefused") : route.fallback()));
    const requests = apiRequests(page);
    await page.goto(server.url + "#agents");
    await until(page, () => document.getElementById("state").textContent === "Updating · 3 of 12");

    down = true;
    const downAt = Date.now();
    await until(page, (lost) => document.getElementById("state").textContent === lost, LOST);
    const noticed = Date.now() - downAt;
    assert.ok(noticed >= 2500 && noticed < 9000, `lost contact told after ${noticed} ms`);
    assert.equal(await page.evaluate(() => document.getElementById("rescan").disabled), false);
    const quietFrom = Date.now();
    await sleep(8000);
    const asked = requests(quietFrom);
    assert.ok(asked <= 8, `${asked} requests in 8 s without an answer`);

    // A user action gets the page's own words.
    await page.click("#floors button >> text=80 GB");
    const said = await shownToast(page);
    assert.doesNotMatch(said, /fetch/i);
    assert.match(said, /lost contact with tarn ui/);

    scan = scanReply({gen: 1, scanning: true, progress: progress(5)});
    down = false;
    await until(page, () => document.getElementById("state").textContent === "Updating · 5 of 12");
    assert.equal(await page.evaluate(() => document.getElementById("rescan").disabled), true);
    assert.deepEqual(page.errors.filter((e) => !/ERR_CONNECTION_REFUSED|Failed to load resource/.test(e)), []);
    await page.close();
  } finally {
    await server.stop();
    fixture.cleanup();
  }
});

test("killed and restarted under the page: told, then loaded again with the new server's scan", async () => {
  const fixture = fixtureHome();
  const go = holdScan(fixture);
  let server = await startServer(fixture);
  try {
    const page = await openPage(browser, {reduced: true});
    const requests = apiRequests(page);
    await page.goto(server.url + "#agents");
    await until(page, () => window.tarn.state.scanning && /^Measuring/.test(document.getElementById("state").textContent));
    let loads = 0;
    page.on("load", () => { loads++; });

    await server.stop();
    await until(page, (lost) => document.getElementById("state").textContent === lost, LOST);
    const quietFrom = Date.now();
    await sleep(6000);
    assert.ok(requests(quietFrom) <= 8, `${requests(quietFrom)} requests in 6 s to a killed server`);

    go();
    const loaded = page.waitForEvent("load");
    server = await startServer(fixture, {port: server.port});
    await loaded;
    await until(page, () => window.tarn.state.mode === "ready" && !window.tarn.state.scanning);
    assert.equal(loads, 1, "loaded again once");
    assert.notEqual(await page.evaluate(() => document.getElementById("state").textContent), LOST);
    await page.close();
  } finally {
    go();
    await server.stop();
    fixture.cleanup();
  }
});

test("a server that refuses every token loads the page only once", async () => {
  const fixture = fixtureHome();
  const server = await startServer(fixture);
  try {
    const page = await openPage(browser, {reduced: true});
    await fakeApi(page, {
      "GET /api/report": json(reportReply(fullReport())),
      "POST /api/config": fail(403, "missing or wrong token"),
    });
    let loads = 0;
    page.on("load", () => { loads++; });
    await page.goto(server.url + "#agents");
    await until(page, () => !document.getElementById("rest").hidden);
    const loaded = page.waitForEvent("load");
    await page.click("#floors button >> text=80 GB");
    await loaded;
    assert.match(await shownToast(page), /restarted/);
    await until(page, () => !document.getElementById("rest").hidden);
    const earlier = await page.locator("#toast").textContent();
    await page.click("#floors button >> text=40 GB");
    assert.equal(await shownToast(page, earlier), "missing or wrong token");
    assert.equal(loads, 2, "the first load and one more");
    await page.close();
  } finally {
    await server.stop();
    fixture.cleanup();
  }
});
