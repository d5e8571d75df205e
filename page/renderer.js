'use strict';

// ---------------------------------------------------------------------------
// Native bridge wrapper: the page's only door to the shell. Nothing below this
// block touches the bridge; everything else tests for `window.tockwell`.
// ---------------------------------------------------------------------------

// The shell's platform as its bridge names it ("linux", "windows"); null in a
// plain browser.
const nativePlatform = window.__tockwellBridge && typeof window.__tockwellBridge.platform === 'string'
  ? window.__tockwellBridge.platform : null;

// How the shell started the document: "settings" opens the settings panel,
// "screen-saver" shows the clock alone (no interface, no pointer) and writes
// nothing, for the user's own instance owns the settings.
const startFragment = location.hash.slice(1);
const screenSaver = startFragment === 'screen-saver';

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
    onOpenSettings: (callback) => bridge.listen('window:open-settings', callback),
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
    // The fullscreen display: { display: id or '', displays: [{ id, label, connected }] }.
    getDisplays: () => call('get_displays'),
    setDisplay: (id) => call('set_display', { id }),
    onDisplaysChange: (callback) => bridge.listen('window:displays-change', (event) => callback(event.payload)),
    // Minutes of no input before the screen saver (0: never) and whether the
    // other displays go black; answers as getDisplays.
    setScreenSaver: (minutes, blankOthers) => call('set_screen_saver', { minutes, blankOthers }),
    onScreenSaver: (callback) => bridge.listen('window:screen-saver', (event) => callback(event.payload === true)),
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
  if (typeof zone !== 'string' || zone === '') return null;
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: zone });
    return zone;
  } catch {
    return null;
  }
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

// The zones the lists offer, with their names; the first follows the system.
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

// The formatter's own id of a zone: two spellings of one zone ("US/Eastern"
// and "America/New_York", "asia/tokyo" and "Asia/Tokyo") share it. Null when
// the formatter rejects the zone.
const zoneKeys = new Map();
const MAX_ZONE_LENGTH = 64;

function zoneKey(zone) {
  if (typeof zone !== 'string' || zone === '' || zone.length > MAX_ZONE_LENGTH) return null;
  if (!zoneKeys.has(zone)) {
    let key = null;
    try {
      key = new Intl.DateTimeFormat('en-US', { timeZone: zone }).resolvedOptions().timeZone;
    } catch {
      // Not a zone.
    }
    zoneKeys.set(zone, key);
  }
  return zoneKeys.get(zone);
}

const sameZone = (a, b) => a === b || (zoneKey(a) !== null && zoneKey(a) === zoneKey(b));

// Shaped like an IANA id as the database spells it: each part capitalised.
const WELL_FORMED_ZONE = /^[A-Z][A-Za-z0-9_+-]*(\/[A-Z0-9][A-Za-z0-9_+-]*)*$/;

// One spelling per zone, for the clock and the world row alike: the list's
// id when the list has the zone, else the formatter's spelling when only the
// case differs, else the id as written. The formatter would turn a current
// name into an old one ("Asia/Kolkata" into "Asia/Calcutta"), so a well-formed
// id is kept. Null when the formatter rejects the zone.
function canonicalZone(zone) {
  const key = zoneKey(zone);
  if (key === null) return null;
  const listed = timezoneNames.find(([, id]) => zoneKey(id) === key);
  if (listed) return listed[1];
  if (key.toLowerCase() === zone.toLowerCase()) return key;
  return WELL_FORMED_ZONE.test(zone) ? zone : key;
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
  const zones = [];
  for (const entry of stored) {
    const zone = canonicalZone(entry);
    if (zone !== null && !zones.some((other) => sameZone(other, zone))) zones.push(zone);
    if (zones.length === MAX_WORLD_ZONES) break;
  }
  record.worldZones = zones;
  return record;
}

// ---- end world times ----

// Every key is checked when it loads: a value that the page could not have
// written (a record edited by hand, or saved by a damaged page) gives way to
// that key's default and the rest of the record is kept, so nothing stored can
// stop the start-up, leave the window dark all day, put the clock off screen
// or leave a control showing something else than the page does.
const TIME_OF_DAY = /^([01]\d|2[0-3]):[0-5]\d$/;
// Colours are only ever "#" and six hexadecimal digits; anything longer
// (a hand-edited record) would stretch the panel.
const HEX_COLOR = /^#[0-9a-f]{6}$/i;
// A picture's URL is the shell's local-file URL of a file in the data folder:
// far shorter than this.
const MAX_URL_LENGTH = 4096;
const MAX_NAME_LENGTH = 512;
const isTimeOfDay = (value) => typeof value === 'string' && TIME_OF_DAY.test(value);
const isBoolean = (value) => typeof value === 'boolean';
const isColor = (value) => typeof value === 'string' && HEX_COLOR.test(value);
const oneOf = (...values) => (value) => values.includes(value);
const isShortString = (limit) => (value) => typeof value === 'string' && value.length <= limit;
// A slider's value: a number inside its range, on one of its steps.
const onSteps = (min, max, step) => (value) => typeof value === 'number' && value >= min && value <= max
  && Math.abs((value - min) / step - Math.round((value - min) / step)) < 1e-6;
const settingChecks = {
  format: oneOf('12', '24'),
  showMeridiem: isBoolean,
  blinkSeparators: isBoolean,
  showSeconds: isBoolean,
  showDate: isBoolean,
  dateFormat: oneOf('long', 'medium', 'short', 'iso'),
  keepDateVisible: isBoolean,
  theme: oneOf('dark', 'light', 'custom'),
  clockFont: oneOf('default', 'monospace', 'cursive'),
  customClockColor: isColor,
  customNumbersColor: isColor,
  customBackgroundColor: isColor,
  customBackgroundImage: isShortString(MAX_URL_LENGTH),
  customBackgroundImageName: isShortString(MAX_NAME_LENGTH),
  clockSize: onSteps(75, 125, 5),
  dateSize: onSteps(10, 26, 1),
  motion: oneOf('system', 'flip', 'fade'),
  dimAtNight: isBoolean,
  dimFrom: isTimeOfDay,
  dimTo: isTimeOfDay,
  dimLevel: onSteps(0.1, 1, 0.05),
  pixelShift: isBoolean,
  keepScreenAwake: isBoolean,
};

function withValidSettings(record) {
  for (const [key, isValid] of Object.entries(settingChecks)) {
    if (!isValid(record[key])) record[key] = defaultSettings[key];
  }
  // The colour inputs store lower case; an upper-case colour is still a colour.
  for (const key of ['customClockColor', 'customNumbersColor', 'customBackgroundColor']) {
    record[key] = record[key].toLowerCase();
  }
  // A name without its picture would show a picture that is not there.
  if (record.customBackgroundImage === '') record.customBackgroundImageName = '';
  return record;
}

// A record saved before `timezoneIsLocal` existed cannot tell a chosen zone
// from a detected one: it counts as local when it matches the system's zone
// now. A zone the formatter rejects (an edited record) would stop every
// refresh: the local zone stands in for it.
function resolveLocalZone(record, stored) {
  const zone = canonicalZone(record.timezone);
  const isLocal = zone === null || (typeof stored.timezoneIsLocal === 'boolean'
    ? stored.timezoneIsLocal
    : sameZone(zone, localTimezone));
  record.timezoneIsLocal = isLocal;
  record.timezone = isLocal ? localTimezone : zone;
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
    const record = withValidSettings({ ...defaultSettings, ...own });
    return resolveLocalZone(withValidWorldSettings(record), own);
  } catch {
    return { ...defaultSettings };
  }
}

// Storage can refuse a write (quota full, access denied by the user's
// privacy settings). The record in memory stays the page's truth for the
// session and every later save tries again; one line in the log says so
// until a write gets through.
let storageRefused = false;

function saveSettings() {
  if (screenSaver) return;
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(settings));
    storageRefused = false;
  } catch (error) {
    if (!storageRefused) console.warn(`Tockwell: settings not saved, kept for this session (${error?.name ?? error})`);
    storageRefused = true;
  }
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
// What the shell says about displays; the page only shows it.
let displayChoice = { display: '', displays: [], screenSaverMinutes: 0, blankOtherDisplays: true, screenSaverUnavailable: '' };
let displayPending = false;
const pendingAppPreferences = new Set();
let idleTimer;

// ---------------------------------------------------------------------------
// Time and date formatting
// ---------------------------------------------------------------------------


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
    if (choices.some(([other]) => sameZone(other, zone))) continue;
    choices.push([zone, sameZone(zone, localTimezone) ? `${label} \u00b7 local` : label]);
  }
  return choices;
}

function populateTimezones() {
  const choices = zoneChoices();
  timezoneSelect.replaceChildren(...choices.map(([zone, text]) => new Option(text, zone)));
  if (!choices.some(([zone]) => zone === settings.timezone)) {
    timezoneSelect.append(new Option(zoneName(settings.timezone, settings.timezone), settings.timezone));
  }
  timezoneSelect.value = settings.timezone;
}

function chooseTimezone(zone) {
  settings.timezoneIsLocal = sameZone(zone, localTimezone);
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

// A zone's name for people: the list's name, the offset of a fixed "Etc/GMT"
// zone, else `fallback` (the whole id or its last part) with spaces for
// underscores.
function zoneName(zone, fallback) {
  const row = timezoneNames.find(([, id]) => sameZone(id, zone));
  if (row) return row[0];
  const fixed = /^Etc\/GMT([+-])(\d{1,2})$/i.exec(zone);
  // The database's signs are POSIX ones: Etc/GMT+12 is twelve hours behind UTC.
  if (fixed) return Number(fixed[2]) === 0 ? 'UTC' : `UTC${fixed[1] === '+' ? MINUS_SIGN : '+'}${Number(fixed[2])}`;
  return fallback.replaceAll('_', ' ');
}

function formatTimezoneLabel(zone) {
  if (sameZone(zone, localTimezone)) return localZoneUnknown ? 'UTC \u00b7 local time zone unknown' : 'Local time';
  return `${zoneName(zone, zone)} time`;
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
// The cards' shadow picture: what it was drawn for, whether a drawing waits
// for the next frame, and its address (see updateCardShadow).
let cardShadowKey = '';
let cardShadowPending = false;
let cardShadowUrl = '';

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
const DIM_FADE_MS = MINUTE_MS;

const DAY_MINUTES = 24 * 60;
const timeOfDayMinutes = (text) => {
  const [hours, minutes] = text.split(':').map(Number);
  return hours * 60 + minutes;
};

// The machine's wall clock at `time`, in minutes since its midnight.
function wallMinute(time) {
  const local = new Date(time);
  return local.getHours() * 60 + local.getMinutes();
}

// How far past `from` the wall clock reads `mark`, when a step from `from` to
// `to` moves it forward past `mark` (a step of one minute, or of an hour when
// the clocks go forward); 0 when the step does not pass it. A step back (the
// clocks going back) passes nothing.
function passes(from, to, mark) {
  const step = (to - from + DAY_MINUTES) % DAY_MINUTES;
  const ahead = (mark - from + DAY_MINUTES) % DAY_MINUTES;
  return step < DAY_MINUTES / 2 && ahead > 0 && ahead <= step ? ahead : 0;
}

// The night span begins when the wall clock passes its first time and ends
// when it passes the second, so it follows the wall clock also on the days
// the clocks change: clocks going back inside the span, even to before its
// first time, keep it, and after its end they do not bring it back; a first
// or last time that the clocks skip begins or ends it at the change. The
// state comes from walking the wall clock minute by minute over the last 26
// hours (more than a day of wall-clock time even when the clocks went back),
// once per minute.
const NIGHT_WALK_MINUTES = 26 * 60;
let nightSpan = { key: '' };

function nightSpanAt(minute, start, end) {
  const key = `${minute}|${start}|${end}`;
  if (nightSpan.key === key) return nightSpan;
  let inside = false;
  let began = 0;
  let previous = wallMinute(minute - NIGHT_WALK_MINUTES * MINUTE_MS);
  for (let at = minute - (NIGHT_WALK_MINUTES - 1) * MINUTE_MS; at <= minute; at += MINUTE_MS) {
    const now = wallMinute(at);
    const toStart = passes(previous, now, start);
    const toEnd = passes(previous, now, end);
    // Both passed in one step (a span inside a skipped hour): the later one wins.
    if (toStart > toEnd) {
      if (!inside) began = at;
      inside = true;
    } else if (toEnd > toStart) {
      inside = false;
    }
    previous = now;
  }
  const endsNext = inside && passes(previous, wallMinute(minute + MINUTE_MS), end) > 0;
  nightSpan = { key, inside, began, endsNext };
  return nightSpan;
}

// Brightness of the whole window at `instant`, by the machine's own clock
// whatever zone the clock shows: 1 outside the night span, `dimLevel` inside
// it, fading linearly over the minute after it begins and the minute before
// it ends. The span may cross midnight; equal times make it empty. Both ends
// fall on whole minutes (the times are whole minutes, and so are the clocks'
// changes), which is what the walk samples.
function nightBrightness(instant) {
  if (!settings.dimAtNight || settings.dimFrom === settings.dimTo) return 1;
  const time = instant.getTime();
  const minute = Math.floor(time / MINUTE_MS) * MINUTE_MS;
  const span = nightSpanAt(minute, timeOfDayMinutes(settings.dimFrom), timeOfDayMinutes(settings.dimTo));
  if (!span.inside) return 1;
  let depth = Math.min(1, (time - span.began) / DIM_FADE_MS);
  if (span.endsNext) depth = Math.min(depth, (minute + MINUTE_MS - time) / DIM_FADE_MS);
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

// The night hours are written as the clock writes its time: "22:00" in
// 24-hour time, "10:00 PM" in 12-hour time. (A time input would follow the
// system's locale instead, whatever the clock shows.)
function formatTimeOfDay(text) {
  if (settings.format === '24') return text;
  const [hours, minutes] = text.split(':').map(Number);
  return `${(hours + 11) % 12 + 1}:${String(minutes).padStart(2, '0')} ${hours < 12 ? 'AM' : 'PM'}`;
}

// What the user typed, in either way of writing: "22:00", "2200", "7",
// "7:30 am", "10 PM", "10.30p.m.". Null when it is not a time of day.
const TYPED_TIME = /^(\d{1,2})(?:[:.h]?(\d{2}))?\s*(?:([ap])\.?\s*m?\.?)?$/i;

function parseTimeOfDay(text) {
  const match = TYPED_TIME.exec(String(text).trim());
  if (!match) return null;
  let hours = Number(match[1]);
  const minutes = match[2] === undefined ? 0 : Number(match[2]);
  if (minutes > 59) return null;
  if (match[3]) {
    if (hours < 1 || hours > 12) return null;
    hours = (hours % 12) + (match[3].toLowerCase() === 'p' ? 12 : 0);
  } else if (hours > 23) {
    return null;
  }
  return `${String(hours).padStart(2, '0')}:${String(minutes).padStart(2, '0')}`;
}

function syncComfortControls() {
  for (const [id, key] of [['dim-from', 'dimFrom'], ['dim-to', 'dimTo']]) {
    const text = formatTimeOfDay(settings[key]);
    if (byId(id).value !== text) byId(id).value = text;
  }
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
      const time = parseTimeOfDay(input.value);
      if (time !== null) updateSetting(key, time);
    });
    input.addEventListener('blur', () => {
      const text = formatTimeOfDay(settings[key]);
      if (input.value !== text) input.value = text;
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

// ---- Readable texts over the custom background ----

const hexToRgb = (hex) => [1, 3, 5].map((index) => parseInt(hex.slice(index, index + 2), 16));
const rgbText = (rgb) => `rgb(${rgb.map((channel) => Math.round(channel)).join(', ')})`;
const mixRgb = (a, b, share) => a.map((channel, index) => channel * share + b[index] * (1 - share));

function relativeLuminance(rgb) {
  const [r, g, b] = rgb.map((channel) => {
    const c = channel / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrastRatio(a, b) {
  const [light, dark] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// The dark theme's text and secondary text, and the light theme's.
// Over a pale background the cards' shadow is the light theme's soft one: the
// dark theme's would muddy the date below the cards.
const LIGHT_TEXTS = { text: [241, 241, 239], muted: [125, 128, 125], shadow: 'rgba(0, 0, 0, .46)' };
const DARK_TEXTS = { text: [23, 26, 23], muted: [91, 98, 91], shadow: 'rgba(60, 70, 58, .2)' };
// The soft centre of the custom gradient is mixed with this blue (the style sheet's --bg-soft).
const SOFT_TINT = [85, 119, 187];
// Above the 4.5:1 that small text needs: the cards' shadow darkens the date a little.
const SECONDARY_CONTRAST = 5;

// The custom theme keeps the user's colours for the clock and the background;
// the page's own texts around the clock take light or dark colours, whichever
// stands out more from that background, and the secondary ones move from the
// theme's grey towards the text colour until they read clearly over both ends
// of the gradient.
function customTextColors(backgroundHex) {
  const background = hexToRgb(backgroundHex);
  const backgrounds = [background, mixRgb(background, SOFT_TINT, 0.88)];
  const worst = (color) => Math.min(...backgrounds.map((behind) => contrastRatio(color, behind)));
  const texts = worst(LIGHT_TEXTS.text) >= worst(DARK_TEXTS.text) ? LIGHT_TEXTS : DARK_TEXTS;
  let muted = texts.muted;
  for (let share = 0.1; worst(muted) < SECONDARY_CONTRAST && share <= 1; share += 0.1) {
    muted = mixRgb(texts.text, texts.muted, share);
  }
  return { text: rgbText(texts.text), muted: rgbText(muted), shadow: texts.shadow };
}

// ---- end readable texts ----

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
  const customTexts = customTextColors(settings.customBackgroundColor);
  setStyleProperty(body, '--custom-text', customTexts.text);
  setStyleProperty(body, '--custom-muted', customTexts.muted);
  setStyleProperty(body, '--custom-shadow', customTexts.shadow);
  body.style.setProperty('--custom-bg-image',
    settings.customBackgroundImage ? cssUrl(settings.customBackgroundImage) : 'none');
  body.classList.toggle('has-custom-background',
    settings.theme === 'custom' && settings.customBackgroundImage !== '');
  body.style.setProperty('--clock-scale', String(settings.clockSize / 100));
  body.style.setProperty('--date-size', `${settings.dateSize}px`);
  syncMotion();
  syncComfortClock(new Date());
  // The row's size follows the date size.
  layoutWorldTimes();  // The shadow's colour follows the theme.
  scheduleCardShadow();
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
  return zoneName(zone, zone.slice(zone.lastIndexOf('/') + 1));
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
// The world zones the row shows: the clock's own zone is not repeated there.
function shownWorldZones() {
  return settings.worldZones.filter((zone) => !sameZone(zone, settings.timezone));
}

function updateWorldTimes(instant) {
  const { format, leadingZero, timezone } = settings;
  const shown = shownWorldZones();
  const zones = shown.join(' ');
  const key = `${Math.floor(instant.getTime() / 60_000)}|${format}|${leadingZero}|${timezone}|${zones}`;
  if (key === drawnWorldKey) return;
  if (worldEntries.map(({ zone }) => zone).join(' ') !== zones) buildWorldEntries(shown);
  for (const { zone, time, day } of worldEntries) {
    const offset = formatDayOffset(zone, instant);
    setText(time, formatWorldTime(zone, instant));
    setText(day, offset);
    setHidden(day, offset === '');
  }
  drawnWorldKey = key;
  layoutWorldTimes();
}

// Four zones sit in one row when it fits in the row's width, else in two
// rows of two; the columns are equal so the zones stand evenly either way.
// Runs when the texts or the window's width change: reading the widths forces
// a layout, about once a minute.
function layoutWorldTimes() {
  const count = worldEntries.length;
  if (count === 0 || worldTimesElement.hidden) return;
  let columns = count;
  if (count > 2) {
    const widest = Math.max(...worldEntries.map(({ entry }) => entry.getBoundingClientRect().width));
    const gap = parseFloat(getComputedStyle(worldTimesElement).columnGap) || 0;
    const room = parseFloat(getComputedStyle(worldTimesElement).maxWidth) || window.innerWidth;
    if (count * widest + (count - 1) * gap > room) columns = 2;
  }
  setStyleProperty(worldTimesElement, '--world-columns', String(columns));
  worldTimesElement.classList.toggle('is-paired', columns < count);
}

// The list and the add control, redrawn only when the zones or the main zone
// change, so a focused remove button survives every other setting change.
let drawnWorldControlsKey = null;

function syncWorldZoneControls() {
  const { worldZones, timezone } = settings;
  setHidden(worldTimesElement, shownWorldZones().length === 0);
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

  const available = zoneChoices().filter(([zone]) => !sameZone(zone, timezone)
    && !worldZones.some((other) => sameZone(other, zone)));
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
  if (!zone || worldZones.length >= MAX_WORLD_ZONES || worldZones.some((other) => sameZone(other, zone))
    || sameZone(zone, timezone)) return;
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
  if (screenSaver) return;
  if (body.classList.contains('ui-idle')) body.classList.remove('ui-idle');
  scheduleIdle();
}

function concealInterface() {
  clearTimeout(idleTimer);
  idleTimer = undefined;
  body.classList.add('ui-idle');
}

// A closing panel stays drawn while it slides out, but from the first moment
// it takes no focus and no clicks: Tab would otherwise walk into it and lose
// the focus to the body when it hides. Once it is out of sight it leaves the
// layout altogether (class is-drawn off): a hidden panel's boxes, blur and
// text would otherwise stay in the web process's memory for nothing.
function setPanelOpen(panel, button, open) {
  const wasOpen = panel.classList.contains('is-open');
  if (open && !panel.classList.contains('is-drawn')) {
    panel.classList.add('is-drawn');
    // Style the panel once in its closed place, so that it slides in from
    // there rather than appearing where it ends.
    getComputedStyle(panel).transform;
  }
  panel.classList.toggle('is-open', open);
  panel.inert = !open;
  panel.setAttribute('aria-hidden', String(!open));
  button.setAttribute('aria-expanded', String(open));
  if (wasOpen && !open) undrawWhenClosed(panel);
}

async function undrawWhenClosed(panel) {
  const sliding = panel.getAnimations().map((animation) => animation.finished.catch(() => {}));
  await Promise.all(sliding);
  if (!panel.classList.contains('is-open')) panel.classList.remove('is-drawn');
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

function showSettingsPanel() {
  if (screenSaver || settingsPanel.classList.contains('is-open')) return;
  togglePanel(settingsPanel);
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
// Clock stage geometry: the room of the faded rows, and how far the clock may
// grow. Both follow sizes through a ResizeObserver, which reports only when a
// size has changed and before the frame is painted.
// ---------------------------------------------------------------------------

const clockStage = document.querySelector('.clock-stage');
const clockRow = document.querySelector('.digital-clock-row');

// The rows that fade when idle and the property that holds each one's height.
const fadingRows = new Map([
  [document.querySelector('.eyebrow'), '--eyebrow-height'],
  [dateElement, '--date-height'],
  [worldTimesElement, '--world-height'],
  [byId('hint-button'), '--hint-height'],
]);

// Room kept between a card and the window's edge: the drift's reach, the
// cards' shadow (45 px of blur, 20 px lower) and a little air.
const CARD_SHADOW_BLUR_PX = 45;
const CARD_SHADOW_DROP_PX = 20;
const CLOCK_EDGE_PX = SHIFT_REACH_PX + CARD_SHADOW_BLUR_PX + 6;

// The largest zoom at which the cards and the meridiem, with their shadows,
// stay inside the window. Measured in offset sizes, which are the row's own
// unzoomed pixels in every engine (Chromium and WebKit differ in what
// getBoundingClientRect gives inside a zoomed element). At 100% the cards fit
// any window the shell allows (760 x 520 at the least).
function fitClock() {
  const meridiemWidth = meridiemElement.offsetWidth;
  const gap = meridiemWidth > 0 ? parseFloat(getComputedStyle(clockRow).columnGap) || 0 : 0;
  const width = clockElement.offsetWidth + gap + meridiemWidth;
  const height = clockElement.offsetHeight;
  if (width === 0 || height === 0) return;
  const fit = Math.min(
    (window.innerWidth - 2 * CLOCK_EDGE_PX) / width,
    (window.innerHeight - 2 * (CLOCK_EDGE_PX + CARD_SHADOW_DROP_PX)) / height,
  );
  // Never below 1: the fit only holds back a size chosen above 100%.
  setStyleProperty(body, '--clock-fit', String(Math.max(1, Math.floor(fit * 1000) / 1000)));
}

// ---------------------------------------------------------------------------
// The cards' shadows as a picture. Drawn as box shadows, every frame of a
// turning flap has the engine blur both of its card's shadows again under
// the flap (the outer one although the card hides it all), which in software
// rendering costs more than the rest of the frame. The same two shadows drawn
// once into a picture the size of a card and its shadow, shown as the card's
// border image, cost a copy of the few pixels a frame changes. Until the
// picture is ready (and wherever it cannot be made) the box shadows stand.
// ---------------------------------------------------------------------------

const CARD_HIGHLIGHT = 'rgba(255, 255, 255, .06)';

function traceRoundedRect(context, x, y, width, height, radius) {
  context.beginPath();
  context.roundRect(x, y, width, height, radius);
}

// A canvas's drawing as a blob: URL of an image already decoded, encoded off
// the page's thread; the canvas's pixels are let go once encoded. Null when
// it could not be made, or when `stillWanted` says the drawing went stale
// meanwhile.
async function decodedCanvasUrl(canvas, stillWanted) {
  const blob = await new Promise((resolve) => canvas.toBlob(resolve));
  canvas.width = 0;
  canvas.height = 0;
  if (!blob || !stillWanted()) return null;
  const url = URL.createObjectURL(blob);
  const image = new Image();
  image.src = url;
  try {
    await image.decode();
  } catch {
    URL.revokeObjectURL(url);
    return null;
  }
  if (!stillWanted()) {
    URL.revokeObjectURL(url);
    return null;
  }
  return url;
}

// The picture: the outer shadow (45 px of blur, 20 px lower) outside the
// card's rounded shape, and the 1 px highlight inside its top edge, in
// device pixels at `scale`. Null when the canvas cannot take the colour.
function drawCardShadow(width, height, radius, color, scale) {
  const top = CARD_SHADOW_BLUR_PX - CARD_SHADOW_DROP_PX;
  const side = CARD_SHADOW_BLUR_PX;
  const bottom = CARD_SHADOW_BLUR_PX + CARD_SHADOW_DROP_PX;
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil((width + 2 * side) * scale);
  canvas.height = Math.ceil((height + top + bottom) * scale);
  const context = canvas.getContext('2d');
  context.shadowColor = color;
  if (context.shadowColor === 'rgba(0, 0, 0, 0)' && !/^(transparent|rgba\(0, ?0, ?0, ?0\))$/.test(color)) return null;
  // The card itself far off to the left, its shadow thrown back into place;
  // shadow offsets and blur are in device pixels.
  const away = canvas.width + 10;
  context.shadowBlur = CARD_SHADOW_BLUR_PX * scale;
  context.shadowOffsetX = away;
  context.shadowOffsetY = CARD_SHADOW_DROP_PX * scale;
  context.fillStyle = '#000';
  traceRoundedRect(context, side * scale - away, top * scale, width * scale, height * scale, radius * scale);
  context.fill();
  context.shadowColor = 'rgba(0, 0, 0, 0)';
  // Nothing of the outer shadow under the card.
  context.globalCompositeOperation = 'destination-out';
  traceRoundedRect(context, side * scale, top * scale, width * scale, height * scale, radius * scale);
  context.fill();
  // The highlight: the card's shape less itself moved down a pixel.
  const highlight = document.createElement('canvas');
  highlight.width = canvas.width;
  highlight.height = canvas.height;
  const band = highlight.getContext('2d');
  band.fillStyle = CARD_HIGHLIGHT;
  traceRoundedRect(band, side * scale, top * scale, width * scale, height * scale, radius * scale);
  band.fill();
  band.globalCompositeOperation = 'destination-out';
  band.fillStyle = '#000';
  traceRoundedRect(band, side * scale, (top + 1) * scale, width * scale, height * scale, radius * scale);
  band.fill();
  context.globalCompositeOperation = 'source-over';
  context.drawImage(highlight, 0, 0);
  return { canvas, slices: [top, side, bottom, side].map((n) => n * scale) };
}

async function updateCardShadow() {
  const card = digitCards.find((candidate) => candidate.offsetWidth > 0);
  if (!card) return;
  const style = getComputedStyle(card);
  // Offset sizes: the card's own unzoomed pixels in every engine.
  const width = card.offsetWidth;
  const height = card.offsetHeight;
  const radius = parseFloat(style.borderTopLeftRadius) || 0;
  const color = style.getPropertyValue('--shadow').trim();
  const scale = Math.max(1, Math.ceil(window.devicePixelRatio || 1));
  const key = `${width}|${height}|${radius}|${color}|${scale}`;
  if (key === cardShadowKey) return;
  cardShadowKey = key;
  // The box shadows while the new picture is made: the old one has the wrong size.
  clockElement.classList.remove('has-shadow-picture');
  const picture = drawCardShadow(width, height, radius, color, scale);
  if (!picture) return;
  const url = await decodedCanvasUrl(picture.canvas, () => cardShadowKey === key);
  if (!url) return;
  clockElement.style.setProperty('--card-shadow-picture', `url("${url}")`);
  clockElement.style.setProperty('--card-shadow-slices', picture.slices.join(' '));
  clockElement.classList.add('has-shadow-picture');
  if (cardShadowUrl) URL.revokeObjectURL(cardShadowUrl);
  cardShadowUrl = url;
}

// Drawing the picture takes a few tens of milliseconds: never before the
// frame that shows the cards, but before the one after it (a page that is
// not shown draws no frames, and wakes for none).
function scheduleCardShadow() {
  if (cardShadowPending) return;
  cardShadowPending = true;
  requestAnimationFrame(() => {
    cardShadowPending = false;
    updateCardShadow();
  });
}

function observeStageGeometry() {
  const observer = new ResizeObserver((entries) => {
    let clockChanged = false;
    for (const entry of entries) {
      const name = fadingRows.get(entry.target);
      if (name) setStyleProperty(clockStage, name, `${entry.borderBoxSize[0].blockSize}px`);
      else clockChanged = true;
    }
    if (clockChanged) {
      fitClock();
      scheduleCardShadow();
    }
  });
  for (const row of fadingRows.keys()) observer.observe(row);
  // The clock's box changes with the cards, the meridiem, the fonts and the window.
  observer.observe(clockElement);
  observer.observe(meridiemElement);
}

// ---------------------------------------------------------------------------
// The application picture at the sizes it is shown. It is 512 px square, and
// an image shown from it keeps all of it decoded, a megabyte, for as long as
// the page runs, to draw 27 px of the top bar (and 76 of the about panel).
// Drawn once at each image's own size in device pixels and shown from there,
// the large one is let go. Until then, and wherever a copy cannot be made,
// the images show the picture itself.
// ---------------------------------------------------------------------------

const pictureImages = [...document.querySelectorAll('img.brand-icon, img.about-logo')];
const pictureSource = pictureImages.length ? pictureImages[0].getAttribute('src') : '';
const pictureUrls = new Map();
let pictureScale = 0;
let pictureQuery;

async function copyPicture(source, image, scale) {
  // Computed, not laid out: the about panel's image has no box while it is closed.
  const size = Math.ceil(parseFloat(getComputedStyle(image).width) * scale);
  if (!(size > 0) || size >= source.naturalWidth) return;
  // Halved step by step down to the first size at or above the shown one,
  // then scaled the rest of the way: how the engine itself draws a picture
  // much larger than its box (from the nearest of its halvings), so the copy
  // looks the same and not sharper.
  let level = source;
  let levelSize = source.naturalWidth;
  while (levelSize / 2 >= size) {
    levelSize /= 2;
    const half = document.createElement('canvas');
    half.width = levelSize;
    half.height = levelSize;
    half.getContext('2d').drawImage(level, 0, 0, levelSize, levelSize);
    if (level !== source) level.width = 0;
    level = half;
  }
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const context = canvas.getContext('2d');
  context.drawImage(level, 0, 0, size, size);
  if (level !== source) level.width = 0;
  const url = await decodedCanvasUrl(canvas, () => scale === pictureScale);
  if (!url) return;
  image.src = url;
  if (pictureUrls.has(image)) URL.revokeObjectURL(pictureUrls.get(image));
  pictureUrls.set(image, url);
}

async function fitPictures() {
  const ratio = window.devicePixelRatio || 1;
  // A move to a screen of another scale draws the copies again, from the picture.
  pictureQuery?.removeEventListener('change', fitPictures);
  pictureQuery = window.matchMedia(`(resolution: ${ratio}dppx)`);
  pictureQuery.addEventListener('change', fitPictures);
  if (ratio === pictureScale || !pictureSource) return;
  pictureScale = ratio;
  const source = new Image();
  source.src = pictureSource;
  try {
    await source.decode();
    if (ratio !== pictureScale) return;
    await Promise.all(pictureImages.map((image) => copyPicture(source, image, ratio)));
  } catch {
    // The images keep the picture itself.
  } finally {
    // Nothing holds the large picture now but the page's memory cache, which
    // lets go of what no image shows.
    source.removeAttribute('src');
  }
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

// ---- Screens: the fullscreen display ----

const displaySelect = byId('display-select');
const screenSaverSelect = byId('screen-saver-select');
const blankOthersToggle = byId('blank-others-toggle');
const screenSaverNote = byId('screen-saver-note');
const SCREEN_SAVER_MINUTES = [0, 1, 5, 10, 15, 30];
const SCREEN_SAVER_NOTE = screenSaverNote.textContent;
const SCREEN_SAVER_MISSING = 'This version of Tockwell cannot start as a screen saver.';

// The shell's record, or null when it is not one. Entries that are not
// well-formed are dropped; a choice the list does not name is dropped too.
function readDisplayChoice(record) {
  if (record === null || typeof record !== 'object' || !Array.isArray(record.displays)) return null;
  const displays = record.displays.filter((entry) => entry !== null && typeof entry === 'object'
    && typeof entry.id === 'string' && entry.id !== '' && typeof entry.label === 'string'
    && typeof entry.connected === 'boolean');
  const display = typeof record.display === 'string' && displays.some((entry) => entry.id === record.display)
    ? record.display : '';
  const minutes = SCREEN_SAVER_MINUTES.includes(record.screenSaverMinutes) ? record.screenSaverMinutes : 0;
  // A shell that says nothing of the screen saver has none.
  const unavailable = typeof record.screenSaverUnavailable === 'string'
    ? record.screenSaverUnavailable.slice(0, 200) : SCREEN_SAVER_MISSING;
  return {
    display,
    displays,
    screenSaverMinutes: minutes,
    blankOtherDisplays: record.blankOtherDisplays !== false,
    screenSaverUnavailable: unavailable,
  };
}

function acceptDisplayChoice(record) {
  const read = readDisplayChoice(record);
  if (!read) return false;
  displayChoice = read;
  syncDisplayControl();
  return true;
}

// Options are rebuilt only when the list changed: a rebuild while the list
// is open would close it.
function syncDisplayControl() {
  const entries = [['', 'Current display'], ...displayChoice.displays.map((entry) =>
    [entry.id, entry.connected ? entry.label : `${entry.label} (not connected)`])];
  const current = [...displaySelect.options].map((option) => [option.value, option.textContent]);
  if (JSON.stringify(current) !== JSON.stringify(entries)) {
    displaySelect.replaceChildren(...entries.map(([value, text]) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    }));
  }
  if (displaySelect.value !== displayChoice.display) displaySelect.value = displayChoice.display;
  displaySelect.disabled = !window.tockwell;
  syncScreenSaverControls();
}

// Without the desktop program, or where the desktop cannot tell idle time,
// both screen saver controls are off limits and the note says why.
function syncScreenSaverControls() {
  const reason = window.tockwell ? displayChoice.screenSaverUnavailable : '';
  const unavailable = !window.tockwell || reason !== '';
  screenSaverSelect.value = String(displayChoice.screenSaverMinutes);
  blankOthersToggle.checked = displayChoice.blankOtherDisplays;
  screenSaverSelect.disabled = unavailable;
  blankOthersToggle.disabled = unavailable;
  screenSaverNote.textContent = reason || SCREEN_SAVER_NOTE;
}

async function chooseScreenSaver() {
  if (!window.tockwell || displayPending) return syncScreenSaverControls();
  displayPending = true;
  try {
    const record = await window.tockwell.setScreenSaver(Number(screenSaverSelect.value), blankOthersToggle.checked);
    if (!acceptDisplayChoice(record)) throw new Error('no record');
  } catch {
    syncScreenSaverControls();
  } finally {
    displayPending = false;
  }
}

// The shell shows the clock as the screen saver: no chrome, no pointer, no
// panel over the clock. What the window was before comes back with the
// shell's restore; the chrome stays idle until the user moves again.
function onScreenSaver(active) {
  body.classList.toggle('screen-saver', active);
  if (active) {
    if (isPanelOpen()) closePanels();
    concealInterface();
  }
}

async function loadDisplays() {
  if (!window.tockwell) return;
  try {
    acceptDisplayChoice(await window.tockwell.getDisplays());
  } catch {
    // An older shell, or none: only the current display.
  }
}

async function chooseDisplay() {
  if (!window.tockwell || displayPending) return;
  displayPending = true;
  try {
    if (!acceptDisplayChoice(await window.tockwell.setDisplay(displaySelect.value))) throw new Error('no record');
  } catch {
    syncDisplayControl();
  } finally {
    displayPending = false;
  }
}

// A monitor came or went. While a choice is on its way its answer is the
// newer word.
function onDisplaysChange(record) {
  if (!displayPending) acceptDisplayChoice(record);
}

// ---- end screens ----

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
if (screenSaver) {
  body.classList.add('screen-saver');
  concealInterface();
} else {
  scheduleIdle();
}
initializeNativeFeatures();
syncKeepAwake();
attachSettingsListeners();
attachComfortListeners();
displaySelect.addEventListener('change', chooseDisplay);
screenSaverSelect.addEventListener('change', chooseScreenSaver);
blankOthersToggle.addEventListener('change', chooseScreenSaver);
syncDisplayControl();
loadDisplays();
attachChromeListeners();
labelSwitches();
observeStageGeometry();
// After the first frame, like the cards' shadow picture.
requestAnimationFrame(() => requestAnimationFrame(fitPictures));
window.addEventListener('resize', () => setTimeout(syncFullscreenButton, FULLSCREEN_CHECK_DELAY_MS));
window.addEventListener('resize', () => {
  layoutWorldTimes();
  fitClock();
});
window.addEventListener('pagehide', saveSettings);
if (window.tockwell) {
  Promise.resolve(window.tockwell.onTrayHideStart(() => body.classList.add('tray-minimizing'))).catch(() => {});
  Promise.resolve(window.tockwell.onTrayHideReset(() => body.classList.remove('tray-minimizing'))).catch(() => {});
  Promise.resolve(window.tockwell.onOcclusionChange((occluded) => {
    windowOccluded = occluded;
    syncRefresh();
  })).catch(() => {});
  Promise.resolve(window.tockwell.onOpenSettings(showSettingsPanel)).catch(() => {});
  Promise.resolve(window.tockwell.onDisplaysChange(onDisplaysChange)).catch(() => {});
  Promise.resolve(window.tockwell.onScreenSaver(onScreenSaver)).catch(() => {});
}
if (startFragment === 'settings') showSettingsPanel();
syncFullscreenButton();
