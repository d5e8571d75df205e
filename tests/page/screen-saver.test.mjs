import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, calls, waitFor } from './harness.mjs';

const openPage = useBrowser();

const LEFT = { id: 'DUMMY0 1024x768', label: 'DUMMY0 — 1024 × 768', connected: true };
const ready = { display: '', displays: [LEFT], screenSaverMinutes: 0, blankOtherDisplays: true, screenSaverUnavailable: '' };

const controls = (page) => page.evaluate(() => {
  const select = document.getElementById('screen-saver-select');
  const blank = document.getElementById('blank-others-toggle');
  return {
    options: [...select.options].map((o) => [o.value, o.textContent]),
    minutes: select.value,
    blank: blank.checked,
    disabled: [select.disabled, blank.disabled],
    note: document.getElementById('screen-saver-note').textContent,
  };
});
const saverCalls = async (page) => (await calls(page)).filter((c) => c.command === 'set_screen_saver').map((c) => c.args);

test('the screen saver rows: the six choices and the switch, sent to the shell as one record', async () => {
  const { page, context, errors } = await openPage({ bridge: { displays: { ...ready, screenSaverMinutes: 5, blankOtherDisplays: false } } });
  await waitFor(page, () => document.getElementById('screen-saver-select').value === '5');
  const shown = await controls(page);
  assert.deepEqual(shown.options, [['0', 'Off'], ['1', '1 minute'], ['5', '5 minutes'], ['10', '10 minutes'],
    ['15', '15 minutes'], ['30', '30 minutes']]);
  assert.equal(shown.blank, false);
  assert.deepEqual(shown.disabled, [false, false]);
  // The rows sit in the Screens group, after Display.
  assert.equal(await page.$eval('#screen-saver-select', (el) => el.closest('section').id), 'screens-settings');

  await operate(page, '#screen-saver-select', '30');
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'set_screen_saver'));
  await operate(page, '#blank-others-toggle');
  await waitFor(page, () => window.__bridgeControl.calls.filter((c) => c.command === 'set_screen_saver').length === 2);
  assert.deepEqual(await saverCalls(page), [{ minutes: 30, blankOthers: false }, { minutes: 30, blankOthers: true }]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('disabled with the reason where the desktop cannot tell idle time, an older shell, or no shell', async () => {
  const reason = 'This desktop does not tell programs how long it has been left alone.';
  const cases = [
    [{ bridge: { displays: { ...ready, screenSaverUnavailable: reason } } }, reason],
    // A shell that knows displays but says nothing of a screen saver.
    [{ bridge: { displays: { display: '', displays: [LEFT] } } }, 'This version of Tockwell cannot start as a screen saver.'],
    [{}, 'Without keyboard or mouse input, the clock fills the display'],
  ];
  for (const [options, note] of cases) {
    const { page, context, errors } = await openPage(options);
    if (options.bridge) await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'get_displays'));
    await waitFor(page, (text) => document.getElementById('screen-saver-note').textContent === text, note);
    assert.deepEqual((await controls(page)).disabled, [true, true], note);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a refused change puts the controls back as the shell has them; garbage from the shell reads as off', async () => {
  const { page, context, errors } = await openPage({
    bridge: { failures: { set_screen_saver: 'The disk is full.' }, displays: { ...ready, screenSaverMinutes: 7, blankOtherDisplays: 'yes' } },
  });
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'get_displays'));
  assert.equal((await controls(page)).minutes, '0');
  assert.equal((await controls(page)).blank, true);
  await operate(page, '#screen-saver-select', '10');
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'set_screen_saver'));
  await waitFor(page, () => document.getElementById('screen-saver-select').value === '0');
  assert.deepEqual(errors, []);
  await context.close();
});

test('from the keyboard: Tab reaches both controls, arrows change the minutes, Space the switch', async () => {
  const { page, context, errors } = await openPage({ bridge: { displays: ready } });
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'get_displays'));
  await page.click('#settings-button');
  await waitFor(page, () => document.getElementById('settings-panel').classList.contains('is-open'));
  await page.focus('#display-select');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'screen-saver-select');
  await page.keyboard.press('ArrowDown');
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'set_screen_saver'));
  assert.deepEqual((await saverCalls(page))[0], { minutes: 1, blankOthers: true });
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'blank-others-toggle');
  await page.keyboard.press('Space');
  await waitFor(page, () => window.__bridgeControl.calls.filter((c) => c.command === 'set_screen_saver').length === 2);
  assert.deepEqual((await saverCalls(page))[1], { minutes: 1, blankOthers: false });
  assert.deepEqual(errors, []);
  await context.close();
});

test('while the screen saver shows: panels closed, chrome idle, no pointer; after it the pointer is back', async () => {
  const { page, context, errors } = await openPage({ bridge: { displays: ready } });
  await page.click('#settings-button');
  await waitFor(page, () => document.getElementById('settings-panel').classList.contains('is-open'));
  await page.evaluate(() => window.__bridgeControl.emit('window:screen-saver', true));
  const during = await page.evaluate(() => [document.querySelector('.is-open') === null,
    document.body.classList.contains('ui-idle'), getComputedStyle(document.querySelector('#clock .digit')).cursor]);
  assert.deepEqual(during, [true, true, 'none']);
  await page.evaluate(() => window.__bridgeControl.emit('window:screen-saver', false));
  assert.equal(await page.evaluate(() => document.body.classList.contains('screen-saver')), false);
  assert.deepEqual(errors, []);
  await context.close();
});
