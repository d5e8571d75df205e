// The shell's injected bridge script (shell/core/bridge.js) in real Chromium,
// over both transports it speaks: requests of the application scheme
// (WebKit: one per call, and an events request the shell holds until it has
// events), and WebView2 web messages with answers posted back. A stand-in
// host in the page plays the shell: it answers by id, holds answers to send
// them out of order, refuses what it cannot read and emits events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PAGE_DIR, launchBrowser, startServer } from './harness.mjs';

const SHELL_CORE = join(PAGE_DIR, '..', 'shell', 'core');
const contracts = JSON.parse(await readFile(join(SHELL_CORE, 'contracts.json'), 'utf8'));
const bridgeSource = await readFile(join(SHELL_CORE, 'bridge.js'), 'utf8');

// Where the stand-in shell takes the WebKit transport's requests: the
// configured endpoint with the key the shell would put in.
const ENDPOINT = `${contracts.appScheme}://localhost${contracts.bridgePath}0123456789abcdef0123456789abcdef/`;

// The script as the build makes it for a platform (cmake/contracts.cmake),
// with the key filled in as the shell does.
function configuredBridge(platform) {
  const config = platform === 'windows'
    ? { platform, localFilePrefix: `http://${contracts.localFileScheme}.localhost/` }
    : {
      platform,
      endpoint: `${contracts.appScheme}://localhost${contracts.bridgePath}__TOCKWELL_BRIDGE_KEY__/`,
      localFilePrefix: `${contracts.localFileScheme}://localhost/`,
    };
  assert.ok(bridgeSource.includes('__TOCKWELL_BRIDGE_CONFIG__'));
  return bridgeSource.replace('__TOCKWELL_BRIDGE_CONFIG__', JSON.stringify(config))
    .replaceAll('__TOCKWELL_BRIDGE_KEY__', '0123456789abcdef0123456789abcdef');
}

// Runs in the page before the bridge. `transport`: 'webkit' or 'webview2'.
function installHost({ transport, endpoint }) {
  const host = {
    requests: [], // every message text the bridge sent
    held: [], // answers waiting for release()
    hold: false,
    answer(text) {
      const request = JSON.parse(text);
      const { id, cmd, args } = request;
      if (cmd === 'unreadable') return { refuse: 'Invalid command call.' };
      if (cmd === 'fail') return { text: JSON.stringify({ id, ok: false, error: args.text }) };
      // The value as the shell writes it: member order matters.
      return { text: `{"id":${id},"ok":true,"value":{"z":1,"a":${JSON.stringify(args)},"m":"${cmd}"}}` };
    },
    deliver: null, // shell -> page: one message text
    release() {
      const held = host.held.splice(0).reverse();
      for (const send of held) send();
    },
  };
  window.__host = host;
  if (transport === 'webkit') {
    // The shell's side of the events request: what is delivered waits for
    // the next one. `deliver(...texts)` sends messages as one JSON array,
    // `deliverBody` any text at all.
    const waits = [];
    const bodies = [];
    host.waits = 0; // events requests made, and whether the first came after the load
    host.firstWaitAfterLoad = null;
    const flush = () => {
      while (waits.length > 0 && bodies.length > 0) waits.shift()(new Response(bodies.shift()));
    };
    host.deliver = (...texts) => { bodies.push(`[${texts.join(',')}]`); flush(); };
    host.deliverBody = (body) => { bodies.push(body); flush(); };
    window.fetch = (url, init) => {
      if (url === endpoint + 'events' && init.method === 'POST') {
        host.waits += 1;
        if (host.firstWaitAfterLoad === null) host.firstWaitAfterLoad = document.readyState === 'complete';
        return new Promise((resolve) => { waits.push(resolve); flush(); });
      }
      if (url !== endpoint + 'call' || init.method !== 'POST') return Promise.reject(new TypeError(`no such request: ${url}`));
      const text = init.body;
      host.requests.push(text);
      const outcome = host.answer(text);
      return new Promise((resolve) => {
        const send = () => resolve(outcome.refuse
          ? new Response(outcome.refuse, { status: 400 })
          : new Response(outcome.text, { headers: { 'Content-Type': 'application/json' } }));
        if (host.hold) host.held.push(send); else setTimeout(send, 0);
      });
    };
  } else {
    const target = new EventTarget();
    host.deliver = (text) => target.dispatchEvent(new MessageEvent('message', { data: text }));
    window.chrome = {
      webview: {
        postMessage(text) {
          host.requests.push(text);
          const outcome = host.answer(text);
          if (outcome.refuse) return; // no reply channel: dropped
          const send = () => host.deliver(outcome.text);
          if (host.hold) host.held.push(send); else setTimeout(send, 0);
        },
        addEventListener: (type, listener) => target.addEventListener(type, listener),
      },
    };
  }
}

let server;
let browser;
let root;
before(async () => {
  root = await mkdtemp(join(tmpdir(), 'tkw-bridge-'));
  await writeFile(join(root, 'blank.html'), '<!doctype html><title>blank</title>');
  server = await startServer(root);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await rm(root, { recursive: true, force: true });
});

// WebKit's transport is Linux's, WebView2's is Windows'.
async function openBridge(transport, platform = transport === 'webview2' ? 'windows' : 'linux') {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  if (transport) await page.addInitScript(installHost, { transport, endpoint: ENDPOINT });
  await page.addInitScript({ content: configuredBridge(platform) });
  await page.goto(`${server.url}blank.html`);
  return { page, context, errors };
}

for (const transport of ['webkit', 'webview2']) {
  test(`${transport}: calls carry an id each and answers are matched by id, in any order`, async () => {
    const { page, context, errors } = await openBridge(transport);
    const result = await page.evaluate(async () => {
      const bridge = window.__tockwellBridge;
      window.__host.hold = true;
      const first = bridge.invoke('get_app_info');
      const second = bridge.invoke('set_preference', { key: 'openFullscreen', value: true });
      const third = bridge.invoke('fail', { text: 'Invalid application preference.' });
      window.__host.release(); // answers go back last first
      const settled = await Promise.allSettled([first, second, third]);
      return {
        requests: window.__host.requests.map((text) => JSON.parse(text)),
        settled: settled.map((s) => (s.status === 'fulfilled' ? { keys: Object.keys(s.value), value: s.value } : { reason: s.reason })),
      };
    });
    assert.deepEqual(result.requests, [
      { id: 1, cmd: 'get_app_info', args: {} },
      { id: 2, cmd: 'set_preference', args: { key: 'openFullscreen', value: true } },
      { id: 3, cmd: 'fail', args: { text: 'Invalid application preference.' } },
    ]);
    assert.deepEqual(result.settled, [
      { keys: ['z', 'a', 'm'], value: { z: 1, a: {}, m: 'get_app_info' } },
      { keys: ['z', 'a', 'm'], value: { z: 1, a: { key: 'openFullscreen', value: true }, m: 'set_preference' } },
      { reason: 'Invalid application preference.' },
    ]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test(`${transport}: events reach every listener until it unlistens, and stray messages change nothing`, async () => {
    const { page, context, errors } = await openBridge(transport);
    const seen = await page.evaluate(async ([transport, start, reset]) => {
      const bridge = window.__tockwellBridge;
      const seen = [];
      const until = (count) => new Promise((resolve) => {
        const check = () => (seen.length >= count ? resolve() : setTimeout(check, 10));
        check();
      });
      await bridge.listen(start, () => { throw new Error('a failing listener'); });
      const unlisten = await bridge.listen(start, (message) => seen.push(['a', message]));
      await bridge.listen(start, (message) => seen.push(['b', message]));
      const host = window.__host;
      const strays = [
        JSON.stringify({ event: reset, payload: { n: 1 } }), // nobody listens
        JSON.stringify({ id: 99, ok: true, value: 'for nobody' }),
        JSON.stringify({ event: 5 }),
      ];
      host.deliver(JSON.stringify({ event: start, payload: null }));
      if (transport === 'webkit') {
        host.deliver(...strays, '7', 'null');
        host.deliverBody('not json');
        host.deliverBody(JSON.stringify({ event: start })); // not a list
      } else {
        for (const text of ['not json', ...strays]) host.deliver(text);
      }
      await until(2);
      unlisten();
      host.deliver(JSON.stringify({ event: start }));
      await until(3);
      // A pending call still settles after all that.
      const value = await bridge.invoke('ping');
      return { seen, value };
    }, [transport, contracts.trayHideStartEvent, contracts.trayHideResetEvent]);
    assert.deepEqual(seen.seen, [
      ['a', { event: contracts.trayHideStartEvent, payload: null }],
      ['b', { event: contracts.trayHideStartEvent, payload: null }],
      ['b', { event: contracts.trayHideStartEvent, payload: null }],
    ]);
    assert.equal(seen.value.m, 'ping');
    // The failing listener's error surfaces on its own, twice (two events).
    await page.waitForTimeout(50);
    assert.equal(errors.length, 2);
    assert.match(String(errors[0]), /a failing listener/);
    await context.close();
  });

  test(`${transport}: arguments that JSON cannot carry are refused before anything is sent`, async () => {
    const { page, context } = await openBridge(transport);
    const result = await page.evaluate(async () => {
      const bridge = window.__tockwellBridge;
      const cyclic = {};
      cyclic.self = cyclic;
      const reasons = [];
      for (const args of [cyclic, { big: 1n }]) {
        try {
          await bridge.invoke('set_preference', args);
          reasons.push('resolved');
        } catch (reason) {
          reasons.push(typeof reason);
        }
      }
      return { reasons, sent: window.__host.requests.length };
    });
    assert.deepEqual(result, { reasons: ['string', 'string'], sent: 0 });
    await context.close();
  });

  test(`${transport}: the bridge is one frozen global with the platform and the local-file URL form`, async () => {
    {
      const { page, context } = await openBridge(transport);
      const platform = transport === 'webview2' ? 'windows' : 'linux';
      const shape = await page.evaluate(() => {
        const bridge = window.__tockwellBridge;
        const invoke = bridge.invoke;
        try { bridge.invoke = () => 'hijacked'; } catch (_) { /* frozen */ }
        try { window.__tockwellBridge = {}; } catch (_) { /* read-only */ }
        return {
          keys: Object.keys(bridge),
          platform: bridge.platform,
          kept: window.__tockwellBridge === bridge && bridge.invoke === invoke,
          url: bridge.convertFileSrc('C:\\Users\\Zoë\\My Pictures/custom-background.png'),
        };
      });
      const prefix = platform === 'windows' ? 'http://asset.localhost/' : 'asset://localhost/';
      assert.deepEqual(shape, {
        keys: ['invoke', 'listen', 'convertFileSrc', 'platform'],
        platform,
        kept: true,
        url: `${prefix}C%3A%5CUsers%5CZo%C3%AB%5CMy%20Pictures%2Fcustom-background.png`,
      });
      await context.close();
    }
  });
}

test('webkit: a message the shell cannot read is rejected with the text of its refusal', async () => {
  const { page, context } = await openBridge('webkit');
  const reason = await page.evaluate(() => window.__tockwellBridge.invoke('unreadable').catch((r) => r));
  assert.equal(reason, 'Invalid command call.');
  await context.close();
});

test('webkit: the events request waits for the document to load, and one stays open', async () => {
  const { page, context } = await openBridge('webkit');
  await page.waitForFunction(() => window.__host.waits > 0);
  const host = await page.evaluate(async () => {
    window.__host.deliver(JSON.stringify({ event: 'x' }));
    window.__host.deliver(JSON.stringify({ event: 'y' }));
    await new Promise((resolve) => setTimeout(resolve, 100));
    return { waits: window.__host.waits, afterLoad: window.__host.firstWaitAfterLoad };
  });
  // One request per answer, plus the one open now.
  assert.deepEqual(host, { waits: 3, afterLoad: true });
  await context.close();
});

test('without a transport there is no bridge, and no error', async () => {
  const { page, context, errors } = await openBridge(null, 'windows');
  assert.equal(await page.evaluate(() => typeof window.__tockwellBridge), 'undefined');
  assert.deepEqual(errors, []);
  await context.close();
});
