// Shared harness of the page tests: serves page/ over loopback HTTP, drives
// Debian's Chromium through playwright-core and offers a stand-in for the
// shell's native bridge whose answers and failures each test controls.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

export const PAGE_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'page');

export const CHROMIUM_ARGS = [
  '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
};

export async function startServer(root = PAGE_DIR) {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const bytes = await readFile(file);
      response.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
      response.end(bytes);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true });
}

// Runs inside the page before its script. Commands answer from a small fake
// shell state unless the test made them fail (`failures`) or hold them
// (`hold`: the answer waits until the test releases it).
function installBridge(options) {
  const control = {
    calls: [],
    listeners: {},
    failures: options.failures ?? {},
    hold: new Set(options.hold ?? []),
    held: [],
    preferences: { minimizeToTray: false, startAtLogin: false, openFullscreen: false, ...options.preferences },
    appInfo: 'appInfo' in options ? options.appInfo : {
      name: 'Tockwell', version: '2.3.4', author: 'quarn test',
      homepage: 'https://example.test/home', webVersion: 'https://example.test/web',
    },
    fullscreen: options.fullscreen ?? false,
    image: options.image === undefined ? { name: 'beach.png', path: '/data/custom-background.png' } : options.image,
    // The picture on disk: a path, or null for none. Unset, the stand-in
    // does not know the command, as an older shell would not.
    storedImage: options.storedImage,
    conversions: 0,
    // The shell's displays: the choice and the connected monitors.
    displays: options.displays ?? { display: '', displays: [] },
    emit(event, payload = null) {
      for (const callback of control.listeners[event] ?? []) callback({ event, payload });
    },
    release(command) {
      const index = control.held.findIndex((entry) => entry.command === command);
      const [entry] = control.held.splice(index, 1);
      entry.settle();
    },
  };
  const answer = (command, args) => {
    switch (command) {
      case 'get_preferences': return { ...control.preferences };
      case 'set_preference':
        control.preferences[args.key] = args.value;
        return { ...control.preferences };
      case 'get_app_info': return control.appInfo;
      case 'is_fullscreen': return control.fullscreen;
      case 'toggle_fullscreen': control.fullscreen = !control.fullscreen; return null;
      case 'choose_background_image': return control.image;
      case 'get_background_image': return control.storedImage === null ? null : { path: control.storedImage };
      case 'get_displays': return structuredClone(control.displays);
      case 'set_display':
        control.displays.display = args.id;
        return structuredClone(control.displays);
      case 'set_screen_saver':
        control.displays.screenSaverMinutes = args.minutes;
        control.displays.blankOtherDisplays = args.blankOthers;
        return structuredClone(control.displays);
      default: return null;
    }
  };
  window.__bridgeControl = control;
  window.__tockwellBridge = {
    invoke(command, args) {
      control.calls.push({ command, args });
      return new Promise((resolve, reject) => {
        const settle = () => {
          if (Object.hasOwn(control.failures, command)) reject(control.failures[command]);
          else if (command === 'get_background_image' && control.storedImage === undefined) reject('Unknown command.');
          else resolve(answer(command, args));
        };
        if (control.hold.has(command)) control.held.push({ command, settle });
        else settle();
      });
    },
    listen(event, callback) {
      (control.listeners[event] ??= []).push(callback);
      return Promise.resolve(() => {});
    },
    convertFileSrc(path) {
      control.conversions += 1;
      return `asset://localhost/${encodeURIComponent(path)}`;
    },
    ...('platform' in options ? { platform: options.platform } : {}),
  };
}

// Fills local storage before the first load only, so reloads see what the page saved.
function prefillStorage(entries) {
  if (sessionStorage.getItem('__prefilled')) return;
  sessionStorage.setItem('__prefilled', '1');
  localStorage.clear();
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
}

export const DEFAULT_TIME = Date.UTC(2026, 8, 6, 10, 0, 0);

// One server and one browser for a test file; returns openPage bound to them.
export function useBrowser() {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return (options) => openPage(browser, server, options);
}

/**
 * Opens the page in a fresh context.
 * time: epoch ms the fake clock starts at, paused there (null: the real clock).
 * The default keeps the idle countdown from firing while a test works.
 * bridge: options of the stand-in bridge, or null for a plain browser.
 * storage: local storage entries before the first load.
 * beforeLoad: async (page, context) run just before the first load.
 * fragment: the document URL's fragment the shell starts it with ('#settings').
 */
export async function openPage(browser, server, {
  timezoneId = 'UTC', time = DEFAULT_TIME, bridge = null, storage = {}, viewport = { width: 1440, height: 900 },
  beforeLoad = null, fragment = '', deviceScaleFactor = 1,
} = {}) {
  // timezoneId null: the browser's own zone, which a test may then change.
  const context = await browser.newContext({
    ...(timezoneId ? { timezoneId } : {}), viewport, deviceScaleFactor, locale: 'en-US',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.on('console', (message) => {
    if (message.type() === 'error' && !/Failed to load resource/.test(message.text())) errors.push(message.text());
  });
  await page.addInitScript(prefillStorage, storage);
  if (bridge) await page.addInitScript(installBridge, bridge);
  if (time !== null) {
    await page.clock.install({ time: time - 1000 });
    await page.clock.pauseAt(time);
  }
  if (beforeLoad) await beforeLoad(page, context);
  await page.goto(server.url + fragment);
  return { page, context, errors };
}

export const calls = (page) => page.evaluate(() => window.__bridgeControl.calls);

// Texts of the digit cards: data-value and the four pieces of each card.
export function readCards(page) {
  return page.$$eval('#clock .digit', (cards) => cards.map((card) => ({
    value: card.dataset.value,
    texts: [...card.children].map((piece) => piece.textContent),
    changing: card.classList.contains('is-changing'),
  })));
}

export const clockText = async (page) => (await readCards(page)).map((card) => card.value).join('');

export const storedSettings = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('tockwell-settings')));

// Drives a control the way the user would, also while its panel is closed:
// checkboxes and buttons are clicked, lists fire "change", sliders and colour
// inputs fire "input".
export function operate(page, selector, value) {
  return page.evaluate(([selector, value]) => {
    const element = document.querySelector(selector);
    if (element.type === 'checkbox' || element.tagName === 'BUTTON') {
      element.click();
      return;
    }
    element.value = value;
    element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
  }, [selector, value]);
}

// Polls a page predicate from the Node side: the page's own timers and
// animation frames may be held by the fake clock, so no in-page polling.
export async function waitFor(page, predicate, arg, timeout = 5000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`waitFor timed out: ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
