import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, readCards, clockText } from './harness.mjs';

const openPage = useBrowser();

const KEY = 'tockwell-settings';
const withSettings = (record) => ({ [KEY]: JSON.stringify(record) });

// The page as the web view reports it: hidden when iconified or hidden to the
// tray. Chromium cannot hide a headless page, so the state is put in place.
const setHiddenPage = (page, hidden) => page.evaluate((isHidden) => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (isHidden ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

// Counts every timer callback the page's script runs from here on.
const countWakeUps = (page) => page.evaluate(() => {
  window.__wakeUps = 0;
  for (const name of ['setTimeout', 'setInterval']) {
    const original = window[name];
    window[name] = (callback, ...rest) => original((...args) => {
      window.__wakeUps += 1;
      return callback(...args);
    }, ...rest);
  }
});
const wakeUps = (page) => page.evaluate(() => window.__wakeUps);

test('the clock wakes once per turn of the second and shows the new second at once', async () => {
  const time = Date.UTC(2026, 8, 6, 10, 0, 0, 500);
  const { page, context } = await openPage({ time, storage: withSettings({ format: '24' }) });
  await countWakeUps(page);
  // Drop the timers scheduled before the count began.
  await page.clock.runFor(1000);
  await page.evaluate(() => { window.__wakeUps = 0; });
  await page.clock.runFor(10_000 - 510); // to 10:00:10.990
  // Nine turns (:02 to :10), each one refresh and one flip finish per card
  // that turned: two cards at :10. A 100 ms poll alone would make 95.
  assert.equal(await wakeUps(page), 9 + 8 + 2);
  assert.equal(await clockText(page), '100010');
  await page.clock.runFor(15); // 10:00:11.005: the turn is on screen within a few ms
  assert.equal(await clockText(page), '100011');
  await context.close();
});

test('hidden, the clock does not wake; shown again, it shows the current time at rest', async () => {
  const time = Date.UTC(2026, 8, 6, 10, 0, 0, 200);
  const cases = [
    ['hidden by the web view', (page, away) => setHiddenPage(page, away)],
    ['occluded, as the shell reports', (page, away) =>
      page.evaluate((isAway) => window.__bridgeControl.emit('window:occlusion-change', isAway), away)],
  ];
  for (const [name, putAway] of cases) {
    const { page, context, errors } = await openPage({ time, bridge: {}, storage: withSettings({ format: '24' }) });
    assert.equal(await clockText(page), '100000', name);
    await putAway(page, true);
    await countWakeUps(page);
    await page.clock.runFor(75_000);
    assert.equal(await wakeUps(page), 0, name);
    assert.equal(await clockText(page), '100000', name);
    assert.equal(await page.evaluate(() => document.body.classList.contains('off-screen')), true, name);

    // No time passes between showing and reading: the first frame is current.
    await putAway(page, false);
    const cards = await readCards(page);
    assert.equal(cards.map((card) => card.value).join(''), '100115', name);
    for (const card of cards) {
      assert.equal(card.changing, false, name);
      assert.deepEqual(card.texts, [card.value, card.value, card.value, card.value], name);
    }
    assert.equal(await page.evaluate(() => document.body.classList.contains('off-screen')), false, name);
    // And it runs again.
    await page.clock.runFor(1000);
    assert.equal(await clockText(page), '100116', name);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

test('with seconds hidden a jump of the wall clock still shows within a second', async () => {
  const time = Date.UTC(2026, 8, 6, 10, 0, 0, 0);
  const { page, context } = await openPage({ time, storage: withSettings({ format: '24', showSeconds: false }) });
  await page.clock.runFor(5000);
  assert.equal(await clockText(page), '1000');
  await page.clock.setSystemTime(time + 3 * 3_600_000 + 17 * 60_000);
  await page.clock.runFor(1000);
  assert.equal(await clockText(page), '1317');
  await context.close();
});
