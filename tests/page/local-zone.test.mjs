import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, storedSettings, waitFor, DEFAULT_TIME } from './harness.mjs';

const openPage = useBrowser();
const KEY = 'tockwell-settings';

// A page whose system zone the test moves, as a user moving house or
// travelling would: through the browser's own time zone, as at start-up.
async function openIn(zone, options = {}) {
  let moveTo;
  const opened = await openPage({
    ...options,
    timezoneId: null,
    beforeLoad: async (page, context) => {
      const cdp = await context.newCDPSession(page);
      moveTo = (to) => cdp.send('Emulation.setTimezoneOverride', { timezoneId: to });
      await moveTo(zone);
    },
  });
  return { ...opened, moveTo };
}

const view = (page) => page.evaluate(() => ({
  label: document.getElementById('timezone-label').textContent,
  selected: document.getElementById('timezone-select').value,
  first: document.getElementById('timezone-select').options[0].textContent,
  firstValue: document.getElementById('timezone-select').options[0].value,
  clock: document.getElementById('clock').getAttribute('aria-label'),
}));

// DEFAULT_TIME is 10:00:00 UTC on 6 September 2026; the clock's accessible name is hours and minutes.
const PARIS = '12:00 PM';
const NEW_YORK = '06:00 AM';
const TOKYO = '07:00 PM';

test('the local zone follows the system across restarts; the record keeps an IANA id', async () => {
  const { page, context, moveTo } = await openIn('Europe/Paris');
  assert.deepEqual(await view(page), {
    label: 'Local time', selected: 'Europe/Paris', first: 'Local \u00b7 local', firstValue: 'Europe/Paris', clock: PARIS,
  });
  // Any change saves the record with the detected zone in it.
  await operate(page, '#seconds-toggle');
  await operate(page, '#seconds-toggle');
  let stored = await storedSettings(page);
  assert.equal(stored.timezone, 'Europe/Paris');
  assert.equal(stored.timezoneIsLocal, true);

  await moveTo('America/New_York');
  await page.reload();
  assert.deepEqual(await view(page), {
    label: 'Local time', selected: 'America/New_York', first: 'Local \u00b7 local',
    firstValue: 'America/New_York', clock: NEW_YORK,
  });
  await page.reload();
  stored = await storedSettings(page);
  assert.equal(stored.timezone, 'America/New_York');
  assert.equal(stored.timezoneIsLocal, true);
  await context.close();
});

test('a zone the user picked stays picked after a move; picking Local follows again', async () => {
  const { page, context, moveTo } = await openIn('Europe/Paris');
  await operate(page, '#timezone-select', 'Asia/Tokyo');
  assert.equal((await view(page)).label, 'Tokyo time');
  await moveTo('America/New_York');
  await page.reload();
  assert.deepEqual(await view(page), {
    label: 'Tokyo time', selected: 'Asia/Tokyo', first: 'Local \u00b7 local', firstValue: 'America/New_York', clock: TOKYO,
  });
  assert.equal((await storedSettings(page)).timezoneIsLocal, false);

  // Picked zone and system zone meet: the clock shows it as local, yet it stays picked.
  await moveTo('Asia/Tokyo');
  await page.reload();
  assert.equal((await view(page)).label, 'Local time');
  await moveTo('Europe/Paris');
  await page.reload();
  assert.equal((await view(page)).label, 'Tokyo time');

  await operate(page, '#timezone-select', 'Europe/Paris');
  assert.deepEqual(await storedSettings(page).then((s) => [s.timezone, s.timezoneIsLocal]), ['Europe/Paris', true]);
  await moveTo('America/New_York');
  await page.reload();
  assert.equal((await view(page)).clock, NEW_YORK);
  await context.close();
});

test('records from an older page: the zone counts as local only when it is the system zone now', async () => {
  const cases = [
    // stored record, expected label, expected zone, expected timezoneIsLocal
    [{ timezone: 'Europe/Paris' }, 'Local time', 'Europe/Paris', true],
    [{ timezone: 'Asia/Tokyo' }, 'Tokyo time', 'Asia/Tokyo', false],
    [{ theme: 'light' }, 'Local time', 'Europe/Paris', true],
    // Zones the formatter rejects would stop every refresh: the local zone stands in.
    [{ timezone: 'Not/A_Zone' }, 'Local time', 'Europe/Paris', true],
    [{ timezone: 42, timezoneIsLocal: false }, 'Local time', 'Europe/Paris', true],
    [{ timezone: '' }, 'Local time', 'Europe/Paris', true],
    // The flag wins over a zone that happens to match.
    [{ timezone: 'Europe/Paris', timezoneIsLocal: false }, 'Local time', 'Europe/Paris', false],
  ];
  for (const [record, label, zone, isLocal] of cases) {
    const { page, context, errors } = await openIn('Europe/Paris', { storage: { [KEY]: JSON.stringify(record) } });
    const shown = await view(page);
    assert.equal(shown.label, label, JSON.stringify(record));
    assert.equal(shown.selected, zone, JSON.stringify(record));
    await operate(page, '#date-toggle');
    const stored = await storedSettings(page);
    assert.deepEqual([stored.timezone, stored.timezoneIsLocal], [zone, isLocal], JSON.stringify(record));
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a zone change while running is followed within a minute, and at once after a resume', async () => {
  const { page, context, moveTo } = await openIn('Europe/Paris', {
    storage: { [KEY]: JSON.stringify({ timezone: 'Europe/Paris', timezoneIsLocal: true }) },
  });
  assert.equal((await view(page)).clock, PARIS);
  await moveTo('America/New_York');
  await page.clock.runFor(60_000);
  assert.deepEqual(await view(page), {
    label: 'Local time', selected: 'America/New_York', first: 'Local \u00b7 local',
    firstValue: 'America/New_York', clock: '06:01 AM',
  });
  assert.equal((await storedSettings(page)).timezone, 'America/New_York');
  // Paris and the old local zone are listed again as ordinary zones.
  assert.ok(await page.$('#timezone-select option[value="Europe/Paris"]'));

  // A resume: the wall clock jumps an hour while the page's timers stood still.
  await moveTo('Asia/Tokyo');
  await page.clock.setSystemTime(DEFAULT_TIME + 61_000 + 3_600_000);
  await page.clock.runFor(1000);
  assert.deepEqual(await view(page).then((v) => [v.label, v.clock]), ['Local time', '08:01 PM']);
  await context.close();
});

test('a zone the user picked is not moved by a change while running', async () => {
  const { page, context, moveTo } = await openIn('Europe/Paris');
  await operate(page, '#timezone-select', 'Asia/Tokyo');
  await moveTo('America/New_York');
  await page.clock.runFor(60_000);
  const shown = await view(page);
  assert.deepEqual([shown.label, shown.selected, shown.firstValue], ['Tokyo time', 'Asia/Tokyo', 'America/New_York']);
  await waitFor(page, () => JSON.parse(localStorage.getItem('tockwell-settings')).timezone === 'Asia/Tokyo');
  await context.close();
});
