import { test } from 'node:test';
import { readFile } from 'node:fs/promises';
import assert from 'node:assert/strict';
import { useBrowser, calls, clockText, operate, readCards, storedSettings, waitFor } from './harness.mjs';

const openPage = useBrowser();

const NOON_UTC = Date.UTC(2026, 8, 6, 12, 34, 56);

test('the document holds every region and the hooks the script and style sheet use', async () => {
  const { page, context } = await openPage();
  const shape = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    standards: document.compatMode,
    title: document.title,
    description: document.querySelector('meta[name="description"]').content.slice(0, 40),
    themeColor: document.querySelector('meta[name="theme-color"]').content,
    regions: [...document.querySelector('main.app-shell').children]
      .map((el) => `${el.tagName.toLowerCase()}#${el.id}.${el.className}`),
    lastScript: document.body.lastElementChild.getAttribute('src'),
    untypedButtons: [...document.querySelectorAll('button')].filter((b) => b.getAttribute('type') !== 'button').length,
    icons: [...document.querySelectorAll('svg')].every((svg) => svg.getAttribute('aria-hidden') === 'true'),
    dateOptions: [...document.querySelectorAll('#date-format-select option')].map((o) => [o.value, o.text]),
    hint: document.getElementById('hint-button').textContent,
    stageLabel: document.querySelector('.clock-stage').getAttribute('aria-label'),
    panelsHidden: ['settings-panel', 'about-panel'].map((id) => document.getElementById(id).getAttribute('aria-hidden')),
    removeHidden: document.getElementById('remove-background-image').hidden,
    brand: document.querySelector('.brand span').textContent,
    appLinks: [...document.querySelectorAll('[data-app-link]')].map((b) => b.dataset.appLink),
    systemLabels: [...document.querySelectorAll('.system-settings .setting-row .setting-label')].map((l) => l.textContent),
  }));
  assert.deepEqual(shape, {
    lang: 'en',
    standards: 'CSS1Compat',
    title: 'Tockwell',
    description: 'Tockwell is a lightweight fullscreen clo',
    themeColor: '#080909',
    regions: ['header#.topbar', 'section#.clock-stage', 'aside#settings-panel.settings-panel',
      'aside#about-panel.about-panel', 'div#panel-scrim.panel-scrim'],
    lastScript: 'renderer.js',
    untypedButtons: 0,
    icons: true,
    dateOptions: [['long', 'Sunday, September 6, 2026'], ['medium', 'Sep 6, 2026'],
      ['short', '09/06/2026'], ['iso', '2026-09-06']],
    hint: 'Press F for fullscreen',
    stageLabel: 'Current time',
    panelsHidden: ['true', 'true'],
    removeHidden: true,
    brand: 'Tockwell (TKW)',
    appLinks: ['homepage', 'webVersion', 'homepage'],
    systemLabels: ['Minimize to system tray', 'Start at Windows startup', 'Open in fullscreen'],
  });
  await context.close();
});

test('in a plain browser there is no page API, no error, and the clock runs', async () => {
  const { page, context, errors } = await openPage({ time: NOON_UTC, timezoneId: 'Asia/Tokyo' });
  assert.equal(await page.evaluate(() => typeof window.tockwell), 'undefined');
  assert.equal(await clockText(page), '093456');
  assert.equal(await page.textContent('#meridiem'), 'PM');
  assert.equal(await page.textContent('#date'), 'Sunday, September 6, 2026');
  assert.equal(await page.textContent('#timezone-label'), 'Local time');
  assert.deepEqual(await page.$$eval('#about-name, #about-version, #about-author', (els) => els.map((e) => e.textContent)),
    ['Tockwell', 'Tockwell v1.0.0', 'quarn']);
  // The fullscreen button, the hint and F do nothing without the shell.
  await page.click('#hint-button');
  await page.keyboard.press('f');
  assert.equal(await page.getAttribute('#fullscreen-button', 'aria-label'), 'Enter fullscreen');
  await page.clock.runFor(3000);
  assert.equal(await clockText(page), '093459');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the first cards show the stored zone at rest, without a flip', async () => {
  const { page, context } = await openPage({
    time: NOON_UTC, storage: { 'tockwell-settings': JSON.stringify({ timezone: 'America/New_York', format: '24' }) },
  });
  const cards = await readCards(page);
  assert.equal(cards.map((c) => c.value).join(''), '083456');
  for (const card of cards) {
    assert.equal(card.changing, false);
    assert.deepEqual(card.texts, [card.value, card.value, card.value, card.value]);
  }
  assert.equal(await page.getAttribute('#clock', 'aria-label'), '08:34');
  await context.close();
});

test('with the bridge: twenty members, start-up commands and the shell values shown', async () => {
  const { page, context, errors } = await openPage({
    bridge: { preferences: { startAtLogin: true } },
  });
  await waitFor(page, () => document.getElementById('about-version').textContent !== 'Tockwell v1.0.0');
  assert.deepEqual(await page.evaluate(() => Object.keys(window.tockwell).sort()), [
    'chooseBackgroundImage', 'clearBackgroundImage', 'getAppInfo', 'getBackgroundImage', 'getDisplays', 'getPreferences',
    'isFullscreen', 'onDisplaysChange', 'onOcclusionChange', 'onOpenSettings', 'onScreenSaver', 'onTrayHideReset',
    'onTrayHideStart', 'openExternal', 'reportAlive', 'setDisplay', 'setKeepAwake', 'setPreference', 'setScreenSaver',
    'toggleFullscreen',
  ]);
  assert.deepEqual((await calls(page)).map((c) => c.command),
    ['get_background_image', 'get_preferences', 'get_app_info', 'set_keep_awake', 'get_displays', 'is_fullscreen']);
  assert.deepEqual(await page.evaluate(() => Object.keys(window.__bridgeControl.listeners)),
    ['window:tray-hide-start', 'window:tray-hide-reset', 'window:occlusion-change', 'window:open-settings',
      'window:displays-change', 'window:screen-saver']);
  assert.deepEqual(await page.$$eval('#about-name, #about-version, #about-author', (els) => els.map((e) => e.textContent)),
    ['Tockwell', 'Tockwell v2.3.4', 'quarn test']);
  assert.deepEqual(await page.$$eval('#tray-toggle, #startup-toggle, #open-fullscreen-toggle', (els) => els.map((e) => e.checked)),
    [false, true, false]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('each member makes its one call with the named arguments, passed unchanged', async () => {
  const { page, context } = await openPage({ bridge: {} });
  const results = await page.evaluate(async () => {
    const api = window.tockwell;
    window.__bridgeControl.calls.length = 0;
    const out = {
      setPreference: await api.setPreference('minimizeToTray', true),
      isFullscreen: await api.isFullscreen(),
      chosen: await api.chooseBackgroundImage(),
    };
    await api.toggleFullscreen();
    await api.getPreferences();
    await api.getAppInfo();
    await api.openExternal('https://example.test/home');
    await api.clearBackgroundImage();
    await api.setKeepAwake(false);
    await api.setDisplay('DUMMY1 800x600');
    await api.getDisplays();
    out.conversions = window.__bridgeControl.conversions;
    window.__bridgeControl.image = null;
    out.cancelled = await api.chooseBackgroundImage();
    out.conversionsAfterCancel = window.__bridgeControl.conversions;
    window.__bridgeControl.failures.get_app_info = 'Nope.';
    out.rejection = await api.getAppInfo().then(() => 'resolved', (error) => error);
    return out;
  });
  assert.deepEqual(results.setPreference, { minimizeToTray: true, startAtLogin: false, openFullscreen: false });
  assert.equal(results.isFullscreen, false);
  assert.deepEqual(results.chosen, { name: 'beach.png', url: 'asset://localhost/%2Fdata%2Fcustom-background.png' });
  assert.equal(results.cancelled, null);
  assert.equal(results.conversionsAfterCancel, results.conversions);
  assert.equal(results.rejection, 'Nope.');
  const made = (await calls(page)).map(({ command, args }) => [command, args]);
  assert.deepEqual(made, [
    ['set_preference', { key: 'minimizeToTray', value: true }],
    ['is_fullscreen', {}],
    ['choose_background_image', {}],
    ['toggle_fullscreen', {}],
    ['get_preferences', {}],
    ['get_app_info', {}],
    ['open_external', { url: 'https://example.test/home' }],
    ['clear_background_image', {}],
    ['set_keep_awake', { enabled: false }],
    ['set_display', { id: 'DUMMY1 800x600' }],
    ['get_displays', {}],
    ['choose_background_image', {}],
    ['get_app_info', {}],
  ]);
  await context.close();
});

test('until both start-up answers arrive the static texts stay and the switches are off', async () => {
  const { page, context } = await openPage({
    bridge: { hold: ['get_app_info'], preferences: { minimizeToTray: true } },
  });
  await waitFor(page, () => window.__bridgeControl.held.length === 1);
  assert.equal(await page.textContent('#about-version'), 'Tockwell v1.0.0');
  assert.equal(await page.isChecked('#tray-toggle'), false);
  await page.evaluate(() => window.__bridgeControl.release('get_app_info'));
  await waitFor(page, () => document.getElementById('tray-toggle').checked);
  assert.equal(await page.textContent('#about-version'), 'Tockwell v2.3.4');
  await context.close();
});

for (const [name, bridge] of [
  ['get_app_info fails', { failures: { get_app_info: 'No info.' } }],
  ['get_preferences fails', { failures: { get_preferences: 'No preferences.' } }],
  ['the app information cannot fill the about panel', { appInfo: null }],
]) {
  test(`when ${name}, the switches show off and the about panel keeps its texts`, async () => {
    const { page, context, errors } = await openPage({
      bridge: { ...bridge, preferences: { minimizeToTray: true, startAtLogin: true, openFullscreen: true } },
    });
    await waitFor(page, () => window.__bridgeControl.calls.length >= 3);
    await page.waitForTimeout(50);
    assert.deepEqual(await page.$$eval('#tray-toggle, #startup-toggle, #open-fullscreen-toggle', (els) => els.map((e) => e.checked)),
      [false, false, false]);
    assert.equal(await page.textContent('#about-author'), 'quarn');
    // The link buttons do nothing while the app information is missing.
    await page.evaluate(() => document.querySelector('.author-link').click());
    assert.equal((await calls(page)).filter((c) => c.command === 'open_external').length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
}

test('the system group says "System" and "Start at login" when the bridge names Linux, and keeps its words elsewhere', async () => {
  const labels = (page) => page.$$eval('.system-settings .group-title, .system-settings .setting-row .setting-label',
    (els) => els.map((e) => e.textContent));
  const cases = [
    [{ bridge: { platform: 'linux' } }, ['System', 'Minimize to system tray', 'Start at login', 'Open in fullscreen']],
    [{ bridge: { platform: 'windows' } }, ['Windows', 'Minimize to system tray', 'Start at Windows startup', 'Open in fullscreen']],
    [{ bridge: {} }, ['Windows', 'Minimize to system tray', 'Start at Windows startup', 'Open in fullscreen']],
    [{}, ['Windows', 'Minimize to system tray', 'Start at Windows startup', 'Open in fullscreen']],
  ];
  for (const [options, expected] of cases) {
    const { page, context, errors } = await openPage(options);
    assert.deepEqual(await labels(page), expected, JSON.stringify(options));
    // The subtitle stays as it is everywhere.
    assert.equal(await page.$eval('#startup-toggle', (input) =>
      input.closest('.setting-row').querySelector('.setting-description').textContent), 'Open the clock when you sign in');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the page speaks the shell\'s contracts: event names, preference keys, background and fade', async () => {
  const contracts = JSON.parse(await readFile(new URL('../../shell/core/contracts.json', import.meta.url), 'utf8'));
  const { page, context } = await openPage({ bridge: {} });
  await waitFor(page, () => window.__bridgeControl.calls.length >= 2);
  await page.evaluate(() => { window.__bridgeControl.calls.length = 0; });
  for (const [n, id] of ['#tray-toggle', '#startup-toggle', '#open-fullscreen-toggle'].entries()) {
    await operate(page, id);
    await waitFor(page, (count) => window.__bridgeControl.calls.length >= count, n + 1);
  }
  const seen = await page.evaluate(() => ({
    events: Object.keys(window.__bridgeControl.listeners),
    background: getComputedStyle(document.body).getPropertyValue('--bg').trim(),
    themeColor: document.querySelector('meta[name="theme-color"]').content,
    fade: (() => {
      const style = getComputedStyle(document.querySelector('.app-shell'));
      const properties = style.transitionProperty.split(',').map((p) => p.trim());
      return style.transitionDuration.split(',').map((d) => d.trim())[properties.indexOf('opacity')];
    })(),
  }));
  assert.deepEqual(seen.events, [contracts.trayHideStartEvent, contracts.trayHideResetEvent, contracts.occlusionEvent,
    contracts.openSettingsEvent, contracts.displaysEvent, contracts.screenSaverEvent]);
  assert.deepEqual((await calls(page)).map((c) => c.args.key), contracts.preferenceKeys);
  assert.equal(seen.background, contracts.windowBackground);
  assert.equal(seen.themeColor, contracts.windowBackground);
  assert.equal(seen.fade, `${contracts.trayHideDelayMs / 1000}s`);
  await context.close();
});

// A run that ended while a picture choice was under way stored the new
// picture without the page hearing of it: at start the page takes what is on
// disk. A shell that does not know the command leaves the record alone.
test('the picture on disk wins over the record at start', async () => {
  const KEY = 'tockwell-settings';
  const png = 'asset://localhost/%2Fdata%2Fcustom-background.png';
  const jpg = 'asset://localhost/%2Fdata%2Fcustom-background.jpg';
  const cases = [
    // record's picture and name, picture on disk, expected picture and name
    [png, 'beach.png', '/data/custom-background.jpg', jpg, 'Background image'],
    [png, 'beach.png', null, '', ''],
    [jpg, 'dunes.jpg', '/data/custom-background.jpg', jpg, 'dunes.jpg'],
    ['', '', '/data/custom-background.png', png, 'Background image'],
    [png, 'beach.png', undefined, png, 'beach.png'],
  ];
  for (const [url, name, onDisk, expectedUrl, expectedName] of cases) {
    const { page, context, errors } = await openPage({
      bridge: { storedImage: onDisk },
      storage: { [KEY]: JSON.stringify({ theme: 'custom', customBackgroundImage: url, customBackgroundImageName: name }) },
    });
    await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'get_preferences'));
    await waitFor(page, (want) => document.body.style.getPropertyValue('--custom-bg-image') === want,
      expectedUrl ? `url("${expectedUrl}")` : 'none');
    const stored = await storedSettings(page);
    assert.deepEqual([stored.customBackgroundImage, stored.customBackgroundImageName],
      [expectedUrl, expectedName], String(onDisk));
    assert.deepEqual(errors, []);
    await context.close();
  }
});
