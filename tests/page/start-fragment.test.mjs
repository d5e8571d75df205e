import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, waitFor } from './harness.mjs';

const openPage = useBrowser();
const KEY = 'tockwell-settings';

const settingsOpen = (page) => page.evaluate(() => document.getElementById('settings-panel').classList.contains('is-open'));

test('the shell can ask for the settings panel at start and later', async () => {
  const started = await openPage({ bridge: {}, fragment: '#settings' });
  await waitFor(started.page, () => document.getElementById('settings-panel').classList.contains('is-open'));
  assert.deepEqual(started.errors, []);
  await started.context.close();

  const { page, context, errors } = await openPage({ bridge: {} });
  assert.equal(await settingsOpen(page), false);
  await page.evaluate(() => window.__bridgeControl.emit('window:open-settings'));
  assert.equal(await settingsOpen(page), true);
  // Asked again while open: it stays open.
  await page.evaluate(() => window.__bridgeControl.emit('window:open-settings'));
  assert.equal(await settingsOpen(page), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('as a screen saver the clock stays alone, whatever arrives, and nothing is saved', async () => {
  // A record as an older page stored it: a page that saves writes it whole.
  const stored = JSON.stringify({ keepScreenAwake: false });
  for (const [fragment, saves] of [['#screen-saver', false], ['', true]]) {
    const { page, context, errors } = await openPage({ bridge: {}, fragment, storage: { [KEY]: stored } });
    if (!saves) {
      assert.deepEqual(await page.evaluate(() => [...document.body.classList].filter((c) => ['ui-idle', 'screen-saver'].includes(c)).sort()),
        ['screen-saver', 'ui-idle']);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).cursor), 'none');
      await page.mouse.move(300, 300);
      await page.mouse.move(600, 400);
      await page.keyboard.press('s');
      await page.evaluate(() => window.__bridgeControl.emit('window:open-settings'));
      assert.equal(await page.evaluate(() => document.body.classList.contains('ui-idle')), true);
      assert.equal(await settingsOpen(page), false);
    }
    await page.reload();  // the page hides: a page that saves does it now
    const raw = await page.evaluate((key) => localStorage.getItem(key), KEY);
    assert.equal(raw !== stored, saves, `${fragment || 'the clock'}: ${raw}`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});
