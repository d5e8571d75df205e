// Cost of the clock page at rest, against a minimal six-card flip reference.
//
//   node bench/page/run.mjs [--rounds 8] [--seconds 10] [--trace-seconds 3] [--undecorated] [--world]
//                           [--variant NAME=CSS-FILE ...]
//
// Headless Chromium with software rendering, a 1440x900 window, default
// settings (seconds shown). Each round runs every variant (page, reference)
// in one browser, in alternating order, so all see the same machine load. Per round: a warm-up, then a CPU window
// (CPU time of every process of the browser, from /proc, as % of one core;
// layouts and style recalculations from CDP Performance.getMetrics), then a
// short trace window counting the frames drawn, and how many of them fall
// after 600 ms into a wall-clock second, when no digit changes.
//
// --undecorated adds a third variant to every round: the same page, script and
// settings with its purely decorative drawing switched off (see UNDECORATED),
// which splits the page's cost into its own work and what its look costs the
// compositor.
//
// --world adds the page with four world times under the date (settings stored
// before it loads) and reports its CPU against the plain page of the same round.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer, CHROMIUM_ARGS } from '../../tests/page/harness.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const option = (name, fallback) => {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? Number(process.argv[index + 1]) : fallback;
};
const ROUNDS = option('rounds', 8);
const SECONDS = option('seconds', 10);
const TRACE_SECONDS = option('trace-seconds', 3);
const WARM_UP_MS = 5000;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

// The page's decoration that the reference page does not draw: the frame's
// radial gradient, the cards' shadows, the line across each card, the colons
// and the AM/PM label (hidden, so the layout stays the same).
const UNDECORATED = `
  .app-shell { background: var(--bg) !important; }
  .digit { box-shadow: none !important; }
  .digit::after { display: none !important; }
  .clock-separator, .meridiem { visibility: hidden !important; }
`;

const VARIANTS = [
  ['page', 'page/index.html'],
  ['reference', 'bench/page/reference.html'],
];
if (process.argv.includes('--undecorated')) VARIANTS.push(['undecorated', 'page/index.html', UNDECORATED]);
// --variant NAME=FILE adds the page with FILE's style rules on top: a way to
// try a style change against the page as it is, in the same rounds.
const STYLE_VARIANTS = [];
process.argv.forEach((arg, index) => {
  if (arg !== '--variant') return;
  const [name, file] = process.argv[index + 1].split('=');
  STYLE_VARIANTS.push(name);
  VARIANTS.push([name, 'page/index.html', readFileSync(file, 'utf8')]);
});
const WORLD_SETTINGS = JSON.stringify({
  worldZones: ['America/New_York', 'Europe/London', 'Asia/Tokyo', 'Australia/Sydney'],
});
// Next to the plain page in both orders, so each pair sees the same load.
if (process.argv.includes('--world')) VARIANTS.splice(1, 0, ['world', 'page/index.html', '', WORLD_SETTINGS]);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Sum of user + system CPU ticks of `rootPid` and all its descendants.
function treeTicks(rootPid) {
  const stats = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      // After the command: state(0) ppid(1) ... utime(11) stime(12).
      stats.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // The process ended while we looked.
    }
  }
  let total = 0;
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.pop();
    total += stats.get(pid)?.ticks ?? 0;
    for (const [child, { ppid }] of stats) if (ppid === pid) queue.push(child);
  }
  return total;
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map(({ name, value }) => [name, value]));
}

// One per frame that the display compositor draws and swaps.
const FRAME_EVENT = 'DrawFrame';
// A flip starts at most 100 ms into a second and ends 390 ms later; from
// 600 ms on nothing should move until the next second.
const QUIET_FROM_MS = 600;

async function countFrames(browser, page) {
  await browser.startTracing(page, {
    categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline.frame', 'cc', 'viz'],
  });
  // A marker ties the trace clock to the page's wall clock.
  const wallAtMark = await page.evaluate(() => {
    console.timeStamp('bench-mark');
    return Date.now();
  });
  await sleep(TRACE_SECONDS * 1000);
  const { traceEvents } = JSON.parse((await browser.stopTracing()).toString());
  const mark = traceEvents.find((event) => event.name === 'TimeStamp' && event.args?.data?.message === 'bench-mark');
  const frames = traceEvents.filter((event) => event.name === FRAME_EVENT && event.ph !== 'e');
  let quiet = 0;
  for (const frame of frames) {
    const wall = wallAtMark + (frame.ts - mark.ts) / 1000;
    if (wall % 1000 >= QUIET_FROM_MS) quiet += 1;
  }
  return { frames: frames.length, quiet };
}

// Composited layers while no card flips. Every frame of a flip walks all of
// them, so each one the page adds over the reference costs a little per frame.
async function countLayers(cdp, page) {
  let layers = [];
  cdp.on('LayerTree.layerTreeDidChange', (event) => { if (event.layers) layers = event.layers; });
  await cdp.send('LayerTree.enable');
  // A flip changes the tree, so a report comes at the next second at latest.
  await sleep(1100);
  await page.evaluate((quietFrom) => new Promise((resolve) => {
    const wait = () => (Date.now() % 1000 >= quietFrom ? resolve() : setTimeout(wait, 10));
    wait();
  }), QUIET_FROM_MS);
  await sleep(100);
  await cdp.send('LayerTree.disable');
  return layers.filter((layer) => layer.drawsContent).length;
}

async function round(browser, pid, server, path, css, storedSettings) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'en-US' });
  if (storedSettings) {
    await context.addInitScript((text) => localStorage.setItem('tockwell-settings', text), storedSettings);
  }
  const page = await context.newPage();
  await page.goto(server.url + path);
  if (css) await page.addStyleTag({ content: css });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await sleep(WARM_UP_MS);

  const before = await metrics(cdp);
  const ticksBefore = treeTicks(pid);
  const started = process.hrtime.bigint();
  await sleep(SECONDS * 1000);
  const ticksAfter = treeTicks(pid);
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  const after = await metrics(cdp);

  const { frames, quiet } = await countFrames(browser, page);
  const layersAtRest = await countLayers(cdp, page);
  await context.close();
  return {
    cpuPercent: ((ticksAfter - ticksBefore) / TICKS_PER_SECOND / elapsed) * 100,
    layoutsPerSecond: (after.LayoutCount - before.LayoutCount) / elapsed,
    recalcsPerSecond: (after.RecalcStyleCount - before.RecalcStyleCount) / elapsed,
    scriptMsPerSecond: ((after.ScriptDuration - before.ScriptDuration) * 1000) / elapsed,
    framesPerSecond: frames / TRACE_SECONDS,
    quietFramesPerSecond: quiet / TRACE_SECONDS,
    layersAtRest,
  };
}

const mean = (values) => values.reduce((sum, value) => sum + value, 0) / values.length;

const server = await startServer(ROOT);
const browserServer = await chromium.launchServer({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true });
const browser = await chromium.connect(browserServer.wsEndpoint());
const pid = browserServer.process().pid;

const results = Object.fromEntries(VARIANTS.map(([name]) => [name, []]));
try {
  for (let index = 0; index < ROUNDS; index += 1) {
    // Alternate the order so drifting machine load hits every variant alike.
    const order = index % 2 === 0 ? VARIANTS : [...VARIANTS].reverse();
    for (const [name, path, css, storedSettings] of order) {
      const result = await round(browser, pid, server, path, css, storedSettings);
      results[name].push(result);
      console.error(`round ${index + 1} ${name}: ${JSON.stringify(result, (k, v) => (typeof v === 'number' ? Number(v.toFixed(2)) : v))}`);
    }
  }
} finally {
  await browser.close();
  await browserServer.close();
  await server.close();
}

const summary = {};
for (const name of Object.keys(results)) {
  summary[name] = {};
  for (const key of Object.keys(results[name][0])) summary[name][key] = Number(mean(results[name].map((r) => r[key])).toFixed(2));
}
// The load of the machine drifts over minutes by more than the difference
// being measured, so each round's page figure is set against the reference
// measured right next to it, and the median of those ratios is the result.
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const cpuRatio = (name, base = 'reference') => {
  const ratios = results[name].map((result, index) => result.cpuPercent / results[base][index].cpuPercent);
  const spread = [Math.min(...ratios), Math.max(...ratios)].map((value) => Number(value.toFixed(3)));
  return { ratio: median(ratios), spread };
};
const { ratio, spread } = cpuRatio('page');
const undecorated = results.undecorated && cpuRatio('undecorated');
const world = results.world && cpuRatio('world', 'page');
const report = { seconds: ROUNDS * SECONDS, ...summary, cpuRatio: Number(ratio.toFixed(3)), cpuRatioRange: spread };
if (undecorated) report.undecoratedCpuRatio = Number(undecorated.ratio.toFixed(3));
if (world) report.worldCpuRatio = Number(world.ratio.toFixed(3));
console.log(JSON.stringify(report, null, 2));
for (const name of STYLE_VARIANTS) {
  const { ratio: variantRatio, spread: variantSpread } = cpuRatio(name);
  console.log(`CPU ${name}/reference: ${variantRatio.toFixed(3)} (range ${variantSpread.join('-')}); `
    + `${summary[name].layoutsPerSecond} layouts/s, ${summary[name].recalcsPerSecond} style recalcs/s`);
}
if (undecorated) console.log(`CPU undecorated page/reference: ${undecorated.ratio.toFixed(3)} (range ${undecorated.spread.join('-')})`);
if (world) {
  console.log(`CPU page with four world times/page: ${world.ratio.toFixed(3)} (median of ${ROUNDS} rounds, `
    + `range ${world.spread.join('-')}; target <= 1.05); world ${summary.world.layoutsPerSecond} layouts/s, `
    + `${summary.world.framesPerSecond} frames/s, ${summary.world.layersAtRest} composited layers at rest`);
}
console.log(`CPU page/reference: ${ratio.toFixed(3)} (median of ${ROUNDS} rounds, range ${spread.join('-')}; target <= 1.0: at or below the reference); `
  + `page ${summary.page.layoutsPerSecond} layouts/s, `
  + `${summary.page.recalcsPerSecond} style recalcs/s, ${summary.page.framesPerSecond} frames/s, `
  + `${summary.page.quietFramesPerSecond} frames/s while no digit changes, `
  + `${summary.page.layersAtRest} composited layers at rest (reference ${summary.reference.layersAtRest})`);
