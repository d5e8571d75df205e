import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, storedSettings, calls, waitFor } from './harness.mjs';

const openPage = useBrowser();
const KEY = 'tockwell-settings';

const keepAwakeCalls = async (page) =>
  (await calls(page)).filter((c) => c.command === 'set_keep_awake').map((c) => c.args);

test('the switch sits in the Comfort group, on by default', async () => {
  const { page, context } = await openPage({ bridge: {} });
  const layout = await page.evaluate(() => {
    const toggle = document.getElementById('keep-awake-toggle');
    const group = toggle.closest('.settings-content > section');
    return {
      title: group.querySelector('.group-title')?.textContent,
      label: toggle.closest('.setting-row').querySelector('.setting-label')?.textContent,
      checked: toggle.checked,
    };
  });
  assert.deepEqual(layout, { title: 'Comfort', label: 'Keep screen awake in fullscreen', checked: true });
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'set_keep_awake'));
  assert.deepEqual(await keepAwakeCalls(page), [{ enabled: true }]);
  await context.close();
});

test('the switch is stored in the settings record and told to the shell at once and at start-up', async () => {
  const { page, context } = await openPage({ bridge: {} });
  await operate(page, '#keep-awake-toggle');
  assert.equal((await storedSettings(page)).keepScreenAwake, false);
  assert.deepEqual(await keepAwakeCalls(page), [{ enabled: true }, { enabled: false }]);
  await page.reload();
  assert.equal(await page.isChecked('#keep-awake-toggle'), false);
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'set_keep_awake'));
  assert.deepEqual(await keepAwakeCalls(page), [{ enabled: false }]);
  await context.close();
});

test('a failing shell or no shell at all leaves the switch working and says nothing', async () => {
  for (const bridge of [{ failures: { set_keep_awake: 'Unknown command.' } }, null]) {
    const { page, context, errors } = await openPage({
      bridge, storage: { [KEY]: JSON.stringify({ keepScreenAwake: false }) },
    });
    assert.equal(await page.isChecked('#keep-awake-toggle'), false);
    await operate(page, '#keep-awake-toggle');
    assert.equal(await page.isChecked('#keep-awake-toggle'), true);
    assert.equal((await storedSettings(page)).keepScreenAwake, true);
    assert.deepEqual(errors, []);
    await context.close();
  }
});
