import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, storedSettings } from './harness.mjs';

const openPage = useBrowser();

const KEYS = ['format', 'showMeridiem', 'blinkSeparators', 'showSeconds', 'showDate', 'dateFormat',
  'keepDateVisible', 'timezone', 'theme', 'clockFont', 'customClockColor', 'customNumbersColor',
  'customBackgroundColor', 'customBackgroundImage', 'customBackgroundImageName', 'clockSize', 'dateSize',
  // World times
  'leadingZero', 'worldZones',
  // Comfort
  'motion', 'dimAtNight', 'dimFrom', 'dimTo', 'dimLevel', 'pixelShift',
  // The keep-awake switch and whether the zone is the local one.
  'keepScreenAwake', 'timezoneIsLocal'];

const LEGACY = 'rurazodoz-settings';
const KEY = 'tockwell-settings';

test('first start: defaults with the local zone, saved whole at the first unload', async () => {
  const { page, context } = await openPage({ timezoneId: 'Asia/Manila' });
  assert.equal(await storedSettings(page), null);
  assert.equal(await page.getAttribute('body', 'data-theme'), 'dark');
  assert.equal(await page.inputValue('#timezone-select'), 'Asia/Manila');
  await page.reload();
  const stored = await storedSettings(page);
  assert.deepEqual(Object.keys(stored), KEYS);
  assert.deepEqual(stored, {
    format: '12', showMeridiem: true, blinkSeparators: false, showSeconds: true, showDate: true,
    dateFormat: 'long', keepDateVisible: false, timezone: 'Asia/Manila', theme: 'dark', clockFont: 'default',
    customClockColor: '#111832', customNumbersColor: '#e9efff', customBackgroundColor: '#0b1020',
    customBackgroundImage: '', customBackgroundImageName: '', clockSize: 100, dateSize: 14,
    leadingZero: true, worldZones: [],
    motion: 'system', dimAtNight: false, dimFrom: '22:00', dimTo: '07:00', dimLevel: 0.35, pixelShift: false,
    keepScreenAwake: true, timezoneIsLocal: true,
  });
  await context.close();
});

test('only the legacy key holds settings: they load, the key takes them, the legacy key stays', async () => {
  const legacy = JSON.stringify({ format: '24', theme: 'light', clockSize: 90 });
  for (const storage of [{ [LEGACY]: legacy }, { [KEY]: '', [LEGACY]: legacy }]) {
    const { page, context } = await openPage({ storage });
    assert.equal(await page.getAttribute('body', 'data-theme'), 'light');
    assert.equal(await page.evaluate(() => document.body.style.getPropertyValue('--clock-scale')), '0.9');
    await operate(page, '#seconds-toggle');
    const stored = await storedSettings(page);
    assert.equal(stored.format, '24');
    assert.equal(stored.clockSize, 90);
    assert.equal(stored.showSeconds, false);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), LEGACY), legacy);
    // From now on the key wins over the legacy text.
    await page.evaluate((key) => localStorage.setItem(key, JSON.stringify({ theme: 'custom' })), LEGACY);
    await page.reload();
    assert.equal(await page.getAttribute('body', 'data-theme'), 'light');
    await context.close();
  }
});

test('text that is not a settings object gives the defaults and is replaced by the next save', async () => {
  for (const text of ['{"theme": "light"', 'null', '42', 'true', '"light"', '["light"]']) {
    const { page, context, errors } = await openPage({
      storage: { [KEY]: text, [LEGACY]: JSON.stringify({ theme: 'light' }) },
    });
    assert.equal(await page.getAttribute('body', 'data-theme'), 'dark', text);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), text);
    await operate(page, '[data-font-choice="monospace"]');
    const stored = await storedSettings(page);
    assert.deepEqual(Object.keys(stored), KEYS, text);
    assert.equal(stored.theme, 'dark');
    assert.equal(stored.clockFont, 'monospace');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('unknown keys survive saves after the known ones; missing keys take their defaults', async () => {
  const { page, context } = await openPage({
    storage: { [KEY]: JSON.stringify({ futureOption: { nested: [1, 2] }, format: '24', theme: 'custom' }) },
  });
  await operate(page, '[data-theme-choice="light"]');
  await page.reload();
  await operate(page, '#date-toggle');
  const stored = await storedSettings(page);
  assert.deepEqual(Object.keys(stored), [...KEYS, 'futureOption']);
  assert.deepEqual(stored.futureOption, { nested: [1, 2] });
  assert.equal(stored.format, '24');
  assert.equal(stored.theme, 'light');
  assert.equal(stored.showDate, false);
  assert.equal(stored.clockSize, 100);
  await context.close();
});

test('the presentation state follows the record', async () => {
  const { page, context } = await openPage({
    storage: {
      [KEY]: JSON.stringify({
        theme: 'custom', clockFont: 'cursive', showDate: true, keepDateVisible: true, blinkSeparators: true,
        customBackgroundImage: 'asset://localhost/a"b\\c\r\nd.png', customClockColor: '#123456', dateSize: 20,
      }),
    },
  });
  const read = () => page.evaluate(() => ({
    theme: document.body.dataset.theme,
    font: document.body.dataset.clockFont,
    classes: [...document.body.classList].sort(),
    image: document.body.style.getPropertyValue('--custom-bg-image'),
    clock: document.body.style.getPropertyValue('--custom-clock-color'),
    dateSize: document.body.style.getPropertyValue('--date-size'),
    dateHidden: document.getElementById('date').hidden,
  }));
  assert.deepEqual(await read(), {
    theme: 'custom', font: 'cursive',
    classes: ['blink-separators', 'has-custom-background', 'keep-date-visible', 'show-meridiem'],
    image: 'url("asset://localhost/abcd.png")', clock: '#123456', dateSize: '20px', dateHidden: false,
  });
  await operate(page, '[data-format="24"]');
  await operate(page, '#date-toggle');
  await operate(page, '[data-theme-choice="dark"]');
  const after = await read();
  assert.deepEqual(after.classes, ['blink-separators']);
  assert.equal(after.dateHidden, true);
  // The custom colours and the picture stay stored and written while another theme shows.
  assert.equal(after.image, 'url("asset://localhost/abcd.png")');
  assert.equal((await storedSettings(page)).customBackgroundImage, 'asset://localhost/a"b\\c\r\nd.png');
  await operate(page, '[data-theme-choice="custom"]');
  assert.ok((await read()).classes.includes('has-custom-background'));
  await context.close();
});
