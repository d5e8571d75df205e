import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { useBrowser, waitFor } from './harness.mjs';

// What the clock looks like, held against pictures of it: at rest in each
// theme, over a picture, under night dimming, and mid-flip at fixed moments of
// the turn. Work on how the page draws (cheaper shadows, layers, transforms)
// must leave these pictures alone but for antialiasing.
//
// The pictures in fixtures/look/ were taken of the page as it stood before
// such work. To take them anew after a deliberate change of the look:
//   TOCKWELL_UPDATE_LOOK=1 node --test tests/page/look.test.mjs

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'look');
const UPDATE = process.env.TOCKWELL_UPDATE_LOOK === '1';
const openPage = useBrowser();

const KEY = 'tockwell-settings';
const VIEWPORT = { width: 1280, height: 720 };
// 10:00:59 UTC: the next second turns three cards (10:00:59 -> 10:01:00).
const TIME = Date.UTC(2026, 8, 6, 10, 0, 59);

// A picture with soft and sharp detail, so a layer drawn over it in the wrong
// place shows.
const PICTURE = 'data:image/svg+xml,' + [
  "<svg xmlns='http://www.w3.org/2000/svg' width='1600' height='1000'>",
  "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>",
  "<stop offset='0' stop-color='%23203a5c'/><stop offset='.5' stop-color='%23a9cdf0'/>",
  "<stop offset='1' stop-color='%23f3ead2'/></linearGradient></defs>",
  "<rect width='1600' height='1000' fill='url(%23g)'/>",
  "<g fill='%23c58f4a'><rect x='0' y='760' width='1600' height='40'/><circle cx='1300' cy='160' r='90'/></g>",
  '</svg>',
].join('');

const LOOKS = [
  ['dark', {}],
  ['light', { theme: 'light' }],
  ['custom', { theme: 'custom', customClockColor: '#3a1d4f', customNumbersColor: '#ffe9b0', customBackgroundColor: '#14202b' }],
  ['picture', { theme: 'custom', customBackgroundImage: PICTURE, customBackgroundImageName: 'sky.svg' }],
  ['night', { dimAtNight: true, dimFrom: '09:00', dimTo: '11:00', dimLevel: 0.5 }],
];

// Moments of the turn, in ms after it starts: the top flap half down, the top
// flap nearly flat, the bottom flap on its way, the bottom flap landing.
const MOMENTS = [90, 165, 260, 330];

async function open(record) {
  const opened = await openPage({ time: TIME, viewport: VIEWPORT, storage: { [KEY]: JSON.stringify(record) } });
  const { page } = opened;
  await waitFor(page, () => document.querySelectorAll('#clock .digit').length === 6
    && [...document.images].every((image) => image.complete));
  // The cards' shadow picture is drawn after the first frame: a frame and a
  // timer of the fake clock, then its encoding and decoding.
  await page.clock.runFor(50);
  await waitFor(page, () => document.querySelector('#clock.has-shadow-picture') !== null);
  // Fonts in place and the settings' transitions (the picture sliding in
  // over the default background) over before any picture is taken: they run
  // on the real clock, not the page's fake one.
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() => {
    for (const animation of document.getAnimations()) if (animation instanceof CSSTransition) animation.finish();
  });
  return opened;
}

// The frame `ms` into a turn: the turn starts on the fake clock's next second,
// then every running animation is stopped at that moment of its timeline.
async function midFlip(page, ms) {
  await page.clock.runFor(1000);
  await waitFor(page, () => document.querySelectorAll('.digit.is-changing').length > 0);
  await page.evaluate((at) => {
    for (const animation of document.getAnimations()) {
      if (!(animation instanceof CSSAnimation) || !animation.animationName.startsWith('flip-')) continue;
      animation.pause();
      animation.currentTime = at;
    }
  }, ms);
}

// Differences between two PNGs, measured by the browser's own decoder: how
// many pixels differ by more than `loose` in any channel, the largest
// difference, and the mean difference over all channels.
async function compare(page, actual, expected, loose) {
  return page.evaluate(async ([a, b, loose]) => {
    const pixels = async (base64) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return context.getImageData(0, 0, bitmap.width, bitmap.height);
    };
    const [x, y] = [await pixels(a), await pixels(b)];
    if (x.width !== y.width || x.height !== y.height) return { size: `${x.width}x${x.height} vs ${y.width}x${y.height}` };
    let off = 0;
    let largest = 0;
    let sum = 0;
    for (let i = 0; i < x.data.length; i += 4) {
      let pixel = 0;
      for (let c = 0; c < 3; c += 1) {
        const d = Math.abs(x.data[i + c] - y.data[i + c]);
        sum += d;
        pixel = Math.max(pixel, d);
      }
      if (pixel > loose) off += 1;
      largest = Math.max(largest, pixel);
    }
    return { off, share: off / (x.width * x.height), largest, mean: sum / (x.width * x.height * 3) };
  }, [actual.toString('base64'), expected.toString('base64'), loose]);
}

// Antialiasing moves edges by a fraction of a pixel: a thin seam of pixels
// along glyphs and corners changes, nothing else. More than this share of
// pixels off by more than 24 levels, or a mean difference over half a
// level, is a different picture.
const LOOSE = 24;
const MAX_SHARE = 0.002;
const MAX_MEAN = 0.5;

async function check(page, name, shot, failures, t) {
  const file = join(FIXTURES, `${name}.png`);
  if (UPDATE) {
    await mkdir(FIXTURES, { recursive: true });
    await writeFile(file, shot);
    return;
  }
  const result = await compare(page, shot, await readFile(file), LOOSE);
  t.diagnostic(`${name}: ${result.off} pixels off by more than ${LOOSE}, largest ${result.largest}, mean ${result.mean?.toFixed(3)}`);
  if (result.size || result.share > MAX_SHARE || result.mean > MAX_MEAN) {
    const where = join(FIXTURES, '..', '..', '..', '..', 'build', 'look');
    await mkdir(where, { recursive: true });
    await writeFile(join(where, `${name}.png`), shot);
    failures.push(`${name}: ${JSON.stringify(result)} (this run's picture: build/look/${name}.png)`);
  }
}

test('the clock at rest looks as it did, in every theme, over a picture and dimmed at night', async (t) => {
  const failures = [];
  for (const [name, record] of LOOKS) {
    const { page, context } = await open(record);
    await check(page, `rest-${name}`, await page.screenshot(), failures, t);
    await context.close();
  }
  assert.deepEqual(failures, []);
});

test('a turning card looks as it did at fixed moments of its turn', async (t) => {
  const failures = [];
  for (const [name, record] of [LOOKS[0], LOOKS[1], LOOKS[3]]) {
    for (const ms of MOMENTS) {
      const { page, context } = await open(record);
      await midFlip(page, ms);
      const clip = await page.$eval('#clock', (clock) => {
        const box = clock.getBoundingClientRect();
        // The cards' shadows reach below and beside them.
        return { x: Math.max(0, box.x - 60), y: Math.max(0, box.y - 40), width: box.width + 120, height: box.height + 110 };
      });
      await check(page, `flip-${name}-${ms}`, await page.screenshot({ clip }), failures, t);
      await context.close();
    }
  }
  assert.deepEqual(failures, []);
});

// The top bar's and the about panel's images are shown from copies of the
// application picture drawn at their own size in device pixels: each copy
// must look like the picture itself shown there, at scale 1 and 2.
test('the application picture drawn at the size it is shown looks like the picture itself', async (t) => {
  const failures = [];
  for (const scale of [1, 2]) {
    const { page, context } = await openPage({ time: TIME, viewport: VIEWPORT, deviceScaleFactor: scale });
    await page.clock.runFor(50);
    await waitFor(page, () => [...document.querySelectorAll('img.brand-icon, img.about-logo')]
      .every((image) => image.src.startsWith('blob:')));
    assert.deepEqual(await page.$$eval('img.brand-icon, img.about-logo', (images) => images.map((image) => image.naturalWidth)),
      [27 * scale, 76 * scale]);
    await page.click('#about-button');
    // Finished or cancelled (a fade that the click turned back rejects its promise).
    await page.evaluate(() => Promise.allSettled(document.getAnimations().map((animation) => animation.finished)));
    for (const selector of ['img.brand-icon', 'img.about-logo']) {
      const clip = await page.$eval(selector, (image) => {
        const { x, y, width, height } = image.getBoundingClientRect();
        return { x, y, width, height };
      });
      const copy = await page.screenshot({ clip });
      await page.$eval(selector, (image) => {
        image.src = 'assets/tkw-icon.png';
        return image.decode();
      });
      const result = await compare(page, copy, await page.screenshot({ clip }), LOOSE);
      t.diagnostic(`${selector} at scale ${scale}: ${JSON.stringify(result)}`);
      if (result.size || result.share > 0.02 || result.mean > 1) failures.push(`${selector} at scale ${scale}: ${JSON.stringify(result)}`);
    }
    await context.close();
  }
  assert.deepEqual(failures, []);
});
