import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, storedSettings } from './harness.mjs';

const openPage = useBrowser();

const KEY = 'tockwell-settings';
const withSettings = (record) => ({ [KEY]: JSON.stringify(record) });

// What every control shows beside what the page shows, for the keys whose
// control and look could disagree.
const controlsAndLook = (page) => page.evaluate(() => {
  const byId = (id) => document.getElementById(id);
  const checked = (selector, data) => [...document.querySelectorAll(selector)]
    .filter((button) => button.getAttribute('aria-checked') === 'true').map((button) => button.dataset[data]);
  const body = document.body;
  return {
    clockSize: [Number(byId('clock-size').value), byId('clock-size-value').textContent,
      Number(body.style.getPropertyValue('--clock-scale')) * 100],
    dateSize: [Number(byId('date-size').value), byId('date-size-value').textContent, body.style.getPropertyValue('--date-size')],
    dimLevel: [Number(byId('dim-level').value), byId('dim-level-value').textContent],
    theme: [checked('[data-theme-choice]', 'themeChoice'), body.dataset.theme],
    format: [checked('[data-format]', 'format'), byId('meridiem').hidden],
    font: [checked('[data-font-choice]', 'fontChoice'), body.dataset.clockFont],
    motion: checked('[data-motion-choice]', 'motionChoice'),
    dateFormat: byId('date-format-select').value,
    colors: ['clock-color', 'numbers-color', 'background-color'].map((id) => [byId(id).value, byId(`${id}-value`).textContent]),
    imageName: byId('background-image-name').textContent,
    cards: document.querySelectorAll('#clock .digit').length,
  };
});

// The controls say the same as the record and the page.
function assertInStep(view, record, name) {
  assert.deepEqual(view.clockSize, [record.clockSize, `${record.clockSize}%`, record.clockSize], name);
  assert.deepEqual(view.dateSize, [record.dateSize, `${record.dateSize}px`, `${record.dateSize}px`], name);
  const level = Math.round(record.dimLevel * 100);
  assert.deepEqual(view.dimLevel, [level, `${level}%`], name);
  assert.deepEqual(view.theme, [[record.theme], record.theme], name);
  assert.deepEqual(view.format, [[record.format], record.format === '24' || !record.showMeridiem], name);
  assert.deepEqual(view.font, [[record.clockFont], record.clockFont], name);
  assert.deepEqual(view.motion, [record.motion], name);
  assert.equal(view.dateFormat, record.dateFormat, name);
  assert.deepEqual(view.colors, [record.customClockColor, record.customNumbersColor, record.customBackgroundColor]
    .map((color) => [color, color]), name);
  assert.equal(view.imageName, record.customBackgroundImageName || 'No image selected', name);
  assert.equal(view.cards, record.showSeconds ? 6 : 4, name);
}

const LONG_COLOR = `#${'a'.repeat(100_000)}`;

test('a stored record with wrong types and values out of range: each bad key takes its default, the rest is kept', async () => {
  const cases = [
    // stored, expected after the load (a key not named keeps its default)
    [{ customBackgroundImage: 42, clockSize: 400, dimLevel: 0.333, theme: ['dark'], format: '24', dateSize: 20 },
      { customBackgroundImage: '', clockSize: 100, dimLevel: 0.35, theme: 'dark', format: '24', dateSize: 20 }],
    [{ customBackgroundImage: true, customBackgroundImageName: 'beach.png', theme: 'custom', customNumbersColor: LONG_COLOR,
      customClockColor: 'red', customBackgroundColor: '#ABCDEF', clockSize: 90 },
    { customBackgroundImage: '', customBackgroundImageName: '', theme: 'custom', customNumbersColor: '#e9efff',
      customClockColor: '#111832', customBackgroundColor: '#abcdef', clockSize: 90 }],
    [{ format: 24, showSeconds: 'false', dateFormat: 'full', clockFont: {}, dateSize: 14.5, keepDateVisible: 1,
      showDate: null, blinkSeparators: 'true', showMeridiem: 0, keepScreenAwake: 'yes', motion: 'fade', theme: 'light',
      customBackgroundImageName: { name: 'x' } },
    { format: '12', showSeconds: true, dateFormat: 'long', clockFont: 'default', dateSize: 14, keepDateVisible: false,
      showDate: true, blinkSeparators: false, showMeridiem: true, keepScreenAwake: true, motion: 'fade', theme: 'light',
      customBackgroundImageName: '' }],
    // The ends of every range are values.
    [{ clockSize: 75, dateSize: 26, dimLevel: 1, showSeconds: false, customBackgroundImage: 'asset://localhost/x.png',
      customBackgroundImageName: 'x.png', clockFont: 'cursive', dateFormat: 'iso' },
    { clockSize: 75, dateSize: 26, dimLevel: 1, showSeconds: false, customBackgroundImage: 'asset://localhost/x.png',
      customBackgroundImageName: 'x.png', clockFont: 'cursive', dateFormat: 'iso' }],
    [{ clockSize: 77, dateSize: 9, dimLevel: 0.05, customBackgroundImage: `asset://localhost/${'x'.repeat(5000)}`,
      customClockColor: '#12345', customNumbersColor: '#1234567', customBackgroundColor: ' #123456' },
    { clockSize: 100, dateSize: 14, dimLevel: 0.35, customBackgroundImage: '',
      customClockColor: '#111832', customNumbersColor: '#e9efff', customBackgroundColor: '#0b1020' }],
    [{ clockSize: 125, dateSize: 10, dimLevel: 0.1, clockFont: 'monospace' },
      { clockSize: 125, dateSize: 10, dimLevel: 0.1, clockFont: 'monospace' }],
  ];
  for (const [stored, expected] of cases) {
    const name = JSON.stringify(stored).slice(0, 160);
    const { page, context, errors } = await openPage({ storage: withSettings(stored) });
    // The page started whole: listeners attached, the panel opens.
    await page.click('#settings-button');
    assert.equal(await page.getAttribute('#settings-panel', 'aria-hidden'), 'false', name);
    const record = await page.evaluate(() => settings);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(record[key], value, `${name}: ${key}`);
    assertInStep(await controlsAndLook(page), record, name);
    // The next save writes the checked record, not what was stored.
    await page.keyboard.press('Escape');
    await operate(page, '#pixel-shift-toggle');
    const saved = await storedSettings(page);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(saved[key], value, `${name}: saved ${key}`);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

// Makes local storage refuse writes while `window.__refuseWrites` is set, the
// way a full quota does; reads work.
function refuseWrites() {
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function guardedSetItem(...args) {
    if (window.__refuseWrites) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    return setItem.apply(this, args);
  };
}

const warningsOf = (page) => {
  const warnings = [];
  page.on('console', (message) => {
    if (message.type() === 'warning') warnings.push(message.text());
  });
  return warnings;
};

test('a refused write leaves the page whole; the record is kept and written by the first save that gets through', async () => {
  const { page, context, errors } = await openPage({ beforeLoad: (page) => page.addInitScript(refuseWrites) });
  const warnings = warningsOf(page);
  await page.evaluate(() => { window.__refuseWrites = true; });
  await operate(page, '[data-format="24"]');
  await operate(page, '[data-theme-choice="light"]');
  await operate(page, '#dim-toggle');
  await operate(page, '#clock-size', '110');
  const view = await page.evaluate(() => ({
    format: document.querySelector('[data-format="24"]').getAttribute('aria-checked'),
    meridiemHidden: document.getElementById('meridiem').hidden,
    meridiemSwitch: document.getElementById('meridiem-toggle').disabled,
    theme: [document.body.dataset.theme, document.querySelector('[data-theme-choice="light"]').getAttribute('aria-checked')],
    dimFields: [document.getElementById('dim-from').disabled, document.getElementById('dim-level').disabled],
    size: [document.getElementById('clock-size-value').textContent, document.body.style.getPropertyValue('--clock-scale')],
  }));
  assert.deepEqual(view, {
    format: 'true', meridiemHidden: true, meridiemSwitch: true, theme: ['light', 'true'],
    dimFields: [false, false], size: ['110%', '1.1'],
  });
  assert.equal(await storedSettings(page), null);
  assert.equal(warnings.length, 1, warnings.join('\n'));
  assert.match(warnings[0], /not saved/);

  // Storage works again: the next change writes everything changed before it.
  await page.evaluate(() => { window.__refuseWrites = false; });
  await operate(page, '#seconds-toggle');
  const stored = await storedSettings(page);
  assert.deepEqual([stored.format, stored.theme, stored.dimAtNight, stored.clockSize, stored.showSeconds],
    ['24', 'light', true, 110, false]);
  assert.equal(warnings.length, 1);
  assert.deepEqual(errors, []);
  await context.close();
});

// Storage that throws on every read and write: a blocked store (getItem and
// setItem throw) and one whose very access is denied (the property throws).
const BROKEN_STORES = {
  'reads and writes throw': () => {
    for (const name of ['getItem', 'setItem']) {
      Storage.prototype[name] = () => { throw new DOMException('Access is denied.', 'SecurityError'); };
    }
  },
  'access is denied': () => {
    Object.defineProperty(window, 'localStorage', {
      configurable: true, get() { throw new DOMException('Access is denied.', 'SecurityError'); },
    });
  },
};

test('storage that cannot be read starts the page with the defaults, and every change still shows', async () => {
  for (const [name, breakStore] of Object.entries(BROKEN_STORES)) {
    const { page, context, errors } = await openPage({
      // The harness fills storage first: the store breaks after that.
      beforeLoad: (page) => page.addInitScript(breakStore),
    });
    const warnings = warningsOf(page);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#clock .digit').length), 6, name);
    await operate(page, '[data-theme-choice="light"]');
    await operate(page, '#seconds-toggle');
    await page.click('#settings-button');
    assert.deepEqual(await page.evaluate(() => [document.body.dataset.theme, document.querySelectorAll('#clock .digit').length,
      document.getElementById('settings-panel').classList.contains('is-open')]), ['light', 4, true], name);
    assert.equal(warnings.length, 1, `${name}: ${warnings.join('\n')}`);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});
