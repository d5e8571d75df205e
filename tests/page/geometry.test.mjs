import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, waitFor, DEFAULT_TIME } from './harness.mjs';

const openPage = useBrowser();

const KEY = 'tockwell-settings';
const withSettings = (record) => ({ [KEY]: JSON.stringify(record) });
const FOUR_ZONES = ['America/Los_Angeles', 'America/Sao_Paulo', 'Africa/Johannesburg', 'Australia/Sydney'];

// Fades the chrome and waits until every transition has ended.
async function settleIdle(page) {
  await page.evaluate(() => document.dispatchEvent(new Event('mouseleave')));
  await waitFor(page, () => document.body.classList.contains('ui-idle')
    && document.getAnimations().every((animation) => animation.playState !== 'running'));
}

// The box of what stays visible when idle: the cards and the meridiem, and the
// date and world row when they are kept.
const visibleBlock = (page) => page.evaluate(() => {
  const boxes = [...document.querySelectorAll('#clock .digit'), document.getElementById('meridiem')]
    .map((element) => element.getBoundingClientRect()).filter((box) => box.width > 0);
  if (document.body.classList.contains('keep-date-visible')) {
    for (const id of ['date', 'world-times']) {
      const box = document.getElementById(id).getBoundingClientRect();
      if (box.height > 0) boxes.push(box);
    }
  }
  const top = Math.min(...boxes.map((box) => box.top));
  const bottom = Math.max(...boxes.map((box) => box.bottom));
  // Across, the clock row alone: cards and meridiem.
  const row = [...document.querySelectorAll('#clock .digit'), document.getElementById('meridiem')]
    .map((element) => element.getBoundingClientRect()).filter((box) => box.width > 0);
  return {
    dy: (top + bottom) / 2 - window.innerHeight / 2,
    dx: (Math.min(...row.map((box) => box.left)) + Math.max(...row.map((box) => box.right))) / 2 - window.innerWidth / 2,
  };
});

test('idle, the visible block stands in the middle of the window within 2 px', async (t) => {
  const variants = [
    ['defaults', {}],
    ['no date', { showDate: false }],
    ['no seconds', { showSeconds: false }],
    ['four zones, date 26, size 125', { worldZones: FOUR_ZONES, dateSize: 26, clockSize: 125 }],
    ['four zones, no date, 24 h', { worldZones: FOUR_ZONES, showDate: false, format: '24' }],
    ['date and zones kept', { worldZones: FOUR_ZONES, keepDateVisible: true, showSeconds: false }],
  ];
  const offsets = [];
  for (const viewport of [{ width: 1440, height: 900 }, { width: 760, height: 520 }]) {
    for (const [name, record] of variants) {
      const { page, context } = await openPage({ viewport, storage: withSettings(record) });
      await settleIdle(page);
      const { dx, dy } = await visibleBlock(page);
      offsets.push(`${viewport.width}x${viewport.height} ${name}: ${dx.toFixed(1)}, ${dy.toFixed(1)}`);
      // Back from idle the chrome has its room again: the clock glides back below the eyebrow.
      await page.mouse.move(300, 300);
      await waitFor(page, () => document.getAnimations().every((animation) => animation.playState !== 'running'));
      const shown = await page.evaluate(() => [document.querySelector('.eyebrow').getBoundingClientRect().bottom,
        Math.min(...[...document.querySelectorAll('#clock .digit')].map((card) => card.getBoundingClientRect().top))]);
      assert.ok(shown[0] <= shown[1], `${viewport.width} ${name}: eyebrow above the clock once shown`);
      await context.close();
    }
  }
  t.diagnostic(offsets.join('; '));
  for (const line of offsets) {
    const [dx, dy] = line.split(': ')[1].split(', ').map(Number);
    assert.ok(Math.abs(dx) <= 2 && Math.abs(dy) <= 2, offsets.join('\n'));
  }
});

test('at 760 x 520 the cards and their shadows stay inside the window at every size and format, the drift at its extremes', async () => {
  // The drift walks a 160-minute loop from (-8, -8); eight minutes on it reaches (8, -8).
  const loopStart = Math.floor(DEFAULT_TIME / 60_000 / 160) * 160 * 60_000;
  const cases = [
    { clockSize: 125, format: '12', clockFont: 'default' },
    { clockSize: 125, format: '12', clockFont: 'monospace', leadingZero: false },
    { clockSize: 125, format: '24', clockFont: 'cursive' },
    { clockSize: 100, format: '12', clockFont: 'default' },
    { clockSize: 75, format: '24', clockFont: 'default', showSeconds: false },
  ];
  for (const record of cases) {
    const name = JSON.stringify(record);
    const { page, context } = await openPage({
      time: loopStart, viewport: { width: 760, height: 520 }, storage: withSettings({ ...record, pixelShift: true }),
    });
    for (const [shift, idle] of [['-8px', false], ['-8px', true], ['8px', true], ['8px', false]]) {
      if (shift === '8px' && idle) await page.clock.fastForward(8 * 60_000);
      if (idle) await settleIdle(page);
      else {
        await page.mouse.move(300, 300);
        await waitFor(page, () => document.getAnimations().every((animation) => animation.playState !== 'running'));
      }
      const reach = await page.evaluate(() => {
        const cards = [...document.querySelectorAll('#clock .digit')].map((card) => card.getBoundingClientRect())
          .filter((box) => box.width > 0);
        // "0 20px 45px": the shadow reaches 45 px past the card, 20 px lower;
        // drawn as a picture, as far as the border image reaches out.
        const style = getComputedStyle(document.querySelector('#clock .digit'));
        let y;
        let blur;
        if (style.boxShadow !== 'none') {
          [y, blur] = style.boxShadow.match(/(-?[\d.]+)px (-?[\d.]+)px (-?[\d.]+)px/).slice(2).map(Number);
        } else {
          const [above, beside, below] = style.borderImageOutset.split(' ').map(parseFloat);
          blur = beside;
          y = (below - above) / 2;
        }
        return {
          left: Math.min(...cards.map((box) => box.left)) - blur,
          right: window.innerWidth - Math.max(...cards.map((box) => box.right)) - blur,
          top: Math.min(...cards.map((box) => box.top)) + y - blur,
          bottom: window.innerHeight - Math.max(...cards.map((box) => box.bottom)) - y - blur,
          shift: getComputedStyle(document.body).getPropertyValue('--shift-x'),
        };
      });
      const state = `${name} drift ${shift} ${idle ? 'idle' : 'shown'}: ${JSON.stringify(reach)}`;
      assert.equal(reach.shift, shift, state);
      assert.ok(reach.left >= 4 && reach.right >= 4, state);
      if (idle) assert.ok(reach.top >= 4 && reach.bottom >= 4, state);
    }
    await context.close();
  }
});
