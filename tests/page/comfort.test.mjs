import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { useBrowser, operate, storedSettings, waitFor } from './harness.mjs';

const openPage = useBrowser();

const KEY = 'tockwell-settings';
const withSettings = (record) => ({ [KEY]: JSON.stringify(record) });

// Types a time into a time field the way a finished entry does: "change" once.
const setTime = (page, selector, value) => page.$eval(selector, (el, v) => {
  el.value = v;
  el.dispatchEvent(new Event('change', { bubbles: true }));
}, value);

// One screen pixel as [r, g, b]. A 1x1 PNG's single scanline needs no unfiltering:
// every filter type predicts 0 for the first pixel of the first row.
async function pixelAt(page, x, y) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  const chunks = [];
  for (let offset = 8; offset < png.length;) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    if (type === 'IDAT') chunks.push(png.subarray(offset + 8, offset + 8 + length));
    offset += length + 12;
  }
  return [...inflateSync(Buffer.concat(chunks)).subarray(1, 4)];
}

test('comfort keys: defaults, stored values kept, invalid ones replaced by their defaults', async () => {
  const cases = [
    [{ motion: 'fade', dimAtNight: true, dimFrom: '23:15', dimTo: '06:45', dimLevel: 0.5, pixelShift: true },
      { motion: 'fade', dimAtNight: true, dimFrom: '23:15', dimTo: '06:45', dimLevel: 0.5, pixelShift: true }, '50%'],
    [{ motion: 'spin', dimAtNight: 'yes', dimFrom: '24:00', dimTo: 7, dimLevel: 0.05, pixelShift: 1 },
      { motion: 'system', dimAtNight: false, dimFrom: '22:00', dimTo: '07:00', dimLevel: 0.35, pixelShift: false }, '35%'],
    [{ motion: null, dimFrom: '7:00', dimTo: '07:00:00', dimLevel: '0.5' },
      { motion: 'system', dimAtNight: false, dimFrom: '22:00', dimTo: '07:00', dimLevel: 0.35, pixelShift: false }, '35%'],
    [{ dimLevel: 1.5 }, { dimLevel: 0.35 }, '35%'],
    [{ dimLevel: 1, dimFrom: '00:00', dimTo: '23:59' }, { dimLevel: 1, dimFrom: '00:00', dimTo: '23:59' }, '100%'],
  ];
  for (const [record, expected, levelText] of cases) {
    // In 24-hour time the night-hours fields show the stored times as they are.
    const { page, context, errors } = await openPage({ storage: withSettings({ format: '24', ...record }) });
    await operate(page, '#seconds-toggle');
    const stored = await storedSettings(page);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(stored[key], value, `${JSON.stringify(record)} ${key}`);
    assert.equal(await page.textContent('#dim-level-value'), levelText);
    assert.equal(await page.inputValue('#dim-from'), stored.dimFrom);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('comfort controls write the record; the night controls are greyed while dimming is off', async () => {
  const { page, context } = await openPage();
  await page.click('#settings-button');
  const disabled = () => page.$$eval('#dim-from, #dim-to, #dim-level', (els) => els.map((el) => el.disabled));
  assert.deepEqual(await disabled(), [true, true, true]);
  assert.equal(await page.$eval('#dim-times-setting', (el) => el.classList.contains('is-disabled')), true);
  await operate(page, '#dim-toggle');
  assert.deepEqual(await disabled(), [false, false, false]);
  await operate(page, '#dim-level', '60');
  await operate(page, '[data-motion-choice="fade"]');
  await operate(page, '#pixel-shift-toggle');
  await setTime(page, '#dim-from', '21:30');
  // A cleared field stores nothing and shows the stored time again when left.
  await page.focus('#dim-to');
  await setTime(page, '#dim-to', '');
  await page.focus('#dim-from');
  assert.equal(await page.inputValue('#dim-to'), '7:00 AM');
  const stored = await storedSettings(page);
  assert.deepEqual([stored.dimAtNight, stored.dimLevel, stored.motion, stored.pixelShift, stored.dimFrom, stored.dimTo],
    [true, 0.6, 'fade', true, '21:30', '07:00']);
  assert.equal(await page.textContent('#dim-level-value'), '60%');
  assert.deepEqual(await page.$$eval('[data-motion-choice]', (bs) => bs.map((b) => b.getAttribute('aria-checked'))),
    ['false', 'false', 'true']);
  await context.close();
});

test('the night-hours fields write times as the clock does, and read either way of writing', async () => {
  const { page, context } = await openPage({ storage: withSettings({ dimAtNight: true, dimFrom: '22:30', dimTo: '07:05' }) });
  const fields = () => page.$$eval('#dim-from, #dim-to', (inputs) => inputs.map((input) => input.value));
  assert.deepEqual(await fields(), ['10:30 PM', '7:05 AM']);
  await operate(page, '[data-format="24"]');
  assert.deepEqual(await fields(), ['22:30', '07:05']);
  const typed = [
    ['21:15', '21:15'], ['2115', '21:15'], ['7', '07:00'], ['0:00', '00:00'], ['7:30 am', '07:30'], ['10 PM', '22:00'],
    ['12:05 AM', '00:05'], ['12 pm', '12:00'], ['10.30p.m.', '22:30'],
    // Refused: the stored time stays.
    ['24:00', null], ['13 PM', null], ['7:60', null], ['', null], ['noon', null],
  ];
  let stored = '22:30';
  for (const [text, time] of typed) {
    await setTime(page, '#dim-from', text);
    if (time !== null) stored = time;
    assert.equal((await page.evaluate(() => settings.dimFrom)), stored, text);
  }
  await page.click('#settings-button');
  await page.focus('#dim-from');
  await setTime(page, '#dim-from', 'half past');
  await page.focus('#dim-to');
  assert.deepEqual(await fields(), [stored, '07:05']);
  await operate(page, '[data-format="12"]');
  assert.deepEqual(await fields(), ['10:30 PM', '7:05 AM']);
  await context.close();
});

// The flaps of the last card while it changes, sampled at points of its
// animations (paused there), as [transform, opacity] of top and bottom flap.
function sampleChange(page) {
  return page.evaluate(() => {
    const card = [...document.querySelectorAll('#clock .digit')].at(-1);
    const flaps = [card.querySelector('.flap-top'), card.querySelector('.flap-bottom')];
    const animations = card.getAnimations({ subtree: true });
    const samples = [];
    for (const time of [0, 60, 120, 180, 260, 349]) {
      for (const animation of animations) {
        animation.pause();
        animation.currentTime = time;
      }
      samples.push(flaps.map((flap) => [getComputedStyle(flap).transform, Number(getComputedStyle(flap).opacity)]));
    }
    return {
      changing: card.classList.contains('is-changing'),
      animations: animations.map((a) => [a.animationName, a.effect.getComputedTiming().endTime]),
      samples,
    };
  });
}

test('motion: flip turns the flaps, fade cross-fades without turning; system follows reduced motion', async () => {
  const cases = [
    ['system', 'no-preference', 'flip'],
    ['system', 'reduce', 'fade'],
    ['flip', 'no-preference', 'flip'],
    ['flip', 'reduce', 'flip'],
    ['fade', 'no-preference', 'fade'],
    ['fade', 'reduce', 'fade'],
  ];
  for (const [motion, reducedMotion, expected] of cases) {
    const name = `${motion} with ${reducedMotion}`;
    const { page, context } = await openPage({ storage: withSettings({ motion }) });
    // Changed while the page runs: the page follows the system at once.
    await page.emulateMedia({ reducedMotion });
    // The system's change reaches the page with its next rendering update.
    await waitFor(page, (want) => matchMedia('(prefers-reduced-motion: reduce)').matches === want, reducedMotion === 'reduce');
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => document.body.classList.contains('reduced-motion')), expected === 'fade', name);
    await page.clock.runFor(1000);
    const { changing, animations, samples } = await sampleChange(page);
    assert.equal(changing, true, name);
    if (expected === 'flip') {
      assert.deepEqual(animations.map(([animation]) => animation).sort(), ['flip-bottom', 'flip-top'], name);
      assert.ok(samples.some(([[top]]) => top.startsWith('matrix3d')), `${name}: the top flap turns`);
    } else {
      assert.deepEqual(animations.map(([animation]) => animation).sort(), ['card-fade-in', 'card-fade-out'], name);
      for (const [, end] of animations) assert.ok(end <= 200, `${name}: fade of ${end} ms`);
      for (const [[top, topOpacity], [bottom, bottomOpacity]] of samples) {
        assert.deepEqual([top, bottom], ['none', 'none'], `${name}: no turn`);
        assert.ok(topOpacity >= 0 && topOpacity <= 1 && bottomOpacity >= 0 && bottomOpacity <= 1);
      }
      // Old digit fades out over the new one while the new lower half fades in.
      assert.deepEqual([samples[0][0][1], samples[0][1][1]], [1, 0], name);
      assert.ok(samples[2][0][1] > 0 && samples[2][0][1] < 1, `${name}: halfway`);
      assert.deepEqual([samples[4][0][1], samples[4][1][1]], [0, 1], name);
    }
    // Both end at rest on the new digit.
    await page.evaluate(() => document.getAnimations().forEach((a) => a.play()));
    await page.clock.runFor(400);
    const last = await page.evaluate(() => {
      const card = [...document.querySelectorAll('#clock .digit')].at(-1);
      return [card.classList.contains('is-changing'), card.textContent];
    });
    assert.deepEqual(last, [false, '1111'], name);
    await context.close();
  }
});

test('motion: under fade the panels and the chrome fade in place, under flip they move', async () => {
  for (const [motion, moves] of [['flip', true], ['fade', false]]) {
    const { page, context } = await openPage({ storage: withSettings({ motion }) });
    const stage = () => page.$eval('.clock-stage', (el) => el.getBoundingClientRect().top);
    const stageTop = await stage();
    await page.click('#settings-button');
    // The slide-in runs on the real clock: read the panel once it has come to rest.
    const resting = moves ? 'matrix(1, 0, 0, 1, 0, 0)' : 'none';
    await waitFor(page, (value) => getComputedStyle(document.getElementById('settings-panel')).transform === value, resting);
    const panel = await page.$eval('#settings-panel', (el) => {
      const style = getComputedStyle(el);
      return { property: style.transitionProperty, transform: style.transform };
    });
    assert.equal(panel.property.includes('transform'), moves, motion);
    assert.equal(panel.transform, resting, motion);
    await page.keyboard.press('Escape');
    await waitFor(page, () => getComputedStyle(document.getElementById('settings-panel')).visibility === 'hidden');
    await page.clock.runFor(2800);
    // The idle chrome has faded: wait for the end of its transitions on the real clock.
    await waitFor(page, () => getComputedStyle(document.querySelector('.topbar')).opacity === '0');
    await page.waitForTimeout(400);
    const topbar = await page.$eval('.topbar', (el) => getComputedStyle(el).transform);
    assert.equal(topbar, moves ? 'matrix(1, 0, 0, 1, 0, -10)' : 'none', motion);
    assert.equal((await stage()) !== stageTop, moves, `${motion}: the clock glides to the centre`);
    await context.close();
  }
});

// 15 December: Berlin is UTC+1. The clock shows Tokyo; dimming follows the machine.
const berlin = (day, hours, minutes, seconds = 0) => Date.UTC(2026, 11, day, hours - 1, minutes, seconds);

test('night dimming follows the machine clock across midnight and fades at both ends', async () => {
  const { page, context } = await openPage({
    timezoneId: 'Europe/Berlin', time: berlin(15, 12, 0),
    storage: withSettings({ dimAtNight: true, timezone: 'Asia/Tokyo', theme: 'light' }),
  });
  // The clock is set a second early: a jump of the wall clock reaches the
  // page at its next refresh, within a second.
  const dimAt = async (time) => {
    await page.clock.setSystemTime(time - 1000);
    await page.clock.runFor(1000);
    return page.evaluate(() => {
      const dimmed = document.body.classList.contains('night-dim');
      const veil = getComputedStyle(document.querySelector('.app-shell'), '::after');
      return dimmed ? Number(Number(veil.opacity).toFixed(3)) : (veil.content === 'none' ? 0 : 'veil without class');
    });
  };
  const cases = [
    [berlin(15, 12, 0), 0],
    [berlin(15, 21, 59, 59), 0],
    [berlin(15, 22, 0, 30), 0.325],
    [berlin(15, 22, 1), 0.65],
    [berlin(16, 0, 0), 0.65],
    [berlin(16, 3, 0), 0.65],
    [berlin(16, 6, 59, 30), 0.325],
    [berlin(16, 7, 0), 0],
  ];
  for (const [time, expected] of cases) {
    assert.equal(await dimAt(time), expected, new Date(time).toISOString());
  }
  // The whole window darkens to the brightness (the light background 238 becomes
  // about 83 at .35); an open panel keeps its own brightness.
  const corner = async () => (await pixelAt(page, 3, 890))[0];
  const panelBackground = async () => (await pixelAt(page, 1380, 880))[0];
  await dimAt(berlin(16, 12, 0));
  // The steps above took long enough for the chrome to fade: wake it.
  await page.mouse.move(720, 450);
  const [brightCorner, brightPanel] = [await corner(), (await page.click('#settings-button'), await panelBackground())];
  await page.keyboard.press('Escape');
  await dimAt(berlin(16, 23, 0));
  await waitFor(page, () => getComputedStyle(document.getElementById('settings-panel')).visibility === 'hidden');
  const darkCorner = await corner();
  assert.ok(Math.abs(darkCorner - brightCorner * 0.35) < 6, `corner ${brightCorner} -> ${darkCorner}`);
  await page.click('#settings-button');
  await page.waitForTimeout(450);
  // The panel is 94% opaque: only its see-through part darkens.
  assert.ok(Math.abs((await panelBackground()) - brightPanel) < 12, `the panel stays as bright: ${brightPanel}`);

  // A span inside one day, a changed level, and equal times that dim nothing.
  await setTime(page, '#dim-from', '13:00');
  await setTime(page, '#dim-to', '15:00');
  await operate(page, '#dim-level', '50');
  assert.equal(await dimAt(berlin(17, 12, 59)), 0);
  assert.equal(await dimAt(berlin(17, 14, 0)), 0.5);
  assert.equal(await dimAt(berlin(17, 23, 0)), 0);
  await setTime(page, '#dim-to', '13:00');
  assert.equal(await dimAt(berlin(17, 13, 30)), 0);
  // Switched off inside the span: the veil goes at once.
  await setTime(page, '#dim-to', '15:00');
  assert.equal(await dimAt(berlin(17, 14, 0)), 0.5);
  await operate(page, '#dim-toggle');
  assert.equal(await dimAt(berlin(17, 14, 0)), 0);
  await context.close();
});

test('the night span follows the wall clock on the days the clocks change, without a jump of the veil', async () => {
  // Berlin: the clocks go forward at 01:00 UTC on 29 March 2026 (02:00 to 03:00)
  // and back at 01:00 UTC on 25 October 2026 (03:00 to 02:00).
  const march = (hours, minutes, seconds = 0) => Date.UTC(2026, 2, 29, hours, minutes, seconds);
  const october = (hours, minutes, seconds = 0) => Date.UTC(2026, 9, 25, hours, minutes, seconds);
  const cases = [
    ['back inside the span', '22:00', '07:00',
      [[october(0, 59, 30), 0.65], [october(1, 0), 0.65], [october(1, 0, 30), 0.65], [october(2, 0), 0.65]]],
    ['back to before the first time', '02:30', '07:00',
      [[october(0, 30, 30), 0.325], [october(0, 59), 0.65], [october(1, 0), 0.65], [october(1, 15), 0.65],
        [october(1, 30, 30), 0.65], [october(5, 59, 30), 0.325], [october(6, 0), 0]]],
    ['back to before the last time, after the span', '22:00', '02:30',
      [[october(0, 29, 30), 0.325], [october(0, 30), 0], [october(1, 0, 30), 0], [october(1, 30, 30), 0]]],
    ['forward over the first time', '02:30', '07:00',
      [[march(0, 59, 30), 0], [march(1, 0, 30), 0.325], [march(1, 1), 0.65]]],
    ['forward over the last time', '22:00', '02:30',
      [[march(0, 58, 30), 0.65], [march(0, 59, 30), 0.325], [march(1, 0), 0], [march(1, 30), 0]]],
    ['forward inside the span', '22:00', '07:00',
      [[march(0, 59, 30), 0.65], [march(1, 0, 30), 0.65], [march(4, 59, 30), 0.325]]],
  ];
  const { page, context } = await openPage({
    timezoneId: 'Europe/Berlin', time: march(0, 0), storage: withSettings({ dimAtNight: true, format: '24' }),
  });
  const veilAt = async (time) => {
    await page.clock.setSystemTime(time - 1000);
    await page.clock.runFor(1000);
    return page.evaluate(() => (document.body.classList.contains('night-dim')
      ? Number(Number(getComputedStyle(document.querySelector('.app-shell'), '::after').opacity).toFixed(3)) : 0));
  };
  for (const [name, from, to, samples] of cases) {
    await setTime(page, '#dim-from', from);
    await setTime(page, '#dim-to', to);
    const seen = [];
    for (const [time] of samples) seen.push([new Date(time).toISOString().slice(11, 19), await veilAt(time)]);
    assert.deepEqual(seen, samples.map(([time, veil]) => [new Date(time).toISOString().slice(11, 19), veil]), name);
  }
  await context.close();
});

test('burn-in drift: one step of at most 2 px a minute inside 8 px each way; the top bar stays', async () => {
  // 24-hour time keeps the row's width constant: no AM turning into a wider PM.
  const { page, context } = await openPage({ storage: withSettings({ format: '24' }) });
  const rects = () => page.evaluate(() => {
    const rect = (selector) => {
      const box = document.querySelector(selector).getBoundingClientRect();
      return [box.left, box.top];
    };
    return { row: rect('.digital-clock-row'), topbar: rect('.topbar') };
  });
  // The chrome in its idle layout throughout, so only the drift moves things.
  const settleIdle = async () => {
    await page.evaluate(() => document.body.classList.add('ui-idle'));
    await page.waitForTimeout(500);
  };
  await settleIdle();
  const base = await rects();
  await operate(page, '#pixel-shift-toggle');
  await settleIdle();

  const positions = [];
  for (let minute = 0; minute < 180; minute += 1) {
    if (minute > 0) {
      await page.clock.fastForward(30_000);
      const now = await rects();
      assert.deepEqual(now.topbar, base.topbar);
      assert.deepEqual([now.row[0] - base.row[0], now.row[1] - base.row[1]], positions.at(-1), `no step within minute ${minute}`);
      await page.clock.fastForward(30_000);
    }
    const moved = await rects();
    positions.push([moved.row[0] - base.row[0], moved.row[1] - base.row[1]]);
  }
  const distinct = new Set(positions.map((p) => p.join(',')));
  for (const [index, [x, y]] of positions.entries()) {
    assert.ok(Math.abs(x) <= 8 && Math.abs(y) <= 8, `inside the box: ${x},${y}`);
    if (index > 0) {
      const [px, py] = positions[index - 1];
      assert.ok(Math.hypot(x - px, y - py) <= 2, `step ${index}: ${px},${py} -> ${x},${y}`);
      assert.ok(x !== px || y !== py, `a step every minute (${index})`);
    }
  }
  // Three hours visit every point of the 2 px grid in the box.
  assert.equal(distinct.size, 81);
  // Off again: back in place.
  await operate(page, '#pixel-shift-toggle');
  await settleIdle();
  assert.deepEqual((await rects()).row, base.row);
  await context.close();
});
