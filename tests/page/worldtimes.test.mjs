import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, readCards, storedSettings, waitFor } from './harness.mjs';

const openPage = useBrowser();

const KEY = 'tockwell-settings';
const withSettings = (record) => ({ [KEY]: JSON.stringify(record) });

// What the clock row shows: the card values, which cards are laid out and
// flipping, and how far the centre of the drawn row (first shown card to the
// meridiem or the last card) lies from the window's centre.
const clockRow = (page) => page.evaluate(() => {
  const cards = [...document.querySelectorAll('#clock .digit')];
  const shown = cards.filter((card) => card.getBoundingClientRect().width > 0);
  const meridiem = document.getElementById('meridiem');
  const last = meridiem.hidden ? shown[shown.length - 1] : meridiem;
  const left = shown[0].getBoundingClientRect().left;
  const right = last.getBoundingClientRect().right;
  return {
    values: cards.map((card) => card.dataset.value).join(''),
    shown: cards.map((card) => card.getBoundingClientRect().width > 0),
    changing: cards.map((card) => card.classList.contains('is-changing')),
    label: document.getElementById('clock').getAttribute('aria-label'),
    offCentre: Math.abs((left + right) / 2 - window.innerWidth / 2),
  };
});

test('without the leading zero the hour card comes and goes at rest, the row centred, other cards flipping as usual', async () => {
  const cases = [
    // format, instant 50 ms before the turn, before and after
    ['12', Date.UTC(2026, 8, 6, 9, 59, 59, 950), [' 95959', '9:59 AM'], ['100000', '10:00 AM']],
    ['12', Date.UTC(2026, 8, 6, 12, 59, 59, 950), ['125959', '12:59 PM'], [' 10000', '1:00 PM']],
    ['24', Date.UTC(2026, 8, 6, 9, 59, 59, 950), [' 95959', '9:59'], ['100000', '10:00']],
  ];
  for (const [format, time, before, after] of cases) {
    const name = `${format} h at ${new Date(time).toISOString()}`;
    const { page, context, errors } = await openPage({ time, storage: withSettings({ format, leadingZero: false }) });
    const first = await clockRow(page);
    assert.deepEqual([first.values, first.label], before, name);
    assert.deepEqual(first.shown, [...first.values].map((value) => value !== ' '), name);
    assert.ok(first.offCentre < 1, `${name}: ${first.offCentre}px off centre before`);

    await page.clock.runFor(100);
    const next = await clockRow(page);
    assert.deepEqual([next.values, next.label], after, name);
    assert.deepEqual(next.shown, [...next.values].map((value) => value !== ' '), name);
    // Read in the same task as the change: a layout animation would not have moved yet.
    assert.ok(next.offCentre < 1, `${name}: ${next.offCentre}px off centre after`);
    const flips = [...next.values].map((value, index) =>
      value !== first.values[index] && value !== ' ' && first.values[index] !== ' ');
    assert.deepEqual(next.changing, flips, name);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the leading-zero switch works in both formats and changes only the first card, without a flip', async () => {
  const { page, context } = await openPage({ time: Date.UTC(2026, 8, 6, 9, 5, 30, 200) });
  assert.equal((await clockRow(page)).values, '090530');
  for (const format of ['24', '12']) {
    await operate(page, `[data-format="${format}"]`);
    assert.equal(await page.isDisabled('#leading-zero-toggle'), false, format);
    await operate(page, '#leading-zero-toggle');
    let row = await clockRow(page);
    assert.equal(row.values, ' 90530', format);
    assert.deepEqual(row.changing, [false, false, false, false, false, false], format);
    assert.equal((await storedSettings(page)).leadingZero, false);
    await operate(page, '#leading-zero-toggle');
    row = await clockRow(page);
    assert.equal(row.values, '090530', format);
    assert.deepEqual(row.shown, [true, true, true, true, true, true]);
    assert.deepEqual(row.changing, [false, false, false, false, false, false], format);
  }
  await context.close();
});

const worldRow = (page) => page.$$eval('#world-times .world-time', (entries) => entries.map((entry) => {
  const [label, time, day] = entry.children;
  return [label.textContent, time.textContent, day.hidden ? '' : day.textContent];
}));

test('world times across midnight both ways, in the clock format, with the day marks', async () => {
  const cases = [
    // instant, main zone, settings, expected row
    [Date.UTC(2026, 8, 6, 23, 30), 'UTC', { format: '12', leadingZero: false },
      [['Tokyo', '8:30 AM', '+1'], ['Los Angeles', '4:30 PM', ''], ['Manila', '7:30 AM', '+1'], ['Buenos Aires', '8:30 PM', '']]],
    [Date.UTC(2026, 8, 7, 0, 30), 'UTC', { format: '24' },
      [['Tokyo', '09:30', ''], ['Los Angeles', '17:30', '\u22121'], ['Manila', '08:30', ''], ['Buenos Aires', '21:30', '\u22121']]],
    // Main clock in Tokyo on Monday morning: the rest of the world is still on Sunday.
    [Date.UTC(2026, 8, 6, 23, 30), 'Asia/Tokyo', { format: '24', leadingZero: false },
      [['London', '0:30', ''], ['Los Angeles', '16:30', '\u22121'], ['Manila', '7:30', ''], ['Buenos Aires', '20:30', '\u22121']]],
  ];
  for (const [time, timezone, record, expected] of cases) {
    const worldZones = ['Asia/Tokyo', 'America/Los_Angeles', 'Asia/Manila', 'America/Argentina/Buenos_Aires']
      .map((zone) => (zone === timezone ? 'Europe/London' : zone));
    const { page, context } = await openPage({ time, storage: withSettings({ timezone, worldZones, ...record }) });
    assert.deepEqual(await worldRow(page), expected, `${new Date(time).toISOString()} in ${timezone}`);
    await context.close();
  }
});

test('each world time changes with its minute, without animation, and across a DST change', async () => {
  // New York springs forward at 07:00 UTC on 8 March 2026: 1:59 AM is followed by 3:00 AM.
  const time = Date.UTC(2026, 2, 8, 6, 58, 0, 500);
  const { page, context } = await openPage({
    time, storage: withSettings({ timezone: 'UTC', worldZones: ['America/New_York', 'Asia/Kolkata'] }),
  });
  assert.deepEqual(await worldRow(page), [['New York', '01:58 AM', ''], ['Kolkata', '12:28 PM', '']]);
  await page.evaluate(() => {
    window.__worldChanges = [];
    new MutationObserver((records) => window.__worldChanges.push([Date.now(), records.length]))
      .observe(document.getElementById('world-times'), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.clock.runFor(60_000);
  assert.deepEqual(await worldRow(page), [['New York', '01:59 AM', ''], ['Kolkata', '12:29 PM', '']]);
  await page.clock.runFor(60_000);
  assert.deepEqual(await worldRow(page), [['New York', '03:00 AM', ''], ['Kolkata', '12:30 PM', '']]);
  // Two minutes of seconds, two redraws of the row, each within the first tick of its minute.
  const changes = await page.evaluate(() => window.__worldChanges.map(([at]) => at % 60_000));
  assert.equal(changes.length, 2, JSON.stringify(changes));
  assert.ok(changes.every((offset) => offset < 100), JSON.stringify(changes));
  // The row itself fades with the chrome (its own test); what is inside it changes without animation.
  assert.deepEqual(await page.evaluate(() => {
    const row = document.getElementById('world-times');
    return row.getAnimations({ subtree: true }).filter((a) => a.effect.target !== row).map((a) => a.effect.target.className);
  }), []);
  await context.close();
});

test('the panel adds up to four zones from the zone list, refuses a fifth and removes them', async () => {
  const { page, context } = await openPage({ timezoneId: 'Europe/Paris', storage: withSettings({ timezone: 'Asia/Tokyo' }) });
  assert.equal(await page.isHidden('#world-times'), true);
  await page.click('#settings-button');
  const offered = () => page.$$eval('#world-zone-select option', (options) => options.map((o) => o.value));
  // The main zone is left out; the local zone is offered under its list name.
  const first = await offered();
  assert.equal(first.length, 14);
  assert.ok(!first.includes('Asia/Tokyo'));
  assert.equal(await page.$eval('#world-zone-select option', (o) => o.text), 'Local \u00b7 local');

  for (const zone of ['UTC', 'Europe/Paris', 'America/Chicago', 'Australia/Sydney']) {
    await page.selectOption('#world-zone-select', zone);
    await page.click('#add-world-zone');
  }
  assert.deepEqual((await storedSettings(page)).worldZones, ['UTC', 'Europe/Paris', 'America/Chicago', 'Australia/Sydney']);
  assert.deepEqual((await worldRow(page)).map(([label]) => label), ['UTC', 'Local', 'Chicago', 'Sydney']);
  assert.ok(!(await offered()).some((zone) => ['UTC', 'Europe/Paris', 'America/Chicago', 'Australia/Sydney'].includes(zone)));
  assert.equal(await page.isDisabled('#add-world-zone'), true);
  assert.equal(await page.isDisabled('#world-zone-select'), true);
  // Even with the controls forced back on, a fifth zone is refused.
  await page.evaluate(() => {
    document.getElementById('world-zone-select').disabled = false;
    document.getElementById('add-world-zone').disabled = false;
    document.getElementById('world-zone-select').value = 'Asia/Dubai';
    document.getElementById('add-world-zone').click();
  });
  assert.equal((await storedSettings(page)).worldZones.length, 4);

  await page.click('[aria-label="Remove Chicago"]');
  assert.deepEqual((await storedSettings(page)).worldZones, ['UTC', 'Europe/Paris', 'Australia/Sydney']);
  assert.deepEqual((await worldRow(page)).map(([label]) => label), ['UTC', 'Local', 'Sydney']);
  assert.equal(await page.isDisabled('#add-world-zone'), false);
  assert.ok((await offered()).includes('America/Chicago'));
  await context.close();
});

test('the world-times controls are named and work from the keyboard', async () => {
  const { page, context } = await openPage({ storage: withSettings({ timezone: 'UTC', worldZones: ['Asia/Tokyo'] }) });
  await page.click('#settings-button');
  const panel = page.locator('#settings-panel');
  await panel.getByRole('switch', { name: 'Leading zero' }).focus();
  await page.keyboard.press('Space');
  assert.equal((await storedSettings(page)).leadingZero, false);

  const select = panel.getByRole('combobox', { name: 'Zone to add' });
  await select.focus();
  await select.selectOption('Asia/Dubai');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'add-world-zone');
  await page.keyboard.press('Enter');
  assert.deepEqual((await storedSettings(page)).worldZones, ['Asia/Tokyo', 'Asia/Dubai']);

  // Removing with the keyboard leaves the focus on the entry that took the removed one's place.
  await panel.getByRole('button', { name: 'Remove Tokyo' }).focus();
  await page.keyboard.press('Enter');
  assert.deepEqual((await storedSettings(page)).worldZones, ['Asia/Dubai']);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Remove Dubai');
  await page.keyboard.press('Enter');
  assert.deepEqual((await storedSettings(page)).worldZones, []);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'world-zone-select');
  assert.equal(await page.isHidden('#world-times'), true);
  await context.close();
});

test('invalid stored world-time values are dropped on load and by the next save', async () => {
  const cases = [
    [['Asia/Tokyo', 'Mars/Olympus_Mons', 42, null, 'Asia/Tokyo', 'asia/dubai', '', 'Europe/Paris', 'Australia/Sydney', 'UTC'],
      ['Asia/Tokyo', 'Asia/Dubai', 'Europe/Paris', 'Australia/Sydney']],
    // A long list is read only so far: the page starts at once.
    [[...Array(200_000).fill('Not/A_Zone'), 'Asia/Tokyo'], []],
    ['Asia/Tokyo', []],
    [{ 0: 'Asia/Tokyo' }, []],
    [null, []],
  ];
  for (const [worldZones, expected] of cases) {
    const { page, context, errors } = await openPage({
      storage: withSettings({ worldZones, leadingZero: 'no', theme: 'light' }),
    });
    assert.deepEqual(await page.$$eval('#world-times .world-time-label', (labels) => labels.length), expected.length);
    assert.equal((await clockRow(page)).values, '100000');
    await operate(page, '#seconds-toggle');
    const stored = await storedSettings(page);
    assert.deepEqual(stored.worldZones, expected, JSON.stringify(worldZones));
    assert.equal(stored.leadingZero, true);
    assert.equal(stored.theme, 'light');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('at 760 x 520 with four zones, the date and the largest sizes nothing is clipped or overlapping', async () => {
  const record = {
    clockSize: 125, dateSize: 26, dateFormat: 'long', format: '12', showSeconds: true,
    worldZones: ['America/Los_Angeles', 'America/Sao_Paulo', 'Africa/Johannesburg', 'Australia/Sydney'],
  };
  // A Wednesday in September: the longest weekday and month names of the long date.
  const time = Date.UTC(2026, 8, 23, 22, 58, 0);
  const { page, context } = await openPage({ time, viewport: { width: 760, height: 520 }, storage: withSettings(record) });
  const boxes = () => page.evaluate(() => {
    const box = (element) => {
      const { left, top, right, bottom } = element.getBoundingClientRect();
      return { left, top, right, bottom };
    };
    const cards = [...document.querySelectorAll('#clock .digit')].map(box);
    return {
      eyebrow: box(document.querySelector('.eyebrow')),
      clock: {
        left: cards[0].left, top: Math.min(...cards.map((c) => c.top)),
        right: box(document.getElementById('meridiem')).right, bottom: Math.max(...cards.map((c) => c.bottom)),
      },
      date: box(document.getElementById('date')),
      world: [...document.querySelectorAll('#world-times .world-time')].map(box),
      hint: box(document.getElementById('hint-button')),
      topbarBottom: document.querySelector('.topbar').getBoundingClientRect().bottom,
    };
  });
  // Idle, the eyebrow and the hint have faded and given up their room: only
  // the rows that stay are checked.
  const check = (b, state) => {
    const inside = (name, r) => assert.ok(r.left >= 0 && r.top >= 0 && r.right <= 760 && r.bottom <= 520,
      `${state}: ${name} ${JSON.stringify(r)}`);
    const faded = state === 'idle' ? ['eyebrow', 'hint'] : [];
    for (const [name, r] of Object.entries(b)) {
      if (!['world', 'topbarBottom', ...faded].includes(name)) inside(name, r);
    }
    b.world.forEach((r, index) => inside(`world ${index}`, r));
    const worldTop = Math.min(...b.world.map((r) => r.top));
    const worldBottom = Math.max(...b.world.map((r) => r.bottom));
    assert.equal(b.world.length, 4);
    assert.ok(b.date.top >= b.clock.bottom && worldTop >= b.date.bottom, `${state}: ${JSON.stringify(b)}`);
    if (state === 'shown') {
      assert.ok(b.clock.top >= b.eyebrow.bottom && b.hint.top >= worldBottom, `${state}: ${JSON.stringify(b)}`);
      assert.ok(b.eyebrow.top >= b.topbarBottom, `${state}: eyebrow under the top bar`);
    }
  };
  check(await boxes(), 'shown');
  // Idle with the date and the row kept: the stage grows to the whole window over .32 s of real time.
  await operate(page, '#keep-date-toggle');
  await page.evaluate(() => document.dispatchEvent(new Event('mouseleave')));
  await waitFor(page, () => document.querySelector('.clock-stage').getBoundingClientRect().top === 0
    && document.getAnimations().every((animation) => animation.playState !== 'running'));
  check(await boxes(), 'idle');
  await context.close();
});

test('the row fades with the chrome unless the date is kept visible', async () => {
  const worldZones = ['Asia/Tokyo'];
  for (const [record, opacity] of [[{}, '0'], [{ keepDateVisible: true }, '1'], [{ keepDateVisible: true, showDate: false }, '0']]) {
    const { page, context } = await openPage({ storage: withSettings({ worldZones, ...record }) });
    await page.evaluate(() => document.dispatchEvent(new Event('mouseleave')));
    await waitFor(page, (expected) => getComputedStyle(document.getElementById('world-times')).opacity === expected, opacity);
    await context.close();
  }
});

test('one spelling per zone for the clock and the row: case, old aliases, duplicates, the clock zone not repeated, Etc offsets', async () => {
  const cases = [
    [{ timezone: 'asia/tokyo', worldZones: ['Asia/Tokyo', 'US/Eastern', 'Etc/GMT+12', 'etc/gmt-14'] },
      { label: 'Tokyo time', zone: 'Asia/Tokyo', stored: ['Asia/Tokyo', 'America/New_York', 'Etc/GMT+12', 'Etc/GMT-14'],
        row: [['New York', '06:00 AM', ''], ['UTC\u221212', '10:00 PM', '\u22121'], ['UTC+14', '12:00 AM', '+1']] }],
    [{ timezone: 'US/Eastern', worldZones: ['America/New_York', 'america/new_york', 'Asia/Kolkata', 'Asia/Calcutta', 'Etc/GMT'] },
      { label: 'New York time', zone: 'America/New_York', stored: ['America/New_York', 'Asia/Kolkata', 'UTC'],
        row: [['Kolkata', '03:30 PM', ''], ['Local', '10:00 AM', '']] }],
    [{ timezone: 'Etc/GMT+12', worldZones: ['Etc/GMT+12', 'Asia/Tokyo'] },
      { label: 'UTC\u221212 time', zone: 'Etc/GMT+12', stored: ['Etc/GMT+12', 'Asia/Tokyo'], row: [['Tokyo', '07:00 PM', '+1']] }],
  ];
  for (const [record, expected] of cases) {
    const name = JSON.stringify(record);
    const { page, context, errors } = await openPage({ storage: withSettings(record) });
    const view = await page.evaluate(() => {
      const select = document.getElementById('timezone-select');
      return {
        label: document.getElementById('timezone-label').textContent,
        zone: select.value,
        // Each zone once in the list: the stored spelling adds no second entry.
        chosen: [...select.options].filter((option) => option.selected).map((option) => option.text),
        count: select.options.length,
        offered: [...document.getElementById('world-zone-select').options].map((option) => option.value),
      };
    });
    assert.equal(view.label, expected.label, name);
    assert.equal(view.zone, expected.zone, name);
    assert.equal(view.chosen.length, 1, name);
    // The list: its fifteen zones (UTC is the local zone here), and one entry for a zone from outside it.
    const listed = ['Asia/Tokyo', 'America/New_York'].includes(expected.zone);
    assert.equal(view.count, listed ? 15 : 16, name);
    assert.ok(!view.offered.includes(expected.zone), `${name}: the clock zone is not offered`);
    assert.deepEqual(await worldRow(page), expected.row, name);
    await operate(page, '#pixel-shift-toggle');
    const stored = await storedSettings(page);
    assert.deepEqual([stored.timezone, stored.worldZones], [expected.zone, expected.stored], name);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

test('four zones stand evenly: one row when it fits, else two rows of two, the day marks as plain as the times', async () => {
  const worldZones = ['America/Los_Angeles', 'America/Sao_Paulo', 'Africa/Johannesburg', 'Australia/Sydney'];
  const cases = [
    [{ width: 760, height: 520 }, {}, 2],
    [{ width: 760, height: 520 }, { dateSize: 26, format: '24' }, 2],
    [{ width: 1440, height: 900 }, {}, 4],
    [{ width: 1440, height: 900 }, { dateSize: 26 }, 2],
    [{ width: 1920, height: 1080 }, { dateSize: 20 }, 4],
  ];
  // 22:30 UTC: Sydney is on the next day.
  const time = Date.UTC(2026, 8, 23, 22, 30);
  for (const [viewport, record, columns] of cases) {
    const name = `${viewport.width}x${viewport.height} ${JSON.stringify(record)}`;
    const { page, context } = await openPage({ time, viewport, storage: withSettings({ worldZones, ...record }) });
    const layout = await page.evaluate(() => {
      const boxes = [...document.querySelectorAll('#world-times .world-time')].map((entry) => entry.getBoundingClientRect());
      const day = document.querySelector('.world-time-day:not([hidden])');
      const value = day.previousElementSibling;
      return {
        boxes: boxes.map(({ left, right, top, bottom }) => ({ left, right, top, bottom })),
        day: [day.textContent, parseFloat(getComputedStyle(day).fontSize), getComputedStyle(day).color, getComputedStyle(day).opacity],
        valueColor: getComputedStyle(value).color,
        width: window.innerWidth,
      };
    });
    const rows = [...new Set(layout.boxes.map((box) => Math.round(box.top)))];
    assert.equal(rows.length, 4 / columns, `${name}: ${rows.length} rows`);
    for (const box of layout.boxes) assert.ok(box.left >= 0 && box.right <= layout.width, `${name}: inside ${JSON.stringify(box)}`);
    // Each row is centred in the window, and in two rows the entries stand in the same two columns.
    const centre = (box) => (box.left + box.right) / 2;
    for (let row = 0; row < rows.length; row += 1) {
      const entries = layout.boxes.slice(row * columns, (row + 1) * columns);
      const middle = (Math.min(...entries.map((b) => b.left)) + Math.max(...entries.map((b) => b.right))) / 2;
      assert.ok(Math.abs(middle - layout.width / 2) < 40, `${name}: row ${row} centred at ${middle}`);
    }
    if (columns === 2) {
      assert.ok(Math.abs(centre(layout.boxes[0]) - centre(layout.boxes[2])) < 1
        && Math.abs(centre(layout.boxes[1]) - centre(layout.boxes[3])) < 1, `${name}: columns`);
      // Equal columns: the two column centres sit symmetrically about the window's centre.
      assert.ok(Math.abs(centre(layout.boxes[0]) + centre(layout.boxes[1]) - layout.width) < 2, `${name}: even`);
    }
    assert.equal(layout.day[0], '+1', name);
    assert.ok(layout.day[1] >= 10, `${name}: day mark ${layout.day[1]}px`);
    assert.deepEqual(layout.day.slice(2), [layout.valueColor, '1'], name);
    await context.close();
  }
});
