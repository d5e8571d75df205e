import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, calls, storedSettings, waitFor } from './harness.mjs';

const openPage = useBrowser();

const KEY = 'tockwell-settings';
const withSettings = (record) => ({ [KEY]: JSON.stringify(record) });
const state = (page, id) => page.$eval(`#${id}`, (el) => ({ disabled: el.disabled, checked: el.checked, value: el.value }));
const greyed = (page, id) => page.$eval(`#${id}`, (el) => el.classList.contains('is-disabled'));

async function openSettings(page) {
  await page.click('#settings-button');
  await waitFor(page, () => getComputedStyle(document.getElementById('settings-panel')).transform === 'matrix(1, 0, 0, 1, 0, 0)');
}

test('24 h disables the AM/PM switch and 12 h restores it with its earlier state', async () => {
  const { page, context } = await openPage();
  await openSettings(page);
  await page.click('#meridiem-setting .switch');
  assert.equal((await storedSettings(page)).showMeridiem, false);
  await page.click('[data-format="24"]');
  assert.deepEqual(await state(page, 'meridiem-toggle'), { disabled: true, checked: false, value: 'on' });
  assert.equal(await greyed(page, 'meridiem-setting'), true);
  assert.deepEqual(await page.$$eval('[data-format]', (bs) => bs.map((b) => [b.className, b.getAttribute('role'), b.getAttribute('aria-checked')])),
    [['segment', 'radio', 'false'], ['segment active', 'radio', 'true']]);
  await page.click('[data-format="12"]');
  assert.deepEqual(await state(page, 'meridiem-toggle'), { disabled: false, checked: false, value: 'on' });
  assert.equal(await greyed(page, 'meridiem-setting'), false);
  const stored = await storedSettings(page);
  assert.equal(stored.format, '12');
  assert.equal(typeof stored.format, 'string');
  await context.close();
});

test('date off disables and greys its three controls, keeping their values', async () => {
  const { page, context } = await openPage({
    storage: withSettings({ dateFormat: 'iso', dateSize: 22, keepDateVisible: true }),
  });
  await openSettings(page);
  await page.click('#date-toggle');
  assert.equal(await page.$eval('#date', (el) => el.hidden), true);
  for (const [control, container] of [['date-format-select', 'date-format-setting'], ['date-size', 'date-size-setting'], ['keep-date-toggle', 'keep-date-setting']]) {
    assert.equal((await state(page, control)).disabled, true, control);
    assert.equal(await greyed(page, container), true, container);
  }
  assert.equal(await page.inputValue('#date-format-select'), 'iso');
  assert.equal(await page.inputValue('#date-size'), '22');
  assert.equal(await page.isChecked('#keep-date-toggle'), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('keep-date-visible')), false);
  await page.click('#date-toggle');
  assert.equal((await state(page, 'date-size')).disabled, false);
  assert.equal(await greyed(page, 'keep-date-setting'), false);
  assert.equal(await page.evaluate(() => document.body.classList.contains('keep-date-visible')), true);
  await context.close();
});

test('the clock size slider stores a number at every step and the read-out follows', async () => {
  const { page, context } = await openPage();
  await openSettings(page);
  await page.focus('#clock-size');
  const seen = [];
  for (let step = 0; step < 6; step += 1) {
    await page.keyboard.press('ArrowRight');
    seen.push((await storedSettings(page)).clockSize);
  }
  assert.deepEqual(seen, [105, 110, 115, 120, 125, 125]);
  assert.equal(await page.textContent('#clock-size-value'), '125%');
  assert.equal(await page.evaluate(() => document.body.style.getPropertyValue('--clock-scale')), '1.25');
  await page.focus('#date-size');
  await page.keyboard.press('Home');
  assert.equal((await storedSettings(page)).dateSize, 10);
  assert.equal(await page.textContent('#date-size-value'), '10px');
  await context.close();
});

test('colours are stored in lower case and shown in capitals; the block shows only for custom', async () => {
  const { page, context } = await openPage();
  assert.equal(await page.$eval('#custom-colors', (el) => el.hidden), true);
  await operate(page, '[data-theme-choice="custom"]');
  await openSettings(page);
  assert.equal(await page.isVisible('#custom-colors'), true);
  await page.$eval('#numbers-color', (input) => {
    // Some pickers hand over upper-case text; the page must store it lower-cased.
    Object.defineProperty(input, 'value', { configurable: true, get: () => '#ABCDEF', set() {} });
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal((await storedSettings(page)).customNumbersColor, '#abcdef');
  assert.equal(await page.textContent('#numbers-color-value'), '#abcdef');
  assert.equal(await page.innerText('#numbers-color-value'), '#ABCDEF');
  assert.equal(await page.innerText('#clock-color-value'), '#111832');
  assert.equal(await page.innerText('#background-color-value'), '#0B1020');
  await page.click('[data-theme-choice="light"]');
  assert.equal(await page.isVisible('#custom-colors'), false);
  assert.equal((await storedSettings(page)).customNumbersColor, '#abcdef');
  await context.close();
});

test('two quick clicks on a system switch send one request and end on the shell value', async () => {
  const { page, context } = await openPage({ bridge: { hold: ['set_preference'] } });
  await waitFor(page, () => window.__bridgeControl.calls.length >= 3);
  await openSettings(page);
  await page.click('#tray-toggle');
  await page.click('#tray-toggle');
  assert.equal(await page.isChecked('#tray-toggle'), false);
  // Another key may be in flight at the same time.
  await page.click('#startup-toggle');
  const sent = (await calls(page)).filter((c) => c.command === 'set_preference').map((c) => c.args);
  assert.deepEqual(sent, [{ key: 'minimizeToTray', value: true }, { key: 'startAtLogin', value: true }]);
  await page.evaluate(() => window.__bridgeControl.release('set_preference'));
  await waitFor(page, () => document.getElementById('tray-toggle').checked);
  await page.evaluate(() => window.__bridgeControl.release('set_preference'));
  await waitFor(page, () => document.getElementById('startup-toggle').checked);
  // System preferences never touch the display settings record.
  assert.equal(await storedSettings(page), null);
  await context.close();
});

test('a failed set_preference restores the switch and the panel scroll position', async () => {
  const { page, context, errors } = await openPage({
    viewport: { width: 1000, height: 520 },
    bridge: { failures: { set_preference: 'Access is denied. (os error 5)' }, preferences: { openFullscreen: true } },
  });
  await waitFor(page, () => document.getElementById('open-fullscreen-toggle').checked);
  await openSettings(page);
  // Well down the panel, with the switch in view so the click itself scrolls nothing.
  await page.$eval('#startup-toggle', (el) => el.scrollIntoView({ block: 'center' }));
  const scrollTop = await page.$eval('.settings-content', (el) => el.scrollTop);
  assert.ok(scrollTop > 100);
  await page.click('#startup-toggle');
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'set_preference'));
  await page.waitForTimeout(100);
  assert.deepEqual(await page.$$eval('#tray-toggle, #startup-toggle, #open-fullscreen-toggle', (els) => els.map((e) => e.checked)),
    [false, false, true]);
  assert.equal(await page.$eval('.settings-content', (el) => el.scrollTop), scrollTop);
  assert.deepEqual(errors, []);
  await context.close();
});

test('choose sets the picture; cancel and failure change nothing and re-enable the button', async () => {
  const { page, context } = await openPage({ bridge: { hold: ['choose_background_image'] }, storage: withSettings({ theme: 'custom' }) });
  await openSettings(page);
  assert.equal(await page.textContent('#background-image-name'), 'No image selected');
  assert.equal(await page.isVisible('#remove-background-image'), false);
  await page.click('#choose-background-image');
  assert.equal(await page.isDisabled('#choose-background-image'), true);
  await page.evaluate(() => window.__bridgeControl.release('choose_background_image'));
  await waitFor(page, () => !document.getElementById('choose-background-image').disabled);
  const stored = await storedSettings(page);
  assert.equal(stored.customBackgroundImage, 'asset://localhost/%2Fdata%2Fcustom-background.png');
  assert.equal(stored.customBackgroundImageName, 'beach.png');
  assert.equal(await page.textContent('#background-image-name'), 'beach.png');
  assert.equal(await page.isVisible('#remove-background-image'), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('has-custom-background')), true);

  await page.evaluate(() => {
    const control = window.__bridgeControl;
    control.hold.clear();
    control.image = null;
  });
  await page.click('#choose-background-image');
  await page.evaluate(() => { window.__bridgeControl.failures.choose_background_image = 'Unsupported image format.'; });
  await page.click('#choose-background-image');
  await waitFor(page, () => !document.getElementById('choose-background-image').disabled);
  assert.deepEqual(await storedSettings(page), stored);
  await context.close();
});

test('remove and reset stop when the clear command fails, and go through when it succeeds', async () => {
  const picture = { theme: 'custom', customClockColor: '#ff0000', customNumbersColor: '#00ff00', customBackgroundColor: '#0000ff',
    customBackgroundImage: 'asset://localhost/pic.png', customBackgroundImageName: 'pic.png' };
  const { page, context } = await openPage({
    bridge: { failures: { clear_background_image: 'Permission denied (os error 13)' } }, storage: withSettings(picture),
  });
  await openSettings(page);
  await page.click('#remove-background-image');
  await page.click('#reset-custom-colors');
  await waitFor(page, () => window.__bridgeControl.calls.filter((c) => c.command === 'clear_background_image').length === 2);
  await page.waitForTimeout(50);
  assert.equal(await page.textContent('#background-image-name'), 'pic.png');
  assert.equal(await page.inputValue('#clock-color'), '#ff0000');

  await page.evaluate(() => { delete window.__bridgeControl.failures.clear_background_image; });
  await page.click('#remove-background-image');
  await waitFor(page, () => document.getElementById('background-image-name').textContent === 'No image selected');
  let stored = await storedSettings(page);
  assert.equal(stored.customBackgroundImage, '');
  assert.equal(stored.customClockColor, '#ff0000');
  await page.click('#reset-custom-colors');
  await waitFor(page, () => document.getElementById('clock-color').value === '#111832');
  stored = await storedSettings(page);
  assert.deepEqual([stored.customClockColor, stored.customNumbersColor, stored.customBackgroundColor, stored.theme],
    ['#111832', '#e9efff', '#0b1020', 'custom']);
  assert.equal(await page.evaluate(() => document.body.style.getPropertyValue('--custom-bg-image')), 'none');
  assert.equal((await calls(page)).filter((c) => c.command === 'clear_background_image').length, 4);
  await context.close();
});

test('without the shell, remove and reset change the record alone and the switches only move', async () => {
  const { page, context } = await openPage({
    storage: withSettings({ theme: 'custom', customClockColor: '#ff0000', customBackgroundImage: 'x.png', customBackgroundImageName: 'x' }),
  });
  await openSettings(page);
  await page.click('#choose-background-image');
  await page.click('#reset-custom-colors');
  await waitFor(page, () => document.getElementById('background-image-name').textContent === 'No image selected');
  const stored = await storedSettings(page);
  assert.deepEqual([stored.customClockColor, stored.customBackgroundImage], ['#111832', '']);
  await page.click('#tray-toggle');
  assert.equal(await page.isChecked('#tray-toggle'), true);
  await context.close();
});
