#!/usr/bin/env node
// The peer of bench_dashboard: headless Debian chromium (already running)
// loading the page of a `tarn ui` started for each run in an empty fixture
// home, timed from the server's start until two animation frames after the
// page's load event. Prints "ms=<run 1> <run 2> ...".
//
//   node bench/dashboard_chromium.mjs <runs>     # TARN_BINARY chooses the binary

import {fixtureHome, launchBrowser, openPage, startServer, until} from "../tests/page/harness.mjs";

const runs = Number(process.argv[2] || 11);
const browser = await launchBrowser();
const times = [];
for (let run = 0; run < runs; run++) {
  const fixture = fixtureHome();
  const page = await openPage(browser);
  await page.addInitScript(() => {
    addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() => {
      window.paintedAt = performance.timeOrigin + performance.now();
    })));
  });
  const start = Date.now();
  const server = await startServer(fixture);
  await page.goto(server.url + "?at=" + Math.floor(start / 1000) + "#overview");
  const painted = await until(page, () => window.paintedAt);
  times.push((painted - start).toFixed(1));
  await page.close();
  await server.stop();
  fixture.cleanup();
}
await browser.close();
console.log("ms=" + times.join(" "));
