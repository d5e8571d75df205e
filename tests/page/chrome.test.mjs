import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, calls, waitFor } from './harness.mjs';

const openPage = useBrowser();

const T = Date.UTC(2026, 8, 6, 10, 0, 0);
const idle = (page) => page.evaluate(() => document.body.classList.contains('ui-idle'));
const panels = (page) => page.evaluate(() => ({
  settings: document.getElementById('settings-panel').classList.contains('is-open'),
  about: document.getElementById('about-panel').classList.contains('is-open'),
  scrim: document.getElementById('panel-scrim').classList.contains('is-visible'),
  aria: ['settings-panel', 'about-panel', 'settings-button', 'about-button'].map((id) => {
    const el = document.getElementById(id);
    return el.getAttribute(el.tagName === 'ASIDE' ? 'aria-hidden' : 'aria-expanded');
  }),
}));
const fullscreenToggles = async (page) => (await calls(page)).filter((c) => c.command === 'toggle_fullscreen').length;

test('idle after 2.8 s hides the chrome and the pointer; movement restores and restarts', async () => {
  const { page, context } = await openPage({ time: T });
  await page.clock.runFor(2799);
  assert.equal(await idle(page), false);
  await page.clock.runFor(1);
  assert.equal(await idle(page), true);
  assert.equal(await page.$eval('.topbar', (el) => getComputedStyle(el).pointerEvents), 'none');
  await waitFor(page, () => getComputedStyle(document.querySelector('.topbar')).opacity === '0');
  await page.mouse.move(200, 300);
  assert.equal(await idle(page), false);
  await page.clock.runFor(2000);
  await page.mouse.move(210, 300);
  await page.clock.runFor(2000);
  assert.equal(await idle(page), false);
  await page.clock.runFor(800);
  assert.equal(await idle(page), true);
  await page.keyboard.press('Shift');
  assert.equal(await idle(page), false);
  await context.close();
});

test('the date fades with the chrome unless it is kept visible', async () => {
  for (const [keep, opacity] of [[false, '0'], [true, '1']]) {
    const { page, context } = await openPage({
      time: T, storage: { 'tockwell-settings': JSON.stringify({ keepDateVisible: keep }) },
    });
    await page.clock.runFor(2800);
    // Transitions run on the real clock; wait for the end state.
    await waitFor(page, (want) => getComputedStyle(document.getElementById('date')).opacity === want, opacity);
    await context.close();
  }
});

test('an open panel stops the countdown; leaving the window still conceals', async () => {
  const { page, context } = await openPage({ time: T });
  await page.click('#settings-button');
  await page.clock.runFor(10_000);
  assert.equal(await idle(page), false);
  await page.evaluate(() => document.dispatchEvent(new MouseEvent('mouseleave')));
  assert.equal(await idle(page), true);
  await page.mouse.move(100, 100);
  assert.equal(await idle(page), false);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.equal(await idle(page), true);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await idle(page), false);
  // Closing starts a new countdown.
  await page.keyboard.press('Escape');
  assert.equal((await panels(page)).settings, false);
  await page.clock.runFor(2800);
  assert.equal(await idle(page), true);
  await context.close();
});

test('settings twice opens and closes; About while Settings is open swaps under the same scrim', async () => {
  const { page, context } = await openPage({ time: T });
  await page.click('#settings-button');
  assert.deepEqual(await panels(page), { settings: true, about: false, scrim: true, aria: ['false', 'true', 'true', 'false'] });
  // The open panel covers the top bar, so the second press comes from the keyboard.
  await page.focus('#settings-button');
  await page.keyboard.press('Enter');
  assert.deepEqual(await panels(page), { settings: false, about: false, scrim: false, aria: ['true', 'true', 'false', 'false'] });
  await page.click('#settings-button');
  await page.focus('#about-button');
  await page.keyboard.press('Enter');
  assert.deepEqual(await panels(page), { settings: false, about: true, scrim: true, aria: ['true', 'false', 'false', 'true'] });
  await page.click('#panel-scrim', { position: { x: 100, y: 400 } });
  assert.deepEqual(await panels(page), { settings: false, about: false, scrim: false, aria: ['true', 'true', 'false', 'false'] });
  await page.click('#about-button');
  await page.click('#close-about');
  assert.equal((await panels(page)).about, false);
  // Escape with no panel open only reveals the chrome.
  await page.clock.runFor(2800);
  await page.keyboard.press('Escape');
  assert.equal(await idle(page), false);
  await context.close();
});

test('F toggles fullscreen through the shell, except from text-like controls', async () => {
  const { page, context } = await openPage({ bridge: {} });
  await waitFor(page, () => window.__bridgeControl.calls.length >= 3);
  await page.keyboard.press('f');
  await waitFor(page, () => document.getElementById('fullscreen-button').classList.contains('is-fullscreen'));
  assert.equal(await page.getAttribute('#fullscreen-button', 'aria-label'), 'Exit fullscreen');
  assert.equal(await page.getAttribute('#fullscreen-button', 'title'), 'Exit fullscreen (F)');
  await page.keyboard.press('Shift+F');
  await waitFor(page, () => !document.getElementById('fullscreen-button').classList.contains('is-fullscreen'));
  assert.equal(await page.getAttribute('#fullscreen-button', 'title'), 'Fullscreen (F)');
  assert.equal(await fullscreenToggles(page), 2);

  await page.click('#settings-button');
  for (const selector of ['#clock-size', '#timezone-select', '#seconds-toggle']) {
    await page.focus(selector);
    await page.keyboard.press('f');
  }
  assert.equal(await fullscreenToggles(page), 2);
  await page.focus('[data-format="24"]');
  await page.keyboard.press('f');
  assert.equal(await fullscreenToggles(page), 3);

  // Held F: every automatic repeat toggles again.
  await page.focus('[data-format="24"]');
  await page.keyboard.down('f');
  await page.keyboard.down('f');
  await page.keyboard.down('f');
  await page.keyboard.up('f');
  assert.equal(await fullscreenToggles(page), 6);
  // The hint clicks the fullscreen button.
  await page.keyboard.press('Escape');
  await page.click('#hint-button');
  assert.equal(await fullscreenToggles(page), 7);
  await context.close();
});

test('fullscreen at start-up or after a resize shows "Exit fullscreen"; failures leave the button', async () => {
  const started = await openPage({ bridge: { fullscreen: true } });
  await waitFor(started.page, () => document.getElementById('fullscreen-button').getAttribute('aria-label') === 'Exit fullscreen');
  await started.context.close();

  const { page, context } = await openPage({ time: T, bridge: {} });
  await page.evaluate(() => {
    window.__bridgeControl.fullscreen = true;
    window.addEventListener('resize', () => { window.__resized = true; });
  });
  await page.setViewportSize({ width: 1200, height: 800 });
  await waitFor(page, () => window.__resized === true);
  await page.clock.runFor(49);
  assert.equal(await page.getAttribute('#fullscreen-button', 'aria-label'), 'Enter fullscreen');
  await page.clock.runFor(1);
  await waitFor(page, () => document.getElementById('fullscreen-button').getAttribute('aria-label') === 'Exit fullscreen');
  // A failed toggle ends the click without asking again.
  await page.evaluate(() => { window.__bridgeControl.failures.toggle_fullscreen = 'Window is gone.'; });
  const before = (await calls(page)).length;
  await page.click('#fullscreen-button');
  await page.waitForTimeout(50);
  assert.deepEqual((await calls(page)).slice(before).map((c) => c.command), ['toggle_fullscreen']);
  assert.equal(await page.getAttribute('#fullscreen-button', 'aria-label'), 'Exit fullscreen');
  await context.close();
});

test('the link buttons and the author line open the app links', async () => {
  const { page, context, errors } = await openPage({ bridge: {} });
  await waitFor(page, () => document.getElementById('about-author').textContent === 'quarn test');
  await page.click('#about-button');
  await page.click('.author-link');
  await page.click('[data-app-link="webVersion"]');
  await page.evaluate(() => { window.__bridgeControl.failures.open_external = 'External URL is not allowed.'; });
  await page.click('.about-links [data-app-link="homepage"]');
  const opened = (await calls(page)).filter((c) => c.command === 'open_external').map((c) => c.args.url);
  assert.deepEqual(opened, ['https://example.test/home', 'https://example.test/web', 'https://example.test/home']);
  assert.equal((await panels(page)).about, true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the tray fade blocks clicks until the shell resets it', async () => {
  const { page, context } = await openPage({ bridge: {} });
  await waitFor(page, () => window.__bridgeControl.listeners['window:tray-hide-reset']);
  const box = await page.locator('#settings-button').boundingBox();
  await page.evaluate(() => window.__bridgeControl.emit('window:tray-hide-start'));
  assert.equal(await page.evaluate(() => document.body.classList.contains('tray-minimizing')), true);
  // The frame fades, sinks, shrinks and blurs; the fade runs on the real clock.
  await waitFor(page, () => {
    const style = getComputedStyle(document.querySelector('.app-shell'));
    return style.opacity === '0' && style.filter === 'blur(2px)' && style.transform === 'matrix(0.975, 0, 0, 0.975, 0, 18)';
  });
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  assert.equal((await panels(page)).settings, false);
  await page.evaluate(() => window.__bridgeControl.emit('window:tray-hide-reset'));
  assert.equal(await page.evaluate(() => document.body.classList.contains('tray-minimizing')), false);
  // The frame slides back over .22 s of real time before the button is under the pointer again.
  await waitFor(page, () => getComputedStyle(document.querySelector('.app-shell')).transform === 'matrix(1, 0, 0, 1, 0, 0)');
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  assert.equal((await panels(page)).settings, true);
  await context.close();
});

test('the page never scrolls', async () => {
  const { page, context } = await openPage();
  await page.evaluate(() => {
    document.documentElement.style.overflow = 'visible';
    document.body.style.height = '5000px';
    document.body.style.overflow = 'visible';
    window.scrollTo(0, 300);
  });
  await waitFor(page, () => window.scrollY === 0);
  await context.close();
});

test('a closing panel takes no focus and no clicks from the moment it starts to close', async () => {
  const { page, context } = await openPage({ time: T });
  // The slide-out is slowed to 1.75 s: long enough to Tab through it on a busy machine.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Animation.enable');
  const slow = (on) => cdp.send('Animation.setPlaybackRate', { playbackRate: on ? 0.2 : 1 });
  const where = () => page.evaluate(() => {
    const focused = document.activeElement;
    return focused === document.body ? 'body' : (focused.closest('aside')?.id ?? focused.id);
  });
  for (const panel of ['settings', 'about']) {
    await page.click(`#${panel}-button`);
    await waitFor(page, (id) => getComputedStyle(document.getElementById(id)).transform === 'matrix(1, 0, 0, 1, 0, 0)', `${panel}-panel`);
    await slow(true);
    await page.keyboard.press('Escape');
    const closing = await page.$eval(`#${panel}-panel`, (el) => [el.inert, getComputedStyle(el).visibility]);
    assert.deepEqual(closing, [true, 'visible'], `${panel}: still drawn, already inert`);
    assert.equal(await where(), `${panel}-button`);
    // Tab round the page while the panel slides out.
    const seen = [];
    for (let step = 0; step < 4; step += 1) {
      await page.keyboard.press('Tab');
      seen.push(await where());
    }
    assert.ok(!seen.some((id) => id.endsWith('-panel')), `${panel}: ${seen}`);
    // Closed and hidden: the focus stayed where Tab put it.
    await waitFor(page, (id) => getComputedStyle(document.getElementById(id)).visibility === 'hidden', `${panel}-panel`);
    await slow(false);
    assert.equal(await where(), seen.at(-1), panel);
    await page.focus(`#${panel}-button`);
  }
  await context.close();
});
