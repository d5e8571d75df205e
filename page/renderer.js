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
  const pictureUrl = (image) =>
    (typeof image.url === 'string' ? image.url : bridge.convertFileSrc(image.path));

  window.tockwell = {
    toggleFullscreen: () => call('toggle_fullscreen'),
    isFullscreen: () => call('is_fullscreen'),
    onTrayHideStart: (callback) => bridge.listen('window:tray-hide-start', callback),
    onTrayHideReset: (callback) => bridge.listen('window:tray-hide-reset', callback),
    // true while nothing of the window is on screen although the web view
    // still counts as visible (covered whole, or on another workspace).
    onOcclusionChange: (callback) =>
      bridge.listen('window:occlusion-change', (event) => callback(event.payload === true)),
    getPreferences: () => call('get_preferences'),
    setPreference: (key, value) => call('set_preference', { key, value }),
    getAppInfo: () => call('get_app_info'),
    openExternal: (url) => call('open_external', { url }),
    // The shell's URL carries the path's own bytes (a path need not be UTF-8);
    // an older shell gives only the path.
    chooseBackgroundImage: () =>
      call('choose_background_image').then((image) =>
        image ? { name: image.name, url: pictureUrl(image) } : null),
    clearBackgroundImage: () => call('clear_background_image'),
    // The picture on disk: { url } or null.
    getBackgroundImage: () =>
      call('get_background_image').then((image) =>
        image && typeof image.path === 'string' ? { url: pictureUrl(image) } : null),
    setKeepAwake: (enabled) => call('set_keep_awake', { enabled }),
    // The refresh ran: the shell ends and reloads a page that stops saying so
    // while it is on screen.
    reportAlive: () => call('page_alive'),
  };
}

// ---------------------------------------------------------------------------
// Settings model
// ---------------------------------------------------------------------------

const STORAGE_KEY = 'tockwell-settings';
const LEGACY_STORAGE_KEY = 'rurazodoz-settings';
// The system's zone. It can change while the page runs (a move, a trip); see
// followLocalTimezone. A system that names no zone the formatter accepts (TZ
// set but empty gives "Etc/Unknown") gets UTC, and the label says so.
const systemZoneOrNull = () => {
  const zone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
  return isUsableZone(zone) ? zone : null;
};
const detectLocalTimezone = () => systemZoneOrNull() || 'UTC';
let localZoneUnknown = systemZoneOrNull() === null;
let localTimezone = detectLocalTimezone();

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
  // World times
  leadingZero: true,
  worldZones: Object.freeze([]),
  // Comfort
  motion: 'system',
  dimAtNight: false,
  dimFrom: '22:00',
  dimTo: '07:00',
  dimLevel: 0.35,
  pixelShift: false,
  // Extra keys: an older page keeps them untouched and reads the rest as before.
  keepScreenAwake: true,
  // `timezone` still holds an IANA id; this says it stands for the system's
  // zone, so the record follows the system rather than pinning the zone it
  // was saved in.
  timezoneIsLocal: true,
});

// ---- World times: stored values ----

const MAX_WORLD_ZONES = 4;

// The zone id with the formatter's spelling of its case, or null when the
// formatter rejects it. Other aliases stay as written: the formatter would
// turn "Asia/Kolkata" into "Asia/Calcutta".
function canonicalZone(zone) {
  if (typeof zone !== 'string' || zone === '') return null;
  try {
    const resolved = new Intl.DateTimeFormat('en-US', { timeZone: zone }).resolvedOptions().timeZone;
    return resolved.toLowerCase() === zone.toLowerCase() ? resolved : zone;
  } catch {
    return null;
  }
}

// The page writes a boolean and a short list of distinct zone ids; anything
// else found in storage (edited by hand, or from a damaged save) gives way to
// the default, and a list keeps only its first four valid, distinct zones.
// Each check builds a formatter, so a long hostile list is read no further
// than a few dozen entries.
const WORLD_ZONES_READ = 32;

function withValidWorldSettings(record) {
  if (typeof record.leadingZero !== 'boolean') record.leadingZero = defaultSettings.leadingZero;
  const stored = Array.isArray(record.worldZones) ? record.worldZones.slice(0, WORLD_ZONES_READ) : [];
  const zones = new Set();
  for (const entry of stored) {
    const zone = canonicalZone(entry);
    if (zone !== null) zones.add(zone);
    if (zones.size === MAX_WORLD_ZONES) break;
  }
  record.worldZones = [...zones];
  return record;
}

// ---- end world times ----

// The comfort keys are checked when they load: a value that the page could not
// have written gives way to the default, so a hand-edited record cannot leave
// the window dark all day or the clock off screen.
const TIME_OF_DAY = /^([01]\d|2[0-3]):[0-5]\d$/;
const isTimeOfDay = (value) => typeof value === 'string' && TIME_OF_DAY.test(value);
const isBoolean = (value) => typeof value === 'boolean';
const settingChecks = {
  motion: (value) => ['system', 'flip', 'fade'].includes(value),
  dimAtNight: isBoolean,
  dimFrom: isTimeOfDay,
  dimTo: isTimeOfDay,
  dimLevel: (value) => typeof value === 'number' && value >= 0.1 && value <= 1,
  pixelShift: isBoolean,
};


function isUsableZone(zone) {
  if (typeof zone !== 'string' || zone === '') return false;
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

// A record saved before `timezoneIsLocal` existed cannot tell a chosen zone
// from a detected one: it counts as local when it matches the system's zone
// now. A zone the formatter rejects (an edited record) would stop every
// refresh: the local zone stands in for it.
function resolveLocalZone(record, stored) {
  const isLocal = !isUsableZone(record.timezone) || (typeof stored.timezoneIsLocal === 'boolean'
    ? stored.timezoneIsLocal
    : record.timezone === localTimezone);
  record.timezoneIsLocal = isLocal;
  if (isLocal) record.timezone = localTimezone;
  return record;
}

function loadSettings() {
  try {
    const text = localStorage.getItem(STORAGE_KEY)
      || localStorage.getItem(LEGACY_STORAGE_KEY)
      || '{}';
    const stored = JSON.parse(text);
    // Only a plain object carries settings; null, numbers, strings and arrays add nothing.
    const isRecord = stored !== null && typeof stored === 'object' && !Array.isArray(stored);
    const own = isRecord ? stored : {};
    const record = { ...defaultSettings, ...own };
    for (const [key, isValid] of Object.entries(settingChecks)) {
      if (!isValid(record[key])) record[key] = defaultSettings[key];
    }
    return resolveLocalZone(withValidWorldSettings(record), own);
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
const worldTimesElement = document.getElementById('world-times');
const worldZoneList = document.getElementById('world-zone-list');
const worldZoneSelect = document.getElementById('world-zone-select');
const addWorldZoneButton = document.getElementById('add-world-zone');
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

// Writes that repeat the current value are skipped: a refresh that found
// nothing new would otherwise invalidate style and layout for nothing.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setAttribute(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function setHidden(element, hidden) {
  if (element.hidden !== hidden) element.hidden = hidden;
}

function setStyleProperty(element, name, value) {
  if (element.style.getPropertyValue(name) !== value) element.style.setProperty(name, value);
}

// ---------------------------------------------------------------------------
// Page state
// ---------------------------------------------------------------------------

const IDLE_DELAY_MS = 2800;
const FLIP_DURATION_MS = 390;
const FULLSCREEN_CHECK_DELAY_MS = 50;
const LOCAL_ZONE_CHECK_MS = 30000;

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

// Without the leading zero an hour below 10 keeps its first card as a blank,
// so the clock keeps its six (or four) cards and the turn to 10 flips only the
// digits that change.
const BLANK_DIGIT = ' ';

function displayHour(twoDigitHour) {
  return !settings.leadingZero && twoDigitHour[0] === '0' ? BLANK_DIGIT + twoDigitHour[1] : twoDigitHour;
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
  const hour = displayHour(parts.hour.padStart(2, '0'));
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

// The zone table as the lists offer it: each zone once, the local one marked.
function zoneChoices() {
  const choices = [];
  const added = new Set();
  for (const [label, zone] of timezoneNames) {
    if (added.has(zone)) continue;
    added.add(zone);
    choices.push([zone, zone === localTimezone ? `${label} \u00b7 local` : label]);
  }
  return choices;
}

function populateTimezones() {
  const choices = zoneChoices();
  timezoneSelect.replaceChildren(...choices.map(([zone, text]) => new Option(text, zone)));
  if (!choices.some(([zone]) => zone === settings.timezone)) {
    timezoneSelect.append(new Option(settings.timezone.replaceAll('_', ' '), settings.timezone));
  }
  timezoneSelect.value = settings.timezone;
}

function chooseTimezone(zone) {
  settings.timezoneIsLocal = zone === localTimezone;
  updateSetting('timezone', zone);
}

// Picks up a change of the system's zone: the zone list and label follow it,
// and so does the clock unless the user chose a zone.
function followLocalTimezone() {
  const detected = systemZoneOrNull();
  const zone = detected || 'UTC';
  if (zone === localTimezone && localZoneUnknown === (detected === null)) return;
  localZoneUnknown = detected === null;
  localTimezone = zone;
  timezoneNames[0][1] = zone;
  if (settings.timezoneIsLocal) {
    settings.timezone = zone;
    saveSettings();
  }
  populateTimezones();
  updateClock();
}

// A wall clock that moved unlike the monotonic one means a resume or a clock
// change: the zone may have changed with it.
const TIME_JUMP_MS = 2000;
let lastWallTime = Date.now();
let lastMonotonicTime = performance.now();

function noticeTimeJump() {
  const wall = Date.now();
  const monotonic = performance.now();
  const drift = (wall - lastWallTime) - (monotonic - lastMonotonicTime);
  lastWallTime = wall;
  lastMonotonicTime = monotonic;
  if (Math.abs(drift) > TIME_JUMP_MS) followLocalTimezone();
}

function formatTimezoneLabel(zone) {
  if (zone === localTimezone) return localZoneUnknown ? 'UTC \u00b7 local time zone unknown' : 'Local time';
  const row = timezoneNames.find(([, id]) => id === zone);
  return `${row ? row[0] : zone.replaceAll('_', ' ')} time`;
}

// The second and the settings that the clock's texts were last drawn from. The
// texts depend on nothing else, so a refresh that finds both unchanged (nine in
// ten of them) has nothing to format or write.
let drawnClockKey = '';

function updateClock() {
  noticeTimeJump();
  const instant = new Date();
  const { format, timezone, dateFormat, showSeconds, showMeridiem, leadingZero } = settings;
  const key = `${Math.floor(instant.getTime() / 1000)}|${format}|${timezone}|${dateFormat}|${showSeconds}|${showMeridiem}|${leadingZero}`;
  if (key === drawnClockKey) return;
  const state = getClockState(instant);
  const meridiemVisible = format === '12' && showMeridiem;
  updateDigits(state.value);
  // Assistive technology gets the time to the minute: a name that changed every
  // second would be read out again and again.
  const spokenTime = state.value.slice(0, 5).trimStart();
  setAttribute(clockElement, 'aria-label', meridiemVisible ? `${spokenTime} ${state.meridiem}` : spokenTime);
  setText(meridiemElement, meridiemVisible ? state.meridiem : '');
  setHidden(meridiemElement, !meridiemVisible);
  setText(dateElement, state.date);
  setText(timezoneLabel, formatTimezoneLabel(timezone));
  updateWorldTimes(instant);
  if (settings.dimAtNight || settings.pixelShift) syncComfortClock(instant);
  drawnClockKey = key;
}

// ---------------------------------------------------------------------------
// Refresh schedule: every text the clock shows changes only when the wall
// clock's second turns, so the page wakes just after each turn and at no
// other time, and not at all while nothing of it is on screen. Waking every
// second also while seconds are hidden keeps a jump of the wall clock (a
// resume, a clock set by hand) on screen within a second.
// ---------------------------------------------------------------------------

let refreshTimer;
let localZoneTimer;
// Set by the shell while its window is covered whole or on another
// workspace: the web view still counts itself as visible then.
let windowOccluded = false;

// Timers run on the monotonic clock; one that fires a hair before the turn
// finds the old second, draws nothing and waits the rest of it.
function scheduleRefresh() {
  refreshTimer = setTimeout(refreshClock, 1000 - (Date.now() % 1000));
}

// A refresh that throws still books the next turn, but does not report the
// page alive: the shell then reloads a page that cannot draw.
function refreshClock() {
  try {
    updateClock();
  } finally {
    scheduleRefresh();
  }
  if (window.tockwell) Promise.resolve(window.tockwell.reportAlive()).catch(() => {});
}

// Back on screen the clock shows the current time at once and at rest: a flip
// from the digits drawn before it went away would show them again.
function showCurrentTime() {
  const { value } = getClockState();
  const drawn = digitCards.map((card) => card.dataset.value).join('');
  if (drawn !== value.replaceAll(':', '')) renderClockValue(value);
  updateClock();
}

function syncRefresh() {
  const onScreen = document.visibilityState !== 'hidden' && !windowOccluded;
  body.classList.toggle('off-screen', !onScreen);
  if (!onScreen) {
    clearTimeout(refreshTimer);
    clearInterval(localZoneTimer);
    refreshTimer = undefined;
    localZoneTimer = undefined;
    return;
  }
  if (refreshTimer !== undefined) return;
  followLocalTimezone();
  showCurrentTime();
  scheduleRefresh();
  localZoneTimer = setInterval(followLocalTimezone, LOCAL_ZONE_CHECK_MS);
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
    // The clock's name carries the time; the cards would only spell out digits.
    groupElement.setAttribute('aria-hidden', 'true');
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
    // A blank card comes and goes at rest: a flip would show its "0" falling.
    if (previous === BLANK_DIGIT || next === BLANK_DIGIT) {
      finishDigitFlip(card, next);
      return;
    }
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
// Comfort: motion, night dimming and burn-in care
// ---------------------------------------------------------------------------

const reducedMotionQuery = window.matchMedia('(prefers-reduced-motion: reduce)');

// "system" flips unless the system asks for reduced motion.
function usesFadeMotion() {
  return settings.motion === 'fade' || (settings.motion === 'system' && reducedMotionQuery.matches);
}

function syncMotion() {
  body.classList.toggle('reduced-motion', usesFadeMotion());
}

const MINUTE_MS = 60_000;
const DAY_MS = 24 * 60 * MINUTE_MS;
const DIM_FADE_MS = MINUTE_MS;

const timeOfDayMs = (text) => {
  const [hours, minutes] = text.split(':').map(Number);
  return (hours * 60 + minutes) * MINUTE_MS;
};

// Brightness of the whole window at `instant`, by the machine's own clock
// whatever zone the clock shows: 1 outside the night span, `dimLevel` inside
// it, fading linearly over its first and its last minute. The span may cross
// midnight; equal times make it empty.
function nightBrightness(instant) {
  if (!settings.dimAtNight) return 1;
  const start = timeOfDayMs(settings.dimFrom);
  const length = (timeOfDayMs(settings.dimTo) - start + DAY_MS) % DAY_MS;
  const now = ((instant.getHours() * 60 + instant.getMinutes()) * 60 + instant.getSeconds()) * 1000;
  const into = (now - start + DAY_MS) % DAY_MS;
  if (into >= length) return 1;
  const depth = Math.min(1, into / DIM_FADE_MS, (length - into) / DIM_FADE_MS);
  return 1 - depth * (1 - settings.dimLevel);
}

// The burn-in drift is a closed walk over the 2 px grid of a box reaching 8 px
// each way: along the rows in a snake and back the same way, one grid step a
// minute, so consecutive minutes (also where the walk starts over) differ by
// one step. It follows the epoch minute, so a reload does not make it jump.
const SHIFT_STEP_PX = 2;
const SHIFT_REACH_PX = 8;
const shiftWalk = (() => {
  const side = (2 * SHIFT_REACH_PX) / SHIFT_STEP_PX + 1;
  const offset = (cell) => cell * SHIFT_STEP_PX - SHIFT_REACH_PX;
  const forth = [];
  for (let row = 0; row < side; row += 1) {
    for (let cell = 0; cell < side; cell += 1) {
      forth.push([offset(row % 2 === 0 ? cell : side - 1 - cell), offset(row)]);
    }
  }
  return [...forth, ...forth.slice(1, -1).reverse()];
})();

function pixelShiftOffset(instant) {
  return shiftWalk[Math.floor(instant.getTime() / MINUTE_MS) % shiftWalk.length];
}

// The time-dependent half: the refresh runs it once a second while dimming or
// the drift is on; settings changes run it through `syncPresentation`.
function syncComfortClock(instant) {
  const dim = 1 - nightBrightness(instant);
  body.classList.toggle('night-dim', dim > 0);
  if (dim > 0) setStyleProperty(body, '--night-dim', String(Number(dim.toFixed(4))));
  const [x, y] = settings.pixelShift ? pixelShiftOffset(instant) : [0, 0];
  body.classList.toggle('pixel-shift', Boolean(settings.pixelShift));
  if (settings.pixelShift) {
    setStyleProperty(body, '--shift-x', `${x}px`);
    setStyleProperty(body, '--shift-y', `${y}px`);
  }
}

function syncComfortControls() {
  byId('dim-from').value = settings.dimFrom;
  byId('dim-to').value = settings.dimTo;
  const level = Math.round(settings.dimLevel * 100);
  byId('dim-level').value = String(level);
  setText(byId('dim-level-value'), `${level}%`);
  const dimOff = !settings.dimAtNight;
  setDisabled(byId('dim-from'), byId('dim-times-setting'), dimOff);
  byId('dim-to').disabled = dimOff;
  setDisabled(byId('dim-level'), byId('dim-level-setting'), dimOff);
}

function attachComfortListeners() {
  for (const [id, key] of [['dim-from', 'dimFrom'], ['dim-to', 'dimTo']]) {
    const input = byId(id);
    // A half-typed time is not stored; leaving the field shows the stored one again.
    input.addEventListener('change', () => {
      if (isTimeOfDay(input.value)) updateSetting(key, input.value);
    });
    input.addEventListener('blur', () => {
      if (input.value !== settings[key]) input.value = settings[key];
    });
  }
  const level = byId('dim-level');
  level.addEventListener('input', () => updateSetting('dimLevel', Number(level.value) / 100));
  reducedMotionQuery.addEventListener('change', syncMotion);
}

// ---------------------------------------------------------------------------
// Settings panel controls
// ---------------------------------------------------------------------------

const choiceGroups = [
  ['[data-format]', 'format', 'format'],
  ['[data-theme-choice]', 'themeChoice', 'theme'],
  ['[data-font-choice]', 'fontChoice', 'clockFont'],
  ['[data-motion-choice]', 'motionChoice', 'motion'],
];

const settingToggles = [
  ['meridiem-toggle', 'showMeridiem'],
  ['separator-toggle', 'blinkSeparators'],
  ['seconds-toggle', 'showSeconds'],
  ['date-toggle', 'showDate'],
  ['keep-date-toggle', 'keepDateVisible'],
  ['leading-zero-toggle', 'leadingZero'],
  ['dim-toggle', 'dimAtNight'],
  ['pixel-shift-toggle', 'pixelShift'],
  ['keep-awake-toggle', 'keepScreenAwake'],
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
  syncMotion();
  syncComfortClock(new Date());
}

function setDisabled(control, container, disabled) {
  control.disabled = disabled;
  container.classList.toggle('is-disabled', disabled);
}

function syncControls() {
  for (const [selector, dataKey, settingKey] of choiceGroups) {
    const buttons = [...document.querySelectorAll(selector)];
    // One stop per group for Tab, on the chosen button (the first when none is).
    const chosen = Math.max(0, buttons.findIndex((button) => button.dataset[dataKey] === settings[settingKey]));
    buttons.forEach((button, index) => {
      const active = button.dataset[dataKey] === settings[settingKey];
      button.classList.toggle('active', active);
      button.setAttribute('role', 'radio');
      button.setAttribute('aria-checked', String(active));
      button.tabIndex = index === chosen ? 0 : -1;
    });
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

  syncWorldZoneControls();
  syncComfortControls();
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
  timezoneSelect.addEventListener('change', () => chooseTimezone(timezoneSelect.value));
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
  byId('keep-awake-toggle').addEventListener('change', syncKeepAwake);
  attachWorldZoneListeners();
}

// ---------------------------------------------------------------------------
// World times: a quiet row of up to four more zones under the date, redrawn
// once a minute without animation, and the panel group that chooses them.
// ---------------------------------------------------------------------------

const MINUS_SIGN = '\u2212';

// The zone table's label, else the last part of the zone id ("Buenos Aires").
function worldZoneLabel(zone) {
  const row = timezoneNames.find(([, id]) => id === zone);
  return row ? row[0] : zone.slice(zone.lastIndexOf('/') + 1).replaceAll('_', ' ');
}

// Hours and minutes in the clock's own format, the meridiem always in 12-hour
// time: a world time without it would be ambiguous.
function formatWorldTime(zone, instant) {
  const { format } = settings;
  const formatter = getFormatter(`world|${format}|${zone}`, format === '24' ? 'en-GB' : 'en-US', () => ({
    timeZone: zone, hour: '2-digit', minute: '2-digit', hour12: format === '12',
  }));
  const parts = partsOf(formatter, instant);
  const time = `${displayHour(parts.hour.padStart(2, '0')).trimStart()}:${parts.minute}`;
  return format === '12' ? `${time} ${parts.dayPeriod}` : time;
}

// Days since the epoch of the calendar date that the zone shows at the instant.
function calendarDay(zone, instant) {
  const formatter = getFormatter(`day|${zone}`, 'en-CA', () => ({
    timeZone: zone, year: 'numeric', month: 'numeric', day: 'numeric',
  }));
  const { year, month, day } = partsOf(formatter, instant);
  return Date.UTC(Number(year), Number(month) - 1, Number(day)) / 86_400_000;
}

// "+1" or "−1" when the zone's date is not the main clock's, else "".
function formatDayOffset(zone, instant) {
  const offset = calendarDay(zone, instant) - calendarDay(settings.timezone, instant);
  if (offset === 0) return '';
  return offset > 0 ? `+${offset}` : `${MINUS_SIGN}${-offset}`;
}

// Entries of the row as last built: { zone, time, day } with their elements.
let worldEntries = [];
let drawnWorldKey = '';

function buildWorldEntries(zones) {
  worldEntries = zones.map((zone) => {
    const entry = document.createElement('span');
    entry.className = 'world-time';
    const label = document.createElement('span');
    label.className = 'world-time-label';
    label.textContent = worldZoneLabel(zone);
    const time = document.createElement('span');
    time.className = 'world-time-value';
    const day = document.createElement('span');
    day.className = 'world-time-day';
    entry.append(label, time, day);
    return { zone, entry, time, day };
  });
  worldTimesElement.replaceChildren(...worldEntries.map(({ entry }) => entry));
}

// Called by every refresh that draws a new second; the texts depend only on
// the minute and a few settings, so the other 59 seconds stop at the key.
function updateWorldTimes(instant) {
  const { worldZones, format, leadingZero, timezone } = settings;
  const zones = worldZones.join(' ');
  const key = `${Math.floor(instant.getTime() / 60_000)}|${format}|${leadingZero}|${timezone}|${zones}`;
  if (key === drawnWorldKey) return;
  if (worldEntries.map(({ zone }) => zone).join(' ') !== zones) buildWorldEntries(worldZones);
  for (const { zone, time, day } of worldEntries) {
    const offset = formatDayOffset(zone, instant);
    setText(time, formatWorldTime(zone, instant));
    setText(day, offset);
    setHidden(day, offset === '');
  }
  drawnWorldKey = key;
}

// The list and the add control, redrawn only when the zones or the main zone
// change, so a focused remove button survives every other setting change.
let drawnWorldControlsKey = null;

function syncWorldZoneControls() {
  const { worldZones, timezone } = settings;
  setHidden(worldTimesElement, worldZones.length === 0);
  const key = `${timezone}|${worldZones.join(' ')}`;
  if (key === drawnWorldControlsKey) return;
  drawnWorldControlsKey = key;
  // The clock's own refresh skips a second it has drawn, so a new list shows from here.
  updateWorldTimes(new Date());

  worldZoneList.replaceChildren(...worldZones.map((zone) => {
    const item = document.createElement('li');
    item.className = 'world-zone';
    const name = document.createElement('span');
    name.textContent = worldZoneLabel(zone);
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'world-zone-remove';
    remove.dataset.zone = zone;
    remove.setAttribute('aria-label', `Remove ${worldZoneLabel(zone)}`);
    remove.title = 'Remove';
    remove.textContent = '\u00d7';
    item.append(name, remove);
    return item;
  }));
  setHidden(worldZoneList, worldZones.length === 0);

  const available = zoneChoices().filter(([zone]) => zone !== timezone && !worldZones.includes(zone));
  worldZoneSelect.replaceChildren(...available.map(([zone, text]) => new Option(text, zone)));
  const full = worldZones.length >= MAX_WORLD_ZONES || available.length === 0;
  worldZoneSelect.disabled = full;
  addWorldZoneButton.disabled = full;
  byId('world-zone-add').classList.toggle('is-disabled', full);
  setText(byId('world-zone-note'), worldZones.length >= MAX_WORLD_ZONES
    ? 'Four zones at most: remove one to add another'
    : 'Shown below the date, up to four');
}

function addWorldZone() {
  const zone = worldZoneSelect.value;
  const { worldZones, timezone } = settings;
  if (!zone || worldZones.length >= MAX_WORLD_ZONES || worldZones.includes(zone) || zone === timezone) return;
  updateSetting('worldZones', [...worldZones, zone]);
  // The add button is disabled once the list is full; keep the keyboard in the group.
  if (addWorldZoneButton.disabled) worldZoneList.querySelector('li:last-child button')?.focus();
}

function removeWorldZone(zone) {
  const index = settings.worldZones.indexOf(zone);
  if (index < 0) return;
  updateSetting('worldZones', settings.worldZones.filter((other) => other !== zone));
  // The pressed button is gone: focus moves to the entry that took its place.
  const buttons = worldZoneList.querySelectorAll('button');
  (buttons[Math.min(index, buttons.length - 1)] ?? worldZoneSelect).focus();
}

function attachWorldZoneListeners() {
  addWorldZoneButton.addEventListener('click', addWorldZone);
  worldZoneList.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-zone]');
    if (button) removeWorldZone(button.dataset.zone);
  });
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
  if (open) focusIntoPanel(target);
  else {
    returnFocusFromPanels();
    scheduleIdle();
  }
}

function closePanels() {
  for (const [panel, button] of panelControls) setPanelOpen(panel, button, false);
  panelScrim.classList.remove('is-visible');
  returnFocusFromPanels();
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

// ---------------------------------------------------------------------------
// Keyboard and screen reader: panels hold the focus while open, choice groups
// move with the arrow keys, switches are named by their rows.
// ---------------------------------------------------------------------------

// The button that opened the panel that is open, to take the focus back.
let panelOpener = null;

function openPanel() {
  return panelControls.find(([panel]) => panel.classList.contains('is-open'))?.[0] ?? null;
}

// What Tab can reach inside a container: enabled, laid out, not taken out of
// the tab order (the unchosen buttons of a choice group are).
function tabStopsIn(container) {
  return [...container.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
    .filter((element) => !element.disabled && element.tabIndex >= 0 && element.getClientRects().length > 0);
}

function focusIntoPanel(panel) {
  panelOpener = panelControls.find(([candidate]) => candidate === panel)[1];
  tabStopsIn(panel)[0]?.focus({ preventScroll: true });
}

// Closing a panel that held the focus gives it back to the panel's button; a
// focus elsewhere (the button itself, a click outside) stays where it is.
function returnFocusFromPanels() {
  const focused = document.activeElement;
  const inPanel = focused === body || focused === null
    || panelControls.some(([panel]) => panel.contains(focused));
  if (panelOpener && inPanel) panelOpener.focus({ preventScroll: true });
  panelOpener = null;
}

function keepTabInPanel(event) {
  const panel = openPanel();
  if (!panel) return;
  const stops = tabStopsIn(panel);
  if (stops.length === 0) return;
  const focused = document.activeElement;
  const inside = panel.contains(focused);
  if (event.shiftKey && (!inside || focused === stops[0])) {
    event.preventDefault();
    stops.at(-1).focus();
  } else if (!event.shiftKey && (!inside || focused === stops.at(-1))) {
    event.preventDefault();
    stops[0].focus();
  }
}

const RADIO_STEPS = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

// Arrow keys, Home and End choose within a choice group, as radio buttons do.
function moveInChoiceGroup(event, button) {
  const group = [...button.parentElement.querySelectorAll('[role="radio"]')];
  const index = group.indexOf(button);
  let next;
  if (Object.hasOwn(RADIO_STEPS, event.key)) next = (index + RADIO_STEPS[event.key] + group.length) % group.length;
  else if (event.key === 'Home') next = 0;
  else if (event.key === 'End') next = group.length - 1;
  else return;
  event.preventDefault();
  group[next].focus();
  group[next].click();
}

function handleAccessKeys(event) {
  const target = event.target;
  if (event.key === 'Tab') keepTabInPanel(event);
  else if (target instanceof Element && target.matches('[role="radio"]')) moveInChoiceGroup(event, target);
  else if (event.key === 'Enter' && target instanceof Element && target.matches('.switch input[type="checkbox"]')) {
    event.preventDefault();
    target.click();
  }
}

// Each switch is a checkbox laid over its track: it takes its name from the
// title of its row and its description from the line below the title. The name
// is copied rather than referenced: checkers count a referenced title that is
// scrolled out of the panel as no name at all.
function labelSwitches() {
  for (const input of document.querySelectorAll('.switch input[type="checkbox"]')) {
    input.setAttribute('role', 'switch');
    const row = input.closest('.setting-row');
    const title = row?.querySelector('.setting-label');
    const description = row?.querySelector('.setting-description');
    if (title) input.setAttribute('aria-label', title.textContent);
    if (description) {
      if (!description.id) description.id = `${input.id}-description`;
      input.setAttribute('aria-describedby', description.id);
    }
  }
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
  document.addEventListener('keydown', handleAccessKeys);
  window.addEventListener('scroll', () => {
    if (window.scrollX !== 0 || window.scrollY !== 0) window.scrollTo(0, 0);
  }, { passive: true });
}

// ---------------------------------------------------------------------------
// Native features
// ---------------------------------------------------------------------------

// The picture on disk wins over the record: a run that ended while a choice
// was under way stored the new picture, but the page never heard of it.
async function adoptStoredImage() {
  let image;
  try {
    image = await window.tockwell.getBackgroundImage();
  } catch {
    return;
  }
  const url = image ? image.url : '';
  if (url === settings.customBackgroundImage) return;
  settings.customBackgroundImage = url;
  settings.customBackgroundImageName = url ? 'Background image' : '';
  saveSettings();
  syncControls();
}

async function initializeNativeFeatures() {
  if (!window.tockwell) return;
  adoptStoredImage();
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

// The switch lives in the page's settings; the shell holds the screen only
// while it is on. Told at start-up and at every change: a failure leaves the
// shell as it was, on by default.
function syncKeepAwake() {
  if (!window.tockwell) return;
  Promise.resolve(window.tockwell.setKeepAwake(Boolean(settings.keepScreenAwake))).catch(() => {});
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

applyPlatformWords();
populateTimezones();
syncControls();
renderClockValue(getClockState().value);
updateClock();
syncRefresh();
document.addEventListener('visibilitychange', syncRefresh);
scheduleIdle();
initializeNativeFeatures();
syncKeepAwake();
attachSettingsListeners();
attachComfortListeners();
attachChromeListeners();
labelSwitches();
window.addEventListener('resize', () => setTimeout(syncFullscreenButton, FULLSCREEN_CHECK_DELAY_MS));
window.addEventListener('pagehide', saveSettings);
if (window.tockwell) {
  Promise.resolve(window.tockwell.onTrayHideStart(() => body.classList.add('tray-minimizing'))).catch(() => {});
  Promise.resolve(window.tockwell.onTrayHideReset(() => body.classList.remove('tray-minimizing'))).catch(() => {});
  Promise.resolve(window.tockwell.onOcclusionChange((occluded) => {
    windowOccluded = occluded;
    syncRefresh();
  })).catch(() => {});
}
syncFullscreenButton();
