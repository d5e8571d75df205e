import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, readCards, clockText } from './harness.mjs';

const openPage = useBrowser();

const KEY = 'tockwell-settings';
const withSettings = (record) => ({ [KEY]: JSON.stringify(record) });

const shown = (page) => page.evaluate(() => ({
  digits: [...document.querySelectorAll('#clock .digit')].map((c) => c.dataset.value).join(''),
  separators: document.querySelectorAll('#clock .clock-separator').length,
  label: document.getElementById('clock').getAttribute('aria-label'),
  meridiem: document.getElementById('meridiem').textContent,
  meridiemHidden: document.getElementById('meridiem').hidden,
  date: document.getElementById('date').textContent,
  zone: document.getElementById('timezone-label').textContent,
}));

test('half past midnight in the chosen zone: 12 h reads 12 AM, 24 h reads 00', async () => {
  // 15:30 UTC is 00:30 the next day in Tokyo.
  const time = Date.UTC(2026, 8, 5, 15, 30, 7);
  const cases = [
    [{ format: '12' }, { digits: '123007', label: '12:30 AM', meridiem: 'AM', meridiemHidden: false }],
    [{ format: '24' }, { digits: '003007', label: '00:30', meridiem: '', meridiemHidden: true }],
    [{ format: '12', showMeridiem: false }, { digits: '123007', label: '12:30', meridiem: '', meridiemHidden: true }],
    [{ format: '24', showSeconds: false }, { digits: '0030', label: '00:30', meridiem: '', meridiemHidden: true }],
  ];
  for (const [record, expected] of cases) {
    const { page, context } = await openPage({
      time, storage: withSettings({ timezone: 'Asia/Tokyo', ...record }),
    });
    const state = await shown(page);
    assert.deepEqual({ ...state, separators: undefined, date: undefined, zone: undefined },
      { ...expected, separators: undefined, date: undefined, zone: undefined }, JSON.stringify(record));
    assert.equal(state.separators, record.showSeconds === false ? 1 : 2);
    assert.equal(state.date, 'Sunday, September 6, 2026');
    assert.equal(state.zone, 'Tokyo time');
    await context.close();
  }
});

test('date formats, and the date near midnight in another zone', async () => {
  const time = Date.UTC(2026, 8, 6, 23, 30, 0);
  const cases = [
    ['iso', 'Asia/Tokyo', '2026-09-07'],
    ['iso', 'UTC', '2026-09-06'],
    ['long', 'Asia/Tokyo', 'Monday, September 7, 2026'],
    ['medium', 'America/Los_Angeles', 'Sep 6, 2026'],
    ['short', 'Australia/Sydney', '09/07/2026'],
    // A format the page does not know gives way to the default on load.
    ['unknown', 'UTC', 'Sunday, September 6, 2026'],
  ];
  const { page, context } = await openPage({ time, timezoneId: 'UTC' });
  for (const [dateFormat, zone, expected] of cases) {
    await page.evaluate(([key, record]) => localStorage.setItem(key, record),
      [KEY, JSON.stringify({ dateFormat, timezone: zone })]);
    await page.evaluate(() => window.removeEventListener('pagehide', window.saveSettings));
    await page.reload();
    assert.equal(await page.textContent('#date'), expected, `${dateFormat} in ${zone}`);
  }
  await context.close();
});

test('a change of zone, hour format or date format shows at once and stays current', async () => {
  const time = Date.UTC(2026, 8, 6, 10, 0, 0, 500);
  const { page, context } = await openPage({ time, storage: withSettings({ format: '24' }) });
  assert.equal((await shown(page)).digits, '100000');
  await operate(page, '#timezone-select', 'Asia/Dubai');
  let state = await shown(page);
  assert.equal(state.digits, '140000');
  assert.equal(state.zone, 'Dubai time');
  await operate(page, '[data-format="12"]');
  assert.equal((await shown(page)).label, '02:00 PM');
  await operate(page, '#date-format-select', 'iso');
  assert.equal((await shown(page)).date, '2026-09-06');
  // Each refresh formats the current instant.
  await page.clock.runFor(61_000);
  state = await shown(page);
  assert.equal(state.digits, '020101');
  assert.equal(state.label, '02:01 PM');
  await context.close();
});

test('09:59:59 to 10:00:00 flips all six cards, then they come to rest', async () => {
  const time = Date.UTC(2026, 8, 6, 9, 59, 59, 950);
  const { page, context } = await openPage({ time, storage: withSettings({ format: '24' }) });
  assert.equal(await clockText(page), '095959');
  await page.clock.runFor(100);
  const flipping = await readCards(page);
  assert.deepEqual(flipping.map((c) => c.value).join(''), '100000');
  assert.deepEqual(flipping.map((c) => c.changing), [true, true, true, true, true, true]);
  // During a flip: new top half, old bottom half, old top flap, new bottom flap.
  assert.deepEqual(flipping[0].texts, ['1', '0', '0', '1']);
  assert.deepEqual(flipping[5].texts, ['0', '9', '9', '0']);
  await page.clock.runFor(390);
  for (const card of await readCards(page)) {
    assert.equal(card.changing, false);
    assert.deepEqual(card.texts, [card.value, card.value, card.value, card.value]);
  }
  // The next second flips only the last card.
  await page.clock.runFor(700);
  assert.deepEqual((await readCards(page)).map((c) => c.changing), [false, false, false, false, false, true]);
  await context.close();
});

test('a second change within 390 ms restarts the flip and ends on the last digit', async () => {
  const time = Date.UTC(2026, 8, 6, 10, 0, 0, 0);
  const { page, context } = await openPage({ time, storage: withSettings({ format: '24', showSeconds: false }) });
  await operate(page, '#timezone-select', 'Asia/Tokyo'); // 19:00
  await page.clock.runFor(200);
  await operate(page, '#timezone-select', 'Asia/Dubai'); // 14:00
  let cards = await readCards(page);
  assert.equal(cards[1].value, '4');
  assert.deepEqual(cards[1].texts, ['4', '9', '9', '4']);
  assert.equal(cards[0].changing, false);
  // The first flip's finish would have been due now; it must not overwrite the second.
  await page.clock.runFor(250);
  cards = await readCards(page);
  assert.deepEqual(cards[1].texts, ['4', '9', '9', '4']);
  assert.equal(cards[1].changing, true);
  await page.clock.runFor(200);
  cards = await readCards(page);
  assert.deepEqual(cards[1], { value: '4', texts: ['4', '4', '4', '4'], changing: false });
  await context.close();
});

test('seconds on and off rebuild the cards without a flip; stale finishes change nothing', async () => {
  const time = Date.UTC(2026, 8, 6, 10, 0, 59, 950);
  const { page, context } = await openPage({ time, storage: withSettings({ format: '24' }) });
  await page.clock.runFor(100); // 10:01:00 flips three cards
  assert.ok((await readCards(page)).some((c) => c.changing));
  await operate(page, '#seconds-toggle');
  let cards = await readCards(page);
  assert.equal(cards.map((c) => c.value).join(''), '1001');
  assert.ok(cards.every((c) => !c.changing));
  await page.clock.runFor(400);
  cards = await readCards(page);
  assert.ok(cards.every((c) => !c.changing && c.texts.every((t) => t === c.value)));
  await operate(page, '#seconds-toggle');
  cards = await readCards(page);
  assert.equal(cards.length, 6);
  assert.ok(cards.every((c) => !c.changing));
  await context.close();
});

test('12 h to 24 h flips only the hour cards whose digit differs', async () => {
  const time = Date.UTC(2026, 8, 6, 15, 7, 0, 0);
  const { page, context } = await openPage({ time });
  assert.equal(await clockText(page), '030700');
  await operate(page, '[data-format="24"]');
  assert.deepEqual((await readCards(page)).map((c) => [c.value, c.changing]),
    [['1', true], ['5', true], ['0', false], ['7', false], ['0', false], ['0', false]]);
  await context.close();
});

const zoneOptions = (page) => page.$$eval('#timezone-select option', (options) => options.map((o) => [o.value, o.text]));

test('the zone list and label for local zones in the table, outside it, and UTC', async () => {
  const cases = [
    ['Europe/London', 15, 'London'],
    ['UTC', 15, 'UTC'],
    ['America/Halifax', 16, null],
  ];
  for (const [local, count, dropped] of cases) {
    const { page, context } = await openPage({ timezoneId: local });
    const options = await zoneOptions(page);
    assert.equal(options.length, count, local);
    assert.deepEqual(options[0], [local, 'Local \u00b7 local']);
    assert.equal(options.filter(([, text]) => text.endsWith('local')).length, 1);
    if (dropped) assert.ok(!options.some(([, text]) => text === dropped), `${dropped} listed`);
    assert.deepEqual(options[options.length - 1], ['Australia/Sydney', 'Sydney']);
    assert.equal(await page.inputValue('#timezone-select'), local);
    assert.equal(await page.textContent('#timezone-label'), 'Local time');
    await context.close();
  }
});

test('a stored zone outside the table is offered last and named by its id', async () => {
  const { page, context } = await openPage({
    timezoneId: 'Europe/Paris', storage: withSettings({ timezone: 'America/Argentina/Buenos_Aires' }),
  });
  const options = await zoneOptions(page);
  assert.equal(options.length, 16);
  assert.deepEqual(options[options.length - 1], ['America/Argentina/Buenos_Aires', 'America/Argentina/Buenos Aires']);
  assert.equal(await page.inputValue('#timezone-select'), 'America/Argentina/Buenos_Aires');
  assert.equal(await page.textContent('#timezone-label'), 'America/Argentina/Buenos Aires time');
  await operate(page, '#timezone-select', 'Europe/Paris');
  assert.equal(await page.textContent('#timezone-label'), 'Local time');
  await context.close();
});
