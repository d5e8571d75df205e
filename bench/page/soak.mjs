// The page left running for simulated days: does its memory stay flat?
//
//   node bench/page/soak.mjs [--hours 24]
//
// Headless Chromium, default settings (seconds shown), Playwright's clock
// advancing the page through every timer of each simulated hour. After each
// hour: a forced garbage collection, then the JavaScript heap in use, DOM
// nodes and event listeners (CDP). Prints one line per hour and the
// least-squares slope of the heap per simulated hour from hour 1 on.
import { chromium } from 'playwright-core';
import { startServer, CHROMIUM_ARGS } from '../../tests/page/harness.mjs';

const option = (name, fallback) => {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? Number(process.argv[index + 1]) : fallback;
};
const HOURS = option('hours', 24);
const HOUR_MS = 3_600_000;

function slope(points) {
  const n = points.length;
  const mx = points.reduce((sum, [x]) => sum + x, 0) / n;
  const my = points.reduce((sum, [, y]) => sum + y, 0) / n;
  const sxx = points.reduce((sum, [x]) => sum + (x - mx) ** 2, 0);
  return points.reduce((sum, [x, y]) => sum + (x - mx) * (y - my), 0) / sxx;
}

const server = await startServer();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true });
const samples = [];
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'en-US', timezoneId: 'UTC' });
  const page = await context.newPage();
  // Starts a little before midnight, so the day and the date turn within the run.
  await page.clock.install({ time: Date.UTC(2026, 8, 6, 23, 30, 0) });
  await page.goto(server.url);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const measure = async (hour) => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const metric = Object.fromEntries(metrics.map(({ name, value }) => [name, value]));
    const sample = { hour, heapKiB: usedSize / 1024, nodes: metric.Nodes, listeners: metric.JSEventListeners };
    samples.push(sample);
    console.log(`hour ${String(hour).padStart(2)}: heap ${sample.heapKiB.toFixed(1)} KiB, `
      + `${sample.nodes} DOM nodes, ${sample.listeners} listeners, clock ${await page.locator('#clock').getAttribute('aria-label')}`);
  };
  await measure(0);
  for (let hour = 1; hour <= HOURS; hour += 1) {
    await page.clock.runFor(HOUR_MS);
    await measure(hour);
  }
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
// The first hour fills caches (formatters, compiled code, the first flips):
// the slope is taken from hour 1 on.
const steady = samples.slice(1);
const heap = slope(steady.map(({ hour, heapKiB }) => [hour, heapKiB]));
const nodes = slope(steady.map(({ hour, nodes: count }) => [hour, count]));
console.log(`heap ${samples[0].heapKiB.toFixed(1)} KiB at start, ${steady[0].heapKiB.toFixed(1)} -> `
  + `${samples.at(-1).heapKiB.toFixed(1)} KiB from hour 1 to ${HOURS}; slope ${heap.toFixed(2)} KiB per simulated hour, `
  + `DOM nodes ${nodes.toFixed(3)} per hour`);
