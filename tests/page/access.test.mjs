import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { useBrowser, storedSettings, calls, waitFor } from './harness.mjs';

const openPage = useBrowser();

const KEY = 'tockwell-settings';
const withSettings = (record) => ({ [KEY]: JSON.stringify(record) });
const AXE = readFileSync(new URL('../../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');

// The focused element: its role and accessible name as assistive technology
// sees them, and whether a focus ring is drawn (on the element, or on the
// track that a switch's invisible box lies over).
const focused = (page) => page.evaluate(() => {
  const element = document.activeElement;
  const ringOf = (el) => {
    const style = getComputedStyle(el);
    if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) return style.outlineColor;
    if (style.boxShadow !== 'none' && el.tagName === 'SELECT') return style.borderColor;
    return null;
  };
  const ringElement = element.matches('.switch input') ? element.nextElementSibling : element;
  const panel = element.closest('aside');
  return {
    id: element.id || element.dataset.format || element.dataset.themeChoice
      || element.dataset.fontChoice || element.dataset.motionChoice || element.dataset.appLink || element.className,
    panel: panel ? panel.id : null,
    ring: ringOf(ringElement),
    background: getComputedStyle(panel ?? document.body).backgroundColor,
  };
});
const snapshot = (page) => page.locator(':focus').ariaSnapshot();

const SETTINGS_STOPS = ['close-settings', 'clock-size', '12', 'leading-zero-toggle', 'meridiem-toggle',
  'separator-toggle', 'seconds-toggle', 'date-toggle', 'date-format-select', 'date-size', 'keep-date-toggle',
  'timezone-select', 'world-zone-select', 'add-world-zone', 'dark', 'default', 'tray-toggle', 'startup-toggle',
  'open-fullscreen-toggle', 'system', 'dim-toggle', 'pixel-shift-toggle', 'keep-awake-toggle'];

async function tabUntil(page, id, limit = 8) {
  for (let step = 0; step < limit; step += 1) {
    await page.keyboard.press('Tab');
    if ((await focused(page)).id === id) return;
  }
  throw new Error(`Tab never reached ${id}`);
}

// Tabs once round the open panel and returns its stops, checking each on the way.
async function walkPanel(page, count) {
  const stops = [];
  const names = [];
  for (let step = 0; step < count; step += 1) {
    const stop = await focused(page);
    assert.ok(stop.panel, `focus left the panel at ${stop.id}`);
    assert.ok(stop.ring && !/rgba\(0, 0, 0, 0\)/.test(stop.ring), `visible focus ring on ${stop.id}`);
    stops.push(stop.id);
    names.push(await snapshot(page));
    await page.keyboard.press('Tab');
  }
  return { stops, names };
}

test('settings by keyboard only: focus moves in, Tab stays inside, every stop named and ringed, Escape gives focus back', async () => {
  for (const theme of ['dark', 'light', 'custom']) {
    const { page, context } = await openPage({ storage: withSettings({ theme }) });
    await tabUntil(page, 'settings-button');
    await page.keyboard.press('Enter');
    assert.equal((await focused(page)).id, 'close-settings', theme);
    const custom = theme === 'custom'
      ? ['clock-color', 'numbers-color', 'background-color', 'choose-background-image', 'reset-custom-colors'] : [];
    const expected = SETTINGS_STOPS.map((stop) => (stop === 'dark' ? theme : stop));
    expected.splice(expected.indexOf(theme) + 1, 0, ...custom);
    const { stops, names } = await walkPanel(page, expected.length + 1);
    assert.deepEqual(stops, [...expected, 'close-settings'], theme);
    for (const name of names) assert.match(name, /^- \w+ "[^"]+"/, `${theme}: ${name}`);
    // The walk ended on the second stop; Shift+Tab from the first wraps to the last.
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focused(page)).id, 'close-settings', theme);
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focused(page)).id, SETTINGS_STOPS.at(-1), theme);
    await page.keyboard.press('Escape');
    assert.equal(await page.getAttribute('#settings-panel', 'aria-hidden'), 'true');
    assert.equal((await focused(page)).id, 'settings-button', theme);
    await context.close();
  }
});

test('the switches have names from their rows; every control works from the keyboard', async () => {
  const { page, context } = await openPage();
  await page.click('#settings-button');
  const switches = await page.$$eval('.switch input', (inputs) => inputs.map((input) => input.id));
  for (const id of switches) {
    assert.match(await page.locator(`#${id}`).ariaSnapshot(), /^- switch "[^"]+"/, id);
  }
  assert.equal(await page.getByRole('switch', { name: 'Seconds' }).getAttribute('id'), 'seconds-toggle');
  assert.equal(await page.getByRole('switch', { name: 'Dim at night' }).getAttribute('aria-describedby'), 'dim-toggle-description');

  const record = () => storedSettings(page);
  await page.focus('#seconds-toggle');
  await page.keyboard.press('Space');
  assert.equal((await record()).showSeconds, false);
  await page.keyboard.press('Enter');
  assert.equal((await record()).showSeconds, true);

  // Arrow keys choose within a group and carry the focus along; Home and End jump.
  await page.focus('[data-format="12"]');
  await page.keyboard.press('ArrowRight');
  assert.equal((await record()).format, '24');
  assert.equal((await focused(page)).id, '24');
  await page.keyboard.press('ArrowRight');
  assert.equal((await record()).format, '12');
  await page.focus('[data-motion-choice="system"]');
  await page.keyboard.press('End');
  assert.equal((await record()).motion, 'fade');
  await page.keyboard.press('ArrowUp');
  assert.equal((await record()).motion, 'flip');
  await page.keyboard.press('Home');
  assert.equal((await record()).motion, 'system');
  // Only the chosen button of a group is a Tab stop.
  assert.deepEqual(await page.$$eval('[data-theme-choice]', (bs) => bs.map((b) => b.tabIndex)), [0, -1, -1]);
  await page.focus('[data-theme-choice="dark"]');
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await page.$$eval('[data-theme-choice]', (bs) => bs.map((b) => b.tabIndex)), [-1, -1, 0]);

  await page.focus('#clock-size');
  await page.keyboard.press('ArrowRight');
  assert.equal((await record()).clockSize, 105);
  await page.focus('#dim-toggle');
  await page.keyboard.press('Space');
  await page.focus('#dim-level');
  await page.keyboard.press('ArrowLeft');
  assert.equal((await record()).dimLevel, 0.3);
  await page.focus('#date-format-select');
  await page.keyboard.press('ArrowDown');
  assert.equal((await record()).dateFormat, 'medium');
  await context.close();
});

test('about by keyboard only: focus moves in, the links open, Tab wraps, Escape returns to About', async () => {
  const { page, context } = await openPage({ bridge: {} });
  await waitFor(page, () => document.getElementById('about-author').textContent === 'quarn test');
  await tabUntil(page, 'about-button');
  await page.keyboard.press('Enter');
  const { stops } = await walkPanel(page, 5);
  assert.deepEqual(stops, ['close-about', 'homepage', 'webVersion', 'homepage', 'close-about']);
  // The walk ended on the Homepage button.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  const opened = (await calls(page)).filter((c) => c.command === 'open_external').map((c) => c.args.url);
  assert.deepEqual(opened, ['https://example.test/home', 'https://example.test/web']);
  await page.keyboard.press('Escape');
  assert.equal((await focused(page)).id, 'about-button');
  // The close button gives the focus back too.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('#about-panel', 'aria-hidden'), 'true');
  assert.equal((await focused(page)).id, 'about-button');
  await context.close();
});

test('the clock tells assistive technology the time once a minute, without live announcements', async () => {
  const { page, context } = await openPage({ time: Date.UTC(2026, 8, 6, 10, 0, 0) });
  const stage = () => page.locator('.clock-stage').ariaSnapshot();
  // The cards and the AM beside them are not read out on top of the name.
  assert.equal(await stage(), [
    '- region "Current time":', '  - text: Local time', '  - img "10:00 AM"',
    '  - text: Sunday, September 6, 2026', '  - button "Press F for fullscreen"'].join('\n'));
  assert.equal(await page.$$eval('[aria-live]', (els) => els.length), 0);
  const labels = new Set();
  for (let second = 0; second < 59; second += 1) {
    await page.clock.runFor(1000);
    labels.add(await page.getAttribute('#clock', 'aria-label'));
  }
  assert.deepEqual([...labels], ['10:00 AM']);
  await page.clock.runFor(1000);
  assert.match(await stage(), /- img "10:01 AM"\n/);
  await context.close();
});

test('no serious or critical accessibility findings in any theme, with or without a panel open', async () => {
  for (const theme of ['dark', 'light', 'custom']) {
    // axe schedules its work on timers: the real clock, not the paused one.
    const { page, context } = await openPage({ time: null, storage: withSettings({ theme }) });
    await page.addScriptTag({ content: AXE });
    for (const opener of [null, '#settings-button', '#about-button']) {
      if (opener) {
        // From the keyboard: on the real clock the chrome may have faded meanwhile.
        await page.focus(opener);
        await page.keyboard.press('Enter');
        await waitFor(page, () => document.querySelector('aside.is-open') !== null);
        await page.waitForTimeout(400);
      }
      if (!opener) await page.mouse.move(700, 500);
      const findings = await page.evaluate(async () => {
        const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
        return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      });
      assert.deepEqual(findings, [], `${theme} ${opener ?? 'main view'}`);
      if (opener) await page.keyboard.press('Escape');
    }
    await context.close();
  }
});
