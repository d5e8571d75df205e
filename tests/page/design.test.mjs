import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, waitFor } from './harness.mjs';

const openPage = useBrowser();

const KEY = 'tockwell-settings';

const look = (page) => page.evaluate(() => {
  const style = (selector) => getComputedStyle(document.querySelector(selector));
  return {
    bg: getComputedStyle(document.body).backgroundColor,
    card: style('.digit').backgroundColor,
    cardText: style('.digit').color,
    panelAccent: style('.save-check').color,
    liveDot: style('.live-dot').backgroundColor,
    scheme: getComputedStyle(document.body).colorScheme,
    shellBackground: style('.app-shell').backgroundImage,
    glyphFont: style('.digit-half').fontFamily,
    separatorFont: style('.clock-separator').fontFamily,
    meridiemFont: style('.meridiem').fontFamily,
    brandFont: style('.brand').fontFamily,
  };
});

test('themes switch the colour tokens; the custom colours apply only to the custom theme', async () => {
  const { page, context } = await openPage({
    storage: { [KEY]: JSON.stringify({ customClockColor: '#aa0000', customNumbersColor: '#00bb00', customBackgroundColor: '#0000cc' }) },
  });
  const dark = await look(page);
  assert.deepEqual([dark.bg, dark.card, dark.cardText, dark.panelAccent, dark.liveDot, dark.scheme],
    ['rgb(8, 9, 9)', 'rgb(29, 33, 31)', 'rgb(243, 244, 238)', 'rgb(255, 255, 255)', 'rgb(255, 255, 255)', 'dark']);
  assert.match(dark.shellBackground, /^radial-gradient/);

  await operate(page, '[data-theme-choice="light"]');
  const light = await look(page);
  assert.deepEqual([light.bg, light.card, light.cardText, light.panelAccent, light.liveDot, light.scheme],
    ['rgb(238, 240, 236)', 'rgb(220, 226, 218)', 'rgb(21, 25, 20)', 'rgb(0, 0, 0)', 'rgb(0, 0, 0)', 'light']);

  await operate(page, '[data-theme-choice="custom"]');
  const custom = await look(page);
  assert.deepEqual([custom.bg, custom.card, custom.cardText, custom.panelAccent, custom.liveDot, custom.scheme],
    ['rgb(0, 0, 204)', 'rgb(170, 0, 0)', 'rgb(0, 187, 0)', 'rgb(106, 163, 255)', 'rgb(106, 163, 255)', 'dark']);
  assert.match(custom.shellBackground, /^radial-gradient/);

  // A colour input moves the clock at once.
  await operate(page, '#clock-color', '#102030');
  assert.equal((await look(page)).card, 'rgb(16, 32, 48)');
  await context.close();
});

test('the clock font reaches glyphs, separators and meridiem, never the rest of the page', async () => {
  const { page, context } = await openPage();
  for (const [choice, family] of [['monospace', /^Consolas, "Courier New", "DejaVu Sans Mono", monospace$/], ['cursive', /^"Segoe Script", "Brush Script MT", "Dancing Script", cursive$/], ['default', /^Inter, ui-sans-serif/]]) {
    await operate(page, `[data-font-choice="${choice}"]`);
    const fonts = await look(page);
    for (const key of ['glyphFont', 'separatorFont', 'meridiemFont']) assert.match(fonts[key], family, `${choice} ${key}`);
    assert.match(fonts.brandFont, /^Inter, ui-sans-serif/);
  }
  await context.close();
});

// What the font stacks name is only half of it: on a Linux desktop without
// the Windows faces each choice must still land on a face of its own.
test('each clock font draws the digits with a face of its own on this system', async () => {
  const { page, context } = await openPage();
  // The buttons' labels are drawn only while their panel is open.
  await page.click('#settings-button');
  await waitFor(page, () => document.getElementById('settings-panel').classList.contains('is-open'));
  const cdp = await context.newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const facesOf = async (selector) => {
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((font) => font.familyName).sort().join(', ');
  };
  // Family names carry the weight: "Inter Semi Bold" for the 600 digits.
  const expected = { default: /^Inter\b/, monospace: /^(?!Inter|Dancing)/, cursive: /^Dancing Script\b/ };
  const used = {};
  for (const [choice, face] of Object.entries(expected)) {
    await operate(page, `[data-font-choice="${choice}"]`);
    used[choice] = await facesOf('.digit .digit-top span');
    assert.match(used[choice], face, `${choice} digits`);
    assert.match(await facesOf(`[data-font-choice="${choice}"]`), face, `${choice} button label`);
  }
  assert.equal(new Set(Object.values(used)).size, 3, JSON.stringify(used));
  assert.match(await facesOf('.brand span'), /^Inter\b/);
  await context.close();
});

test('the custom picture shows only in the custom theme, under the veil', async () => {
  const { page, context } = await openPage({
    storage: { [KEY]: JSON.stringify({ theme: 'custom', customBackgroundImage: 'asset://localhost/%2Fdata%2Fpic.png' }) },
  });
  const shell = () => page.$eval('.app-shell', (el) => {
    const s = getComputedStyle(el);
    return { image: s.backgroundImage, size: s.backgroundSize, repeat: s.backgroundRepeat, color: s.backgroundColor };
  });
  const expected = {
    image: 'linear-gradient(rgba(0, 0, 0, 0.16), rgba(0, 0, 0, 0.16)), url("asset://localhost/%2Fdata%2Fpic.png")',
    size: 'cover, cover', repeat: 'no-repeat, no-repeat', color: 'rgb(11, 16, 32)',
  };
  // The frame's background colour eases over .35 s of real time when a first
  // paint came before the script.
  await waitFor(page, () => getComputedStyle(document.querySelector('.app-shell')).backgroundColor === 'rgb(11, 16, 32)');
  assert.deepEqual(await shell(), expected);
  await operate(page, '[data-theme-choice="dark"]');
  assert.match((await shell()).image, /^radial-gradient/);
  await context.close();
});

const metrics = (page) => page.evaluate(() => {
  const box = (selector) => document.querySelector(selector).getBoundingClientRect();
  return {
    buttonLabel: getComputedStyle(document.querySelector('#settings-button span')).display,
    topbar: box('.topbar').height,
    stageTop: box('.clock-stage').top,
    cardWidth: box('.digit').width,
    cardHeight: box('.digit').height,
    glyph: getComputedStyle(document.querySelector('.digit-half')).fontSize,
    clockGap: getComputedStyle(document.getElementById('clock')).columnGap,
  };
});

test('narrow windows: icon-only buttons at 940 px, smaller bar and cards at 700 px', async () => {
  const cases = [
    // width, meridiem shown, expected
    [1440, true, { buttonLabel: 'block', topbar: 78, stageTop: 78, cardWidth: 144, cardHeight: 201.6, glyph: '144px', clockGap: '14.4px' }],
    [1440, false, { buttonLabel: 'block', topbar: 78, stageTop: 78, cardWidth: 158.4, cardHeight: 216, glyph: '144px', clockGap: '14.4px' }],
    [941, true, { buttonLabel: 'block', topbar: 78, stageTop: 78, cardWidth: 94.1, cardHeight: 131.7, glyph: '94.1px', clockGap: '9.41px' }],
    [940, true, { buttonLabel: 'none', topbar: 78, stageTop: 78, cardWidth: 94, cardHeight: 131.6, glyph: '94px', clockGap: '9.4px' }],
    [700, true, { buttonLabel: 'none', topbar: 68, stageTop: 68, cardWidth: 84, cardHeight: 123, glyph: '86px', clockGap: '5px' }],
    [700, false, { buttonLabel: 'none', topbar: 68, stageTop: 68, cardWidth: 92, cardHeight: 135, glyph: '86px', clockGap: '5px' }],
    [400, false, { buttonLabel: 'none', topbar: 68, stageTop: 68, cardWidth: 56, cardHeight: 84, glyph: '56px', clockGap: '5px' }],
  ];
  for (const [width, meridiem, expected] of cases) {
    const { page, context } = await openPage({
      viewport: { width, height: 800 },
      storage: { [KEY]: JSON.stringify({ format: meridiem ? '12' : '24' }) },
    });
    const got = await metrics(page);
    for (const key of ['cardWidth', 'cardHeight']) got[key] = Math.round(got[key] * 10) / 10;
    got.clockGap = `${Math.round(parseFloat(got.clockGap) * 100) / 100}px`;
    assert.deepEqual(got, expected, `${width}px, meridiem ${meridiem}`);
    await context.close();
  }
});

test('clock size zooms the clock row only; idle moves the stage to the whole window', async () => {
  const { page, context } = await openPage({ time: Date.UTC(2026, 8, 6, 10, 0, 0), viewport: { width: 1440, height: 900 } });
  const sizes = () => page.evaluate(() => ({
    card: document.querySelector('.digit').getBoundingClientRect().width,
    date: getComputedStyle(document.getElementById('date')).fontSize,
    eyebrow: document.querySelector('.eyebrow').getBoundingClientRect().height,
  }));
  const before = await sizes();
  await operate(page, '#clock-size', '75');
  await operate(page, '#date-size', '20');
  const after = await sizes();
  assert.equal(Math.round(after.card * 100) / 100, Math.round(before.card * 75) / 100);
  assert.equal(after.eyebrow, before.eyebrow);
  assert.equal(after.date, '20px');
  await page.clock.runFor(2800);
  await waitFor(page, () => document.querySelector('.clock-stage').getBoundingClientRect().top === 0);
  assert.equal(await page.$eval('body', (b) => getComputedStyle(b).cursor), 'none');
  await context.close();
});

test('blinking separators alternate between the two opacities; off they rest at .38', async () => {
  const { page, context } = await openPage();
  const opacity = () => page.$eval('.clock-separator', (el) => getComputedStyle(el).opacity);
  assert.equal(await opacity(), '0.38');
  await operate(page, '#separator-toggle');
  const animation = await page.$eval('.clock-separator', (el) => {
    const [running] = el.getAnimations();
    const frames = running.effect.getKeyframes().map((frame) => [frame.offset, frame.opacity]);
    running.pause();
    running.currentTime = 250;
    const first = getComputedStyle(el).opacity;
    running.currentTime = 750;
    return { name: running.animationName, duration: running.effect.getTiming().duration, frames, first, second: getComputedStyle(el).opacity };
  });
  assert.equal(animation.name, 'separator-blink');
  assert.equal(animation.duration, 1000);
  assert.equal(animation.first, '0.38');
  assert.equal(animation.second, '0.08');
  await context.close();
});
