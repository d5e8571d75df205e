import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, waitFor } from './harness.mjs';

// Contrast measured on the rendered page: for every text on screen, its colour
// against the pixels actually drawn behind its glyphs. axe-core cannot do this
// over the page's gradient and picture backgrounds (it reports "incomplete").

const openPage = useBrowser();

const KEY = 'tockwell-settings';
const withSettings = (record) => ({ [KEY]: JSON.stringify(record) });
const FOUR_ZONES = ['America/Los_Angeles', 'Asia/Tokyo', 'Africa/Johannesburg', 'Australia/Sydney'];

// A bright, busy picture: pale sky, light clouds and a few mid tones, the
// hardest kind of picture for light text.
const PICTURE = 'data:image/svg+xml,' + [
  "<svg xmlns='http://www.w3.org/2000/svg' width='1600' height='1000'>",
  "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>",
  "<stop offset='0' stop-color='%23fffaf0'/><stop offset='.45' stop-color='%23a9cdf0'/>",
  "<stop offset='.7' stop-color='%23f3ead2'/><stop offset='1' stop-color='%23ffffff'/></linearGradient></defs>",
  "<rect width='1600' height='1000' fill='url(%23g)'/>",
  "<g fill='%23ffffff'><circle cx='800' cy='470' r='190'/><circle cx='420' cy='640' r='150'/>",
  "<circle cx='1180' cy='300' r='170'/><circle cx='760' cy='80' r='120'/></g>",
  "<g fill='%23c58f4a'><rect x='0' y='760' width='1600' height='40'/><circle cx='1500' cy='60' r='50'/></g>",
  '</svg>',
].join('');

// Every text on screen as the page shows it: where its glyphs are, its
// colour with the opacity of everything it is drawn in, and the ratio it
// needs. Disabled controls and the clock's separators (decoration) need none;
// in the custom theme neither do the digits, drawn in the user's own colours.
function collectTexts(scope) {
  // "rgb(r, g, b)", "rgba(r, g, b, a)", or "color(srgb r g b / a)" from color-mix().
  const parse = (color) => {
    const [r, g, b, a = 1] = color.match(/[\d.]+/g).map(Number);
    return color.startsWith('color(srgb') ? [r * 255, g * 255, b * 255, a] : [r, g, b, a];
  };
  const opacityOf = (element) => {
    let opacity = 1;
    for (let node = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    return opacity;
  };
  const customTheme = document.body.dataset.theme === 'custom';
  const exempt = (element) => element.closest(':disabled, .is-disabled, .clock-separator')
    || (customTheme && element.closest('.clock, .meridiem'));
  const texts = [];
  const add = (element, rects, text) => {
    const style = getComputedStyle(element);
    if (style.visibility !== 'visible' || exempt(element)) return;
    // Only what is in view: inside the window and inside the panel body it scrolls in.
    const view = element.closest('.settings-content')?.getBoundingClientRect()
      ?? { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const boxes = [...rects].filter((box) => box.width > 1 && box.height > 1 && box.left >= view.left
      && box.top >= view.top && box.right <= view.right && box.bottom <= view.bottom);
    if (boxes.length === 0) return;
    // Covered by something else (the scrim, a panel): not shown.
    const box = boxes[0];
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (!top || !(element.contains(top) || top.contains(element))) return;
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const [r, g, b, a] = parse(style.color);
    texts.push({
      name: `${element.id ? `#${element.id}` : `${element.tagName.toLowerCase()}.${[...element.classList].join('.')}`} "${text.trim().slice(0, 28)}"`,
      boxes: boxes.map(({ left, top, width, height }) => ({ left, top, width, height })),
      color: [r, g, b, a * opacityOf(element)],
      required: large ? 3 : 4.5,
    });
  };
  const walker = document.createTreeWalker(document.querySelector(scope), NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.textContent.trim() || element.closest('select, .flap, .digit-bottom')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    add(element, range.getClientRects(), node.textContent);
  }
  // The chosen option of a list is drawn by the list itself.
  for (const select of document.querySelectorAll(`${scope} select`)) {
    add(select, [select.getBoundingClientRect()], select.selectedOptions[0]?.text ?? '');
  }
  window.__texts = texts;
  return texts.length;
}

// Compares the page with and without its text colours: where the pixels
// differ are the glyphs; the picture without the text is what lies behind
// them. The ratio of a text is the low tenth of the ratios at its glyphs.
async function measureTexts({ shown, hidden, origin }) {
  const decode = async (base64) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    return context.getImageData(0, 0, bitmap.width, bitmap.height);
  };
  const [withText, withoutText] = await Promise.all([decode(shown), decode(hidden)]);
  const linear = (channel) => {
    const c = channel / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ([r, g, b]) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  const ratio = (x, y) => {
    const [light, dark] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (light + 0.05) / (dark + 0.05);
  };
  return window.__texts.map(({ name, boxes, color, required }) => {
    const pixels = [];
    let strongest = 0;
    for (const box of boxes) {
      for (let y = Math.floor(box.top); y < Math.ceil(box.top + box.height); y += 1) {
        for (let x = Math.floor(box.left); x < Math.ceil(box.left + box.width); x += 1) {
          const at = ((y - origin.y) * withText.width + (x - origin.x)) * 4;
          const before = [...withoutText.data.subarray(at, at + 3)];
          const diff = Math.max(...[0, 1, 2].map((c) => Math.abs(withText.data[at + c] - before[c])));
          strongest = Math.max(strongest, diff);
          pixels.push([diff, before]);
        }
      }
    }
    // Text as faint as its background leaves no glyphs: measure the whole box then.
    const glyphs = strongest >= 8 ? pixels.filter(([diff]) => diff >= strongest / 2) : pixels;
    const [r, g, b, a] = color;
    const ratios = glyphs.map(([, behind]) => ratio(
      [r * a + behind[0] * (1 - a), g * a + behind[1] * (1 - a), b * a + behind[2] * (1 - a)], behind)).sort((p, q) => p - q);
    return { name, ratio: Number(ratios[Math.floor(ratios.length / 10)].toFixed(2)), required };
  });
}

const HIDE_TEXT = `*, *::before, *::after {
  color: transparent !important; -webkit-text-fill-color: transparent !important; transition: none !important; }`;

// The ratio of every text on screen now, within `scope`.
async function contrastOf(page, scope) {
  await waitFor(page, () => document.getAnimations().every((animation) => animation.playState !== 'running'));
  await page.evaluate(collectTexts, scope);
  // Only the scope's part of the window is taken; the boxes are in the window's coordinates.
  const clip = await page.$eval(scope, (element) => {
    const { left, top, right, bottom } = element.getBoundingClientRect();
    const x = Math.max(0, Math.floor(left));
    const y = Math.max(0, Math.floor(top));
    return { x, y, width: Math.min(window.innerWidth, Math.ceil(right)) - x, height: Math.min(window.innerHeight, Math.ceil(bottom)) - y };
  });
  const shown = (await page.screenshot({ clip })).toString('base64');
  const style = await page.addStyleTag({ content: HIDE_TEXT });
  const hidden = (await page.screenshot({ clip })).toString('base64');
  await style.evaluate((element) => element.remove());
  return page.evaluate(measureTexts, { shown, hidden, origin: { x: clip.x, y: clip.y } });
}

// Each theme with the panels it changes: the custom theme's panels look the
// same over a plain background or a pale one, and only a picture shows through.
const THEMES = [
  ['dark', {}, ['settings', 'about']],
  ['light', { theme: 'light' }, ['settings', 'about']],
  ['custom', { theme: 'custom' }, ['settings', 'about']],
  ['custom, pale colour', { theme: 'custom', customBackgroundColor: '#e8e4d8', customClockColor: '#2b2b2b' }, []],
  ['custom with a picture', { theme: 'custom', customBackgroundImage: PICTURE, customBackgroundImageName: 'sky.svg' },
    ['settings']],
];
const PANELS = { settings: ['#settings-panel', '#settings-button'], about: ['#about-panel', '#about-button'] };

test('every text meets its contrast against the pixels behind it, in every theme, picture or not', async (t) => {
  const failures = [];
  const report = [];
  for (const [theme, record, panels] of THEMES) {
    // 22:30 UTC: Tokyo and Sydney are a day ahead, so the day marks show.
    const { page, context } = await openPage({
      time: Date.UTC(2026, 8, 23, 22, 30),
      storage: withSettings({ ...record, worldZones: FOUR_ZONES }),
    });
    const views = [['clock', '.app-shell', null], ...panels.map((panel) => [panel, ...PANELS[panel]])];
    for (const [view, scope, opener] of views) {
      if (opener) {
        await page.click(opener);
        await waitFor(page, (id) => document.getElementById(id).classList.contains('is-open'), scope.slice(1));
      }
      const content = opener === '#settings-button' ? '#settings-panel .settings-content' : null;
      // The panel's body scrolls: measure it a window's height at a time.
      const steps = content ? await page.$eval(content, (el) => Math.ceil((el.scrollHeight - 40) / (el.clientHeight - 40))) : 1;
      for (let step = 0; step < steps; step += 1) {
        if (content) await page.$eval(content, (el, n) => { el.scrollTop = n * (el.clientHeight - 40); }, step);
        for (const { name, ratio, required } of await contrastOf(page, scope)) {
          const line = `${theme} / ${view}: ${name} ${ratio}`;
          if (view === 'clock' || /background-image-name/.test(name)) report.push(line);
          if (ratio < required) failures.push(`${line} < ${required}`);
        }
      }
      if (opener) await page.keyboard.press('Escape');
    }
    await context.close();
  }
  for (const line of report) t.diagnostic(line);
  assert.deepEqual(failures, []);
});
