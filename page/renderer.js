'use strict';

// ---------------------------------------------------------------------------
// Native bridge wrapper: the page's only door to the shell. Nothing below this
// block touches the bridge; everything else tests for `window.tockwell`.
// ---------------------------------------------------------------------------

// The shell's platform as its bridge names it ("linux", "windows"); null in a
// plain browser.
const nativePlatform = window.__tockwellBridge && typeof window.__tockwellBridge.platform === 'string'
  ? window.__tockwellBridge.platform : null;

if (window.__tockwellBridge) {
  const bridge = window.__tockwellBridge;
  const call = (command, args = {}) => bridge.invoke(command, args);

  window.tockwell = {
    toggleFullscreen: () => call('toggle_fullscreen'),
    isFullscreen: () => call('is_fullscreen'),
    onTrayHideStart: (callback) => bridge.listen('window:tray-hide-start', callback),
    onTrayHideReset: (callback) => bridge.listen('window:tray-hide-reset', callback),
    getPreferences: () => call('get_preferences'),
    setPreference: (key, value) => call('set_preference', { key, value }),
    getAppInfo: () => call('get_app_info'),
    openExternal: (url) => call('open_external', { url }),
    chooseBackgroundImage: () =>
      call('choose_background_image').then((image) =>
        image ? { name: image.name, url: bridge.convertFileSrc(image.path) } : null),
    clearBackgroundImage: () => call('clear_background_image'),
  };
}

// ---------------------------------------------------------------------------
// Settings model
// ---------------------------------------------------------------------------

const STORAGE_KEY = 'tockwell-settings';
const LEGACY_STORAGE_KEY = 'rurazodoz-settings';
const localTimezone = new Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';

const defaultSettings = Object.freeze({
  format: '12',
  showMeridiem: true,
  blinkSeparators: false,
  showSeconds: true,
  showDate: true,
  dateFormat: 'long',
  keepDateVisible: false,
  timezone: localTimezone,
  theme: 'dark',
  clockFont: 'default',
  customClockColor: '#111832',
  customNumbersColor: '#e9efff',
  customBackgroundColor: '#0b1020',
  customBackgroundImage: '',
  customBackgroundImageName: '',
  clockSize: 100,
  dateSize: 14,
});

function loadSettings() {
  try {
    const text = localStorage.getItem(STORAGE_KEY)
      || localStorage.getItem(LEGACY_STORAGE_KEY)
      || '{}';
    const stored = JSON.parse(text);
    // Only a plain object carries settings; null, numbers, strings and arrays add nothing.
    const isRecord = stored !== null && typeof stored === 'object' && !Array.isArray(stored);
    return { ...defaultSettings, ...(isRecord ? stored : {}) };
  } catch {
    return { ...defaultSettings };
  }
}

function saveSettings() {
  localStorage.setItem(STORAGE_KEY, JSON.stringify(settings));
}

function updateSetting(key, value) {
  settings[key] = value;
  saveSettings();
  syncControls();
  updateClock();
  revealInterface();
}

let settings = loadSettings();

// ---------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------

const body = document.body;
const clockElement = document.getElementById('clock');
const meridiemElement = document.getElementById('meridiem');
const dateElement = document.getElementById('date');
const timezoneLabel = document.getElementById('timezone-label');
const timezoneSelect = document.getElementById('timezone-select');
const dateFormatSelect = document.getElementById('date-format-select');
const settingsPanel = document.getElementById('settings-panel');
const settingsContent = settingsPanel.querySelector('.settings-content');
const aboutPanel = document.getElementById('about-panel');
const panelScrim = document.getElementById('panel-scrim');
const settingsButton = document.getElementById('settings-button');
const aboutButton = document.getElementById('about-button');
const fullscreenButton = document.getElementById('fullscreen-button');
const clockColorInput = document.getElementById('clock-color');
const numbersColorInput = document.getElementById('numbers-color');
const backgroundColorInput = document.getElementById('background-color');
const chooseImageButton = document.getElementById('choose-background-image');
const removeImageButton = document.getElementById('remove-background-image');

const byId = (id) => document.getElementById(id);

// Writes that repeat the current value are skipped: the 100 ms refresh would
// otherwise invalidate style and layout ten times a second for nothing.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setAttribute(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function setHidden(element, hidden) {
  if (element.hidden !== hidden) element.hidden = hidden;
}

// ---------------------------------------------------------------------------
// Page state
// ---------------------------------------------------------------------------

const IDLE_DELAY_MS = 2800;
const FLIP_DURATION_MS = 390;
const REFRESH_INTERVAL_MS = 100;
const FULLSCREEN_CHECK_DELAY_MS = 50;

const noPreferences = () => ({ minimizeToTray: false, startAtLogin: false, openFullscreen: false });

const flipTimers = new WeakMap();
let appPreferences = noPreferences();
let appInfo = null;
const pendingAppPreferences = new Set();
let idleTimer;

// ---------------------------------------------------------------------------
// Time and date formatting
// ---------------------------------------------------------------------------

const timezoneNames = [
  ['Local', localTimezone],
  ['UTC', 'UTC'],
  ['New York', 'America/New_York'],
  ['Chicago', 'America/Chicago'],
  ['Denver', 'America/Denver'],
  ['Los Angeles', 'America/Los_Angeles'],
  ['Sao Paulo', 'America/Sao_Paulo'],
  ['London', 'Europe/London'],
  ['Paris', 'Europe/Paris'],
  ['Cairo', 'Africa/Cairo'],
  ['Johannesburg', 'Africa/Johannesburg'],
  ['Dubai', 'Asia/Dubai'],
  ['Singapore', 'Asia/Singapore'],
  ['Manila', 'Asia/Manila'],
  ['Tokyo', 'Asia/Tokyo'],
  ['Sydney', 'Australia/Sydney'],
];

// Building a formatter costs about thirty times as much as using one, and the
// refresh needs two, ten times a second. A formatter is reused only under a key
// naming every setting that its locale and options come from, so a new zone or
// format gets a new formatter on the very next refresh.
const formatterCache = new Map();

function getFormatter(key, locale, buildOptions) {
  let formatter = formatterCache.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, buildOptions());
    formatterCache.set(key, formatter);
  }
  return formatter;
}

function partsOf(formatter, instant) {
  const parts = {};
  for (const { type, value } of formatter.formatToParts(instant)) {
    if (type !== 'literal') parts[type] = value;
  }
  return parts;
}

function getClockState(instant = new Date()) {
  const { format, timezone } = settings;
  const formatter = getFormatter(`time|${format}|${timezone}`, format === '24' ? 'en-GB' : 'en-US', () => ({
    timeZone: timezone,
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: format === '12',
  }));
  const parts = partsOf(formatter, instant);
  const hour = parts.hour.padStart(2, '0');
  return {
    value: settings.showSeconds
      ? `${hour}:${parts.minute}:${parts.second}`
      : `${hour}:${parts.minute}`,
    meridiem: settings.format === '12' ? parts.dayPeriod : '',
    date: formatDate(instant),
  };
}

const dateFormatOptions = {
  long: { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' },
  medium: { month: 'short', day: 'numeric', year: 'numeric' },
  short: { month: '2-digit', day: '2-digit', year: 'numeric' },
};

function formatDate(instant) {
  const { dateFormat, timezone } = settings;
  const key = `date|${dateFormat}|${timezone}`;
  if (dateFormat === 'iso') {
    const formatter = getFormatter(key, 'en-CA', () => ({
      timeZone: timezone, year: 'numeric', month: '2-digit', day: '2-digit',
    }));
    const parts = partsOf(formatter, instant);
    return `${parts.year}-${parts.month}-${parts.day}`;
  }
  const options = Object.hasOwn(dateFormatOptions, dateFormat) ? dateFormatOptions[dateFormat] : {};
  return getFormatter(key, 'en-US', () => ({ timeZone: timezone, ...options })).format(instant);
}

function populateTimezones() {
  timezoneSelect.replaceChildren();
  const added = new Set();
  for (const [label, zone] of timezoneNames) {
    if (added.has(zone)) continue;
    added.add(zone);
    const text = zone === localTimezone ? `${label} \u00b7 local` : label;
    timezoneSelect.append(new Option(text, zone));
  }
  if (!added.has(settings.timezone)) {
    timezoneSelect.append(new Option(settings.timezone.replaceAll('_', ' '), settings.timezone));
  }
  timezoneSelect.value = settings.timezone;
}

function formatTimezoneLabel(zone) {
  if (zone === localTimezone) return 'Local time';
  const row = timezoneNames.find(([, id]) => id === zone);
  return `${row ? row[0] : zone.replaceAll('_', ' ')} time`;
}

// The second and the settings that the clock's texts were last drawn from. The
// texts depend on nothing else, so a refresh that finds both unchanged (nine in
// ten of them) has nothing to format or write.
let drawnClockKey = '';

function updateClock() {
  const instant = new Date();
  const { format, timezone, dateFormat, showSeconds, showMeridiem } = settings;
  const key = `${Math.floor(instant.getTime() / 1000)}|${format}|${timezone}|${dateFormat}|${showSeconds}|${showMeridiem}`;
  if (key === drawnClockKey) return;
  const state = getClockState(instant);
  const meridiemVisible = format === '12' && showMeridiem;
  updateDigits(state.value);
  setAttribute(clockElement, 'aria-label', meridiemVisible ? `${state.value} ${state.meridiem}` : state.value);
  setText(meridiemElement, meridiemVisible ? state.meridiem : '');
  setHidden(meridiemElement, !meridiemVisible);
  setText(dateElement, state.date);
  setText(timezoneLabel, formatTimezoneLabel(timezone));
  drawnClockKey = key;
}

// ---------------------------------------------------------------------------
// Flip digit renderer
// ---------------------------------------------------------------------------

const DIGIT_PIECES = ['digit-half digit-top', 'digit-half digit-bottom', 'flap flap-top', 'flap flap-bottom'];

function createDigit(character) {
  const card = document.createElement('div');
  card.className = 'digit';
  card.dataset.value = character;
  for (const classes of DIGIT_PIECES) {
    const piece = document.createElement('div');
    piece.className = classes;
    const glyph = document.createElement('span');
    glyph.textContent = character;
    piece.append(glyph);
    card.append(piece);
  }
  return card;
}

// Texts of the four pieces, in the order top half, bottom half, top flap, bottom flap.
function setDigitTexts(card, texts) {
  for (let index = 0; index < 4; index += 1) {
    setText(card.children[index].firstChild, texts[index]);
  }
}

// The cards of `clock` in document order, as the last rebuild made them.
let digitCards = [];

function renderClockValue(value) {
  clockElement.replaceChildren();
  const groups = value.split(':');
  groups.forEach((group, index) => {
    const groupElement = document.createElement('div');
    groupElement.className = 'clock-group';
    for (const character of group) groupElement.append(createDigit(character));
    clockElement.append(groupElement);
    if (index < groups.length - 1) {
      const separator = document.createElement('span');
      separator.className = 'clock-separator';
      separator.textContent = ':';
      separator.setAttribute('aria-hidden', 'true');
      clockElement.append(separator);
    }
  });
  digitCards = [...clockElement.querySelectorAll('.digit')];
}

function updateDigits(nextValue) {
  const cards = digitCards;
  const nextDigits = [...nextValue.replaceAll(':', '')];
  if (cards.length !== nextDigits.length) {
    renderClockValue(nextValue);
    return;
  }

  const flipping = [];
  cards.forEach((card, index) => {
    const previous = card.dataset.value;
    const next = nextDigits[index];
    if (previous === next) return;
    clearTimeout(flipTimers.get(card));
    card.dataset.value = next;
    card.classList.remove('is-changing');
    setDigitTexts(card, [next, previous, previous, next]);
    flipping.push([card, next]);
  });
  if (flipping.length === 0) return;

  // One forced layout applies every removal of `is-changing` above, so both
  // flap animations start again from their beginning when the class returns.
  void clockElement.offsetWidth;
  for (const [card, next] of flipping) {
    card.classList.add('is-changing');
    flipTimers.set(card, setTimeout(() => finishDigitFlip(card, next), FLIP_DURATION_MS));
  }
}

function finishDigitFlip(card, digit) {
  if (!card.isConnected || card.dataset.value !== digit) return;
  setDigitTexts(card, [digit, digit, digit, digit]);
  card.classList.remove('is-changing');
  flipTimers.delete(card);
}

// ---------------------------------------------------------------------------
// Settings panel controls
// ---------------------------------------------------------------------------

const choiceGroups = [
  ['[data-format]', 'format', 'format'],
  ['[data-theme-choice]', 'themeChoice', 'theme'],
  ['[data-font-choice]', 'fontChoice', 'clockFont'],
];

const settingToggles = [
  ['meridiem-toggle', 'showMeridiem'],
  ['separator-toggle', 'blinkSeparators'],
  ['seconds-toggle', 'showSeconds'],
  ['date-toggle', 'showDate'],
  ['keep-date-toggle', 'keepDateVisible'],
];

const colorInputs = [
  [clockColorInput, 'clock-color-value', 'customClockColor'],
  [numbersColorInput, 'numbers-color-value', 'customNumbersColor'],
  [backgroundColorInput, 'background-color-value', 'customBackgroundColor'],
];

const systemToggles = [
  ['tray-toggle', 'minimizeToTray'],
  ['startup-toggle', 'startAtLogin'],
  ['open-fullscreen-toggle', 'openFullscreen'],
];

function cssUrl(url) {
  return `url("${url.replace(/["\\\r\n]/g, '')}")`;
}

function syncPresentation() {
  body.dataset.theme = settings.theme;
  body.dataset.clockFont = settings.clockFont;
  body.classList.toggle('show-meridiem', settings.format === '12' && Boolean(settings.showMeridiem));
  body.classList.toggle('blink-separators', Boolean(settings.blinkSeparators));
  body.classList.toggle('keep-date-visible', Boolean(settings.showDate && settings.keepDateVisible));
  setHidden(dateElement, !settings.showDate);
  body.style.setProperty('--custom-clock-color', settings.customClockColor);
  body.style.setProperty('--custom-numbers-color', settings.customNumbersColor);
  body.style.setProperty('--custom-bg-color', settings.customBackgroundColor);
  body.style.setProperty('--custom-bg-image',
    settings.customBackgroundImage ? cssUrl(settings.customBackgroundImage) : 'none');
  body.classList.toggle('has-custom-background',
    settings.theme === 'custom' && settings.customBackgroundImage !== '');
  body.style.setProperty('--clock-scale', String(settings.clockSize / 100));
  body.style.setProperty('--date-size', `${settings.dateSize}px`);
}

function setDisabled(control, container, disabled) {
  control.disabled = disabled;
  container.classList.toggle('is-disabled', disabled);
}

function syncControls() {
  for (const [selector, dataKey, settingKey] of choiceGroups) {
    for (const button of document.querySelectorAll(selector)) {
      const active = button.dataset[dataKey] === settings[settingKey];
      button.classList.toggle('active', active);
      button.setAttribute('role', 'radio');
      button.setAttribute('aria-checked', String(active));
    }
  }

  for (const [id, key] of settingToggles) byId(id).checked = Boolean(settings[key]);

  byId('clock-size').value = String(settings.clockSize);
  byId('date-size').value = String(settings.dateSize);
  setText(byId('clock-size-value'), `${settings.clockSize}%`);
  setText(byId('date-size-value'), `${settings.dateSize}px`);

  dateFormatSelect.value = settings.dateFormat;
  timezoneSelect.value = settings.timezone;

  const dateOff = !settings.showDate;
  setDisabled(dateFormatSelect, byId('date-format-setting'), dateOff);
  setDisabled(byId('keep-date-toggle'), byId('keep-date-setting'), dateOff);
  setDisabled(byId('date-size'), byId('date-size-setting'), dateOff);
  setDisabled(byId('meridiem-toggle'), byId('meridiem-setting'), settings.format !== '12');

  setHidden(byId('custom-colors'), settings.theme !== 'custom');

  for (const [input, codeId, key] of colorInputs) {
    input.value = settings[key];
    setText(byId(codeId), settings[key]);
  }

  setText(byId('background-image-name'), settings.customBackgroundImageName || 'No image selected');
  setHidden(removeImageButton, !settings.customBackgroundImage);

  syncPresentation();
}

// The system group's words where the document's ("Windows", "Start at Windows
// startup") would be wrong.
const PLATFORM_WORDS = {
  linux: { group: 'System', startup: 'Start at login' },
};

function applyPlatformWords() {
  const words = PLATFORM_WORDS[nativePlatform];
  if (!words) return;
  setText(document.querySelector('.system-settings .group-title'), words.group);
  setText(byId('startup-toggle').closest('.setting-row').querySelector('.setting-label'), words.startup);
}

function syncSystemControls() {
  for (const [id, key] of systemToggles) byId(id).checked = Boolean(appPreferences[key]);
}

async function updateAppPreference(key, value, input) {
  if (!window.tockwell || pendingAppPreferences.has(key)) return;
  const scrollTop = settingsContent.scrollTop;
  window.scrollTo(0, 0);
  pendingAppPreferences.add(key);
  try {
    const answer = await window.tockwell.setPreference(key, value);
    if (answer === null || typeof answer !== 'object') throw new Error('no record');
    appPreferences = answer;
  } catch {
    input.checked = Boolean(appPreferences[key]);
  } finally {
    pendingAppPreferences.delete(key);
    syncSystemControls();
    // The switch's focus change may scroll the panel body or the window.
    const restoreScroll = () => {
      settingsContent.scrollTop = scrollTop;
      window.scrollTo(0, 0);
    };
    restoreScroll();
    requestAnimationFrame(restoreScroll);
  }
}

async function chooseBackgroundImage() {
  if (!window.tockwell) return;
  chooseImageButton.disabled = true;
  try {
    const image = await window.tockwell.chooseBackgroundImage();
    if (!image) return;
    settings.customBackgroundImage = image.url;
    settings.customBackgroundImageName = image.name;
    saveSettings();
    syncControls();
    revealInterface();
  } catch {
    // A failed dialog leaves the record as it was.
  } finally {
    chooseImageButton.disabled = false;
  }
}

// Asks the shell to delete its stored picture; false when that failed.
async function clearStoredImage() {
  if (!window.tockwell) return true;
  try {
    await window.tockwell.clearBackgroundImage();
    return true;
  } catch {
    return false;
  }
}

async function removeBackgroundImage() {
  if (!(await clearStoredImage())) return;
  settings.customBackgroundImage = '';
  settings.customBackgroundImageName = '';
  saveSettings();
  syncControls();
  revealInterface();
}

async function resetCustomColors() {
  if (!(await clearStoredImage())) return;
  settings.customClockColor = defaultSettings.customClockColor;
  settings.customNumbersColor = defaultSettings.customNumbersColor;
  settings.customBackgroundColor = defaultSettings.customBackgroundColor;
  settings.customBackgroundImage = '';
  settings.customBackgroundImageName = '';
  saveSettings();
  syncControls();
  updateClock();
  revealInterface();
}

function attachSettingsListeners() {
  for (const [selector, dataKey, settingKey] of choiceGroups) {
    for (const button of document.querySelectorAll(selector)) {
      button.addEventListener('click', () => updateSetting(settingKey, button.dataset[dataKey]));
    }
  }
  for (const [id, key] of settingToggles) {
    const toggle = byId(id);
    toggle.addEventListener('change', () => updateSetting(key, toggle.checked));
  }
  for (const [id, key] of [['clock-size', 'clockSize'], ['date-size', 'dateSize']]) {
    const slider = byId(id);
    slider.addEventListener('input', () => updateSetting(key, Number(slider.value)));
  }
  dateFormatSelect.addEventListener('change', () => updateSetting('dateFormat', dateFormatSelect.value));
  timezoneSelect.addEventListener('change', () => updateSetting('timezone', timezoneSelect.value));
  for (const [input, , key] of colorInputs) {
    input.addEventListener('input', () => updateSetting(key, input.value.toLowerCase()));
  }
  chooseImageButton.addEventListener('click', chooseBackgroundImage);
  removeImageButton.addEventListener('click', removeBackgroundImage);
  byId('reset-custom-colors').addEventListener('click', resetCustomColors);
  for (const [id, key] of systemToggles) {
    const toggle = byId(id);
    toggle.addEventListener('change', () => updateAppPreference(key, toggle.checked, toggle));
  }
}

// ---------------------------------------------------------------------------
// Interface chrome
// ---------------------------------------------------------------------------

const panelControls = [[settingsPanel, settingsButton], [aboutPanel, aboutButton]];

function isPanelOpen() {
  return settingsPanel.classList.contains('is-open') || aboutPanel.classList.contains('is-open');
}

function scheduleIdle() {
  clearTimeout(idleTimer);
  idleTimer = undefined;
  if (isPanelOpen()) return;
  idleTimer = setTimeout(() => body.classList.add('ui-idle'), IDLE_DELAY_MS);
}

function revealInterface() {
  if (body.classList.contains('ui-idle')) body.classList.remove('ui-idle');
  scheduleIdle();
}

function concealInterface() {
  clearTimeout(idleTimer);
  idleTimer = undefined;
  body.classList.add('ui-idle');
}

function setPanelOpen(panel, button, open) {
  panel.classList.toggle('is-open', open);
  panel.setAttribute('aria-hidden', String(!open));
  button.setAttribute('aria-expanded', String(open));
}

function togglePanel(target) {
  const open = !target.classList.contains('is-open');
  for (const [panel, button] of panelControls) setPanelOpen(panel, button, open && panel === target);
  panelScrim.classList.toggle('is-visible', open);
  body.classList.remove('ui-idle');
  clearTimeout(idleTimer);
  idleTimer = undefined;
  if (!open) scheduleIdle();
}

function closePanels() {
  for (const [panel, button] of panelControls) setPanelOpen(panel, button, false);
  panelScrim.classList.remove('is-visible');
  scheduleIdle();
}

async function syncFullscreenButton() {
  if (!window.tockwell) return;
  let fullscreen;
  try {
    fullscreen = await window.tockwell.isFullscreen();
  } catch {
    return;
  }
  fullscreenButton.classList.toggle('is-fullscreen', fullscreen === true);
  fullscreenButton.setAttribute('aria-label', fullscreen === true ? 'Exit fullscreen' : 'Enter fullscreen');
  fullscreenButton.setAttribute('title', fullscreen === true ? 'Exit fullscreen (F)' : 'Fullscreen (F)');
}

async function toggleFullscreen() {
  if (!window.tockwell) return;
  try {
    await window.tockwell.toggleFullscreen();
  } catch {
    return;
  }
  await syncFullscreenButton();
}

function populateAboutPanel(info) {
  appInfo = info;
  byId('about-name').textContent = info.name;
  byId('about-version').textContent = `${info.name} v${info.version}`;
  byId('about-author').textContent = info.author;
}

function openAppLink(field) {
  const url = appInfo ? appInfo[field] : undefined;
  if (typeof url !== 'string' || url === '' || !window.tockwell) return;
  window.tockwell.openExternal(url).catch(() => {});
}

function handleKeydown(event) {
  revealInterface();
  const tag = document.activeElement ? document.activeElement.tagName : '';
  if (String(event.key).toLowerCase() === 'f' && tag !== 'INPUT' && tag !== 'SELECT' && tag !== 'TEXTAREA') {
    fullscreenButton.click();
  }
  if (event.key === 'Escape' && isPanelOpen()) closePanels();
}

function attachChromeListeners() {
  for (const button of document.querySelectorAll('[data-app-link]')) {
    button.addEventListener('click', () => openAppLink(button.dataset.appLink));
  }
  settingsButton.addEventListener('click', () => togglePanel(settingsPanel));
  aboutButton.addEventListener('click', () => togglePanel(aboutPanel));
  for (const closer of [byId('close-settings'), byId('close-about'), panelScrim]) {
    closer.addEventListener('click', closePanels);
  }
  fullscreenButton.addEventListener('click', toggleFullscreen);
  byId('hint-button').addEventListener('click', () => fullscreenButton.click());

  for (const type of ['mousemove', 'mousedown', 'touchstart']) {
    document.addEventListener(type, revealInterface, { passive: true });
  }
  document.addEventListener('mouseleave', concealInterface, { passive: true });
  window.addEventListener('blur', concealInterface);
  window.addEventListener('focus', revealInterface);
  document.addEventListener('keydown', handleKeydown);
  window.addEventListener('scroll', () => {
    if (window.scrollX !== 0 || window.scrollY !== 0) window.scrollTo(0, 0);
  }, { passive: true });
}

// ---------------------------------------------------------------------------
// Native features
// ---------------------------------------------------------------------------

async function initializeNativeFeatures() {
  if (!window.tockwell) return;
  const [preferences, info] = await Promise.allSettled([
    window.tockwell.getPreferences(),
    window.tockwell.getAppInfo(),
  ]);
  try {
    if (preferences.status !== 'fulfilled' || info.status !== 'fulfilled') throw new Error('no answer');
    if (preferences.value === null || typeof preferences.value !== 'object') throw new Error('no record');
    appPreferences = preferences.value;
    populateAboutPanel(info.value);
  } catch {
    appPreferences = noPreferences();
  }
  syncSystemControls();
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

applyPlatformWords();
populateTimezones();
syncControls();
renderClockValue(getClockState().value);
updateClock();
setInterval(updateClock, REFRESH_INTERVAL_MS);
scheduleIdle();
initializeNativeFeatures();
attachSettingsListeners();
attachChromeListeners();
window.addEventListener('resize', () => setTimeout(syncFullscreenButton, FULLSCREEN_CHECK_DELAY_MS));
window.addEventListener('pagehide', saveSettings);
if (window.tockwell) {
  Promise.resolve(window.tockwell.onTrayHideStart(() => body.classList.add('tray-minimizing'))).catch(() => {});
  Promise.resolve(window.tockwell.onTrayHideReset(() => body.classList.remove('tray-minimizing'))).catch(() => {});
}
syncFullscreenButton();
