import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, operate, calls, waitFor } from './harness.mjs';

const openPage = useBrowser();

const LEFT = { id: 'DUMMY0 1024x768', label: 'DUMMY0 — 1024 × 768', connected: true };
const RIGHT = { id: 'DUMMY1 800x600', label: 'DUMMY1 — 800 × 600', connected: true };

const options = (page) => page.$$eval('#display-select option', (os) => os.map((o) => [o.value, o.textContent]));
const chosen = (page) => page.inputValue('#display-select');
const displayCalls = async (page) => (await calls(page)).filter((c) => c.command === 'set_display').map((c) => c.args);

test('the Screens group follows Comfort; Display lists the current display and each monitor', async () => {
  const { page, context, errors } = await openPage({ bridge: { displays: { display: RIGHT.id, displays: [LEFT, RIGHT] } } });
  await waitFor(page, () => document.querySelectorAll('#display-select option').length === 3);
  assert.equal(await page.$eval('#comfort-settings', (el) => el.nextElementSibling.id), 'screens-settings');
  assert.equal(await page.textContent('#screens-settings .group-title'), 'Screens');
  assert.deepEqual(await options(page), [['', 'Current display'], [LEFT.id, LEFT.label], [RIGHT.id, RIGHT.label]]);
  assert.equal(await chosen(page), RIGHT.id);

  await operate(page, '#display-select', LEFT.id);
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'set_display'));
  assert.deepEqual(await displayCalls(page), [{ id: LEFT.id }]);
  assert.equal(await chosen(page), LEFT.id);
  // The choice is the shell's: nothing of it goes into the page's record.
  assert.equal((await page.evaluate(() => localStorage.getItem('tockwell-settings') ?? '')).includes('DUMMY'), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a refused choice puts the list back as the shell has it', async () => {
  const { page, context, errors } = await openPage({
    bridge: { failures: { set_display: 'Unknown display.' }, displays: { display: '', displays: [LEFT, RIGHT] } },
  });
  await waitFor(page, () => document.querySelectorAll('#display-select option').length === 3);
  await operate(page, '#display-select', RIGHT.id);
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'set_display'));
  await waitFor(page, () => document.querySelector('#display-select').value === '');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the list follows monitors coming and going; an absent choice stays, marked', async () => {
  const { page, context, errors } = await openPage({ bridge: { displays: { display: RIGHT.id, displays: [LEFT, RIGHT] } } });
  await waitFor(page, () => document.querySelectorAll('#display-select option').length === 3);
  const emit = (record) => page.evaluate((r) => window.__bridgeControl.emit('window:displays-change', r), record);

  await emit({ display: RIGHT.id, displays: [LEFT, { ...RIGHT, connected: false }] });
  assert.deepEqual(await options(page), [['', 'Current display'], [LEFT.id, LEFT.label], [RIGHT.id, `${RIGHT.label} (not connected)`]]);
  assert.equal(await chosen(page), RIGHT.id);

  const third = { id: 'DP-3 2560x1440', label: 'DP-3 — 2560 × 1440', connected: true };
  await emit({ display: RIGHT.id, displays: [LEFT, RIGHT, third] });
  assert.deepEqual((await options(page)).map(([value]) => value), ['', LEFT.id, RIGHT.id, third.id]);
  assert.equal(await chosen(page), RIGHT.id);

  // What is not a record changes nothing; ill-formed entries are left out and
  // a choice the list does not name reads as the current display.
  await emit('nonsense');
  await emit({ display: 7, displays: 'DUMMY0' });
  assert.equal((await options(page)).length, 4);
  await emit({ display: 'gone', displays: [LEFT, { id: '', label: 'x', connected: true }, { id: 'a', label: 5, connected: true },
    { id: 'b', label: '<b>B</b>', connected: 'yes' }, null] });
  assert.deepEqual(await options(page), [['', 'Current display'], [LEFT.id, LEFT.label]]);
  assert.equal(await chosen(page), '');
  assert.deepEqual(errors, []);
  await context.close();
});

test('Display works from the keyboard and is named for assistive technology', async () => {
  const { page, context, errors } = await openPage({ bridge: { displays: { display: '', displays: [LEFT, RIGHT] } } });
  await waitFor(page, () => document.querySelectorAll('#display-select option').length === 3);
  await page.click('#settings-button');
  await page.focus('#keep-awake-toggle');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'display-select');
  assert.match(await page.locator('#display-select').ariaSnapshot(), /^- combobox "Display"/);
  assert.equal(await page.$eval('#display-select', (el) => el.getAttribute('aria-describedby')), 'display-note');

  await page.keyboard.press('ArrowDown');
  await waitFor(page, () => window.__bridgeControl.calls.some((c) => c.command === 'set_display'));
  assert.deepEqual(await displayCalls(page), [{ id: LEFT.id }]);
  await page.keyboard.press('ArrowDown');
  await waitFor(page, () => window.__bridgeControl.calls.filter((c) => c.command === 'set_display').length === 2);
  assert.deepEqual(await displayCalls(page), [{ id: LEFT.id }, { id: RIGHT.id }]);
  assert.equal(await chosen(page), RIGHT.id);
  assert.deepEqual(errors, []);
  await context.close();
});

test('without the shell, or with an older one, only the current display is offered', async () => {
  for (const bridge of [null, { failures: { get_displays: 'Unknown command.' } }]) {
    const { page, context, errors } = await openPage({ bridge });
    await page.click('#settings-button');
    assert.deepEqual(await options(page), [['', 'Current display']]);
    assert.equal(await page.$eval('#display-select', (el) => el.disabled), bridge === null);
    assert.deepEqual(errors, []);
    await context.close();
  }
});
