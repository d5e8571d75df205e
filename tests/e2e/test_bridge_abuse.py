"""Hostile calls on the running program's bridge change nothing, and it stays on its origin."""

import time

from conftest import BRIDGE_ENDPOINT
from helpers_shell import invoke

DEFAULTS = {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": False}
BIG = "x" * (5 * 1024 * 1024)

CALLS = [
    # Unknown and near-miss command names.
    ("Get_app_info", {}),
    ("get_app_info ", {}),
    (" get_app_info", {}),
    ("getAppInfo", {}),
    ("GET_APP_INFO", {}),
    ("get_app_info\u0000", {}),
    ("", {}),
    ("__proto__", {}),
    ("constructor", {}),
    ("toString", {}),
    ("hasOwnProperty", {}),
    ("set_preference\u200b", {"key": "openFullscreen", "value": True}),
    # Mistyped or missing arguments of set_preference.
    ("set_preference", {"key": "openFullscreen", "value": "true"}),
    ("set_preference", {"key": "OpenFullscreen", "value": "true"}),
    ("set_preference", {"key": "openFullscreen", "value": 1}),
    ("set_preference", {"key": "openFullscreen", "value": None}),
    ("set_preference", {"key": "openFullscreen", "value": [True]}),
    ("set_preference", {"key": "openFullscreen"}),
    ("set_preference", {"value": True}),
    ("set_preference", {"key": 5, "value": True}),
    ("set_preference", {"key": ["openFullscreen"], "value": True}),
    ("set_preference", {"key": None, "value": True}),
    ("set_preference", {"key": "OpenFullscreen", "value": True}),
    ("set_preference", {"key": "openFullscreen ", "value": True}),
    ("set_preference", {"key": "startatlogin", "value": True}),
    ("set_preference", {"key": BIG, "value": True}),
    ("set_preference", []),
    ("set_preference", "openFullscreen"),
    ("set_preference", None),
    # open_external with anything but one of its two exact strings.
    ("open_external", {"url": {}}),
    ("open_external", {"url": 5}),
    ("open_external", {"url": None}),
    ("open_external", {}),
    ("open_external", {"url": BIG}),
    ("open_external", {"url": "file:///etc/passwd"}),
]


def short(value):
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def test_unknown_names_and_bad_arguments_are_rejected_and_change_nothing(program, home):
    program.window()
    outcomes = {(name, short(args)): invoke(program, name, args) for name, args in CALLS}
    assert {key: o for key, o in outcomes.items() if "error" not in o} == {}
    assert all(isinstance(o["error"], str) and o["error"] for o in outcomes.values())

    def error(name, args):
        return outcomes[(name, short(args))]["error"]

    # The shell's own texts where a handler ran; the bridge's own before that.
    assert error("set_preference", {"key": "OpenFullscreen", "value": True}) == (
        "Invalid application preference."
    )
    assert error("open_external", {"url": "file:///etc/passwd"}) == (
        "External URL is not allowed."
    )
    # A mistyped value is refused before the key is looked at.
    assert error("set_preference", {"key": "OpenFullscreen", "value": "true"}) != (
        "Invalid application preference."
    )

    assert home.read("preferences.json") is None
    assert not (home.config / "autostart").exists()
    assert invoke(program, "get_preferences", {}) == {"ok": DEFAULTS}
    assert invoke(program, "get_app_info", {})["ok"]["name"] == "Tockwell"


# A raw request to the shell, as the bridge script sends one: the answer
# text, or an error with the shell's refusal text.
RAW_CALL = """
const [endpoint] = args;
const post = async (body) => {
  const response = await fetch(endpoint + 'call', { method: 'POST', body });
  const text = await response.text();
  if (!response.ok) throw new Error(text);
  return text;
};
"""

ENVELOPES = RAW_CALL + """
const big = 'x'.repeat(5 * 1024 * 1024);
const text = (value) => JSON.stringify(value);
const envelopes = [
  // Not a message text at all, or a text that is no request.
  { cmd: 'get_app_info', args: {} }, 5, null, true, [], ['get_app_info', '{}'],
  '', 'get_app_info', '{', '[]', 'null', text({}),
  text({ cmd: 'get_app_info', args: {} }),
  text({ id: -1, cmd: 'get_app_info' }),
  text({ id: 1.5, cmd: 'get_app_info' }),
  text({ id: '1', cmd: 'get_app_info' }),
  text({ id: 2 ** 60, cmd: 'get_app_info' }),
  text({ id: 1, cmd: 'get_app_info' }) + ' trailing',
  // A request with an id whose call is malformed: answered with a rejection.
  text({ id: 1, args: {} }),
  text({ id: 2, cmd: 5, args: {} }),
  text({ id: 3, cmd: null, args: {} }),
  text({ id: 4, cmd: ['get_app_info'], args: {} }),
  text({ id: 5, cmd: 'set_preference', args: '{"key":"openFullscreen","value":true}' }),
  text({ id: 6, cmd: 'set_preference', args: [] }),
  text({ id: 7, cmd: 'set_preference', args: 5 }),
  text({ id: 8, cmd: 'set_preference', args: { key: 'openFullscreen', value: 'true' } }),
  text({ id: 9, cmd: 'set_preference', args: { key: big, value: true } }),
  text({ id: 10, cmd: big, args: {} }),
];
const PENDING = {};
const out = [];
for (const envelope of envelopes) {
  try {
    const pending = new Promise((resolve) => setTimeout(() => resolve(PENDING), 10000));
    const value = await Promise.race([post(envelope), pending]);
    if (value === PENDING) out.push({ pending: true });
    else {
      const answer = typeof value === 'string' ? JSON.parse(value) : value;
      out.push(answer && answer.ok === false ? { error: answer.error } : { ok: value });
    }
  } catch (error) {
    out.push({ error: String(error && error.message || error) });
  }
}
// The same channel answers a well-formed request.
out.push(JSON.parse(await post(text({ id: 11, cmd: 'get_preferences', args: {} }))));
return out;
"""


def test_malformed_envelopes_on_the_message_channel_are_rejected(program, home):
    program.window()
    program.driver.set_script_timeout(300)
    outcomes = program.call(ENVELOPES, BRIDGE_ENDPOINT)
    control = outcomes.pop()
    accepted = [(i, o) for i, o in enumerate(outcomes) if "error" not in o]
    assert accepted == [], "envelopes answered or left unanswered"
    assert control == {"id": 11, "ok": True, "value": DEFAULTS}
    assert home.read("preferences.json") is None
    assert invoke(program, "get_preferences", {}) == {"ok": DEFAULTS}


NUL_CALLS = RAW_CALL + """
const out = [];
for (const message of [
  '{"id":1,"cmd":"get_app_info\\\\u0000","args":{}}',
  '{"id":2,"cmd":"get_preferences\\\\u0000junk","args":{}}',
  '{"id":3,"cmd":"set_preference","args":{"key":"openFullscreen","value":true}}\\u0000junk',
  '{"id":4,"cmd":"set_preference","args":{"key":"openFullscreen","value":true}}\u0000junk',
]) {
  try {
    const answer = JSON.parse(await post(message));
    out.push(answer.ok ? { ok: answer.value } : { error: answer.error });
  } catch (error) { out.push({ error: String(error && error.message || error) }); }
}
return out;
"""


def test_names_and_arguments_with_a_nul_are_not_cut_short(program, home):
    program.window()
    outcomes = program.call(NUL_CALLS, BRIDGE_ENDPOINT)
    assert [o for o in outcomes if "error" not in o] == []
    assert home.read("preferences.json") is None
    assert invoke(program, "get_preferences", {}) == {"ok": DEFAULTS}


WRONG_DOORS = """
const [endpoint] = args;
const request = '{"id":1,"cmd":"set_preference","args":{"key":"openFullscreen","value":true}}';
const attempts = [
  ['tockwell://localhost/.bridge/call', 'POST', request],
  ['tockwell://localhost/.bridge/ffffffffffffffffffffffffffffffff/call', 'POST', request],
  [endpoint.toUpperCase() + 'call', 'POST', request],
  [endpoint + 'call', 'GET'],
  [endpoint + 'call', 'PUT', request],
  [endpoint + 'call/', 'POST', request],
  [endpoint + 'CALL', 'POST', request],
  [endpoint + 'call?x=1', 'POST', request],
  [endpoint + 'call', 'POST', 'x'.repeat(9 << 20)],
];
const out = [];
for (const [url, method, body] of attempts) {
  try {
    const response = await fetch(url, body === undefined ? { method } : { method, body });
    out.push([response.status, await response.text()]);
  } catch (error) {
    out.push(['failed', String(error && error.message || error)]);
  }
}
return out;
"""


def test_the_shell_answers_only_the_bridges_own_requests(program, home):
    program.window()
    outcomes = program.call(WRONG_DOORS, BRIDGE_ENDPOINT)
    assert all(s == "failed" or s >= 400 for s, _ in outcomes), outcomes
    # Too large to be a message: refused before it is read whole.
    assert outcomes[-1] == [413, "The message is too large."]
    assert home.read("preferences.json") is None
    assert invoke(program, "get_preferences", {}) == {"ok": DEFAULTS}


def test_the_bridge_cannot_be_replaced(program):
    program.window()
    result = program.driver.execute_script(
        """
        const bridge = window.__tockwellBridge;
        const before = bridge.invoke;
        try { bridge.invoke = () => Promise.resolve('hijacked'); } catch (_) {}
        try { window.__tockwellBridge = { invoke: () => 'hijacked' }; } catch (_) {}
        return [Object.isFrozen(bridge), bridge.invoke === before, window.__tockwellBridge === bridge];
        """
    )
    assert result == [True, True, True]


def test_the_window_stays_on_the_application_origin(program, display):
    window = program.window()
    start = program.driver.execute_script("window.__stayed = 'yes'; return location.href;")
    assert start.startswith("tockwell://localhost/")
    for target in (
        "about:blank",
        "data:text/html,<title>Tockwell</title><p>elsewhere</p>",
        "https://example.com/",
        "file:///etc/passwd",
        "asset://localhost/%2Fetc%2Fpasswd",
        "tockwell://elsewhere/index.html",
    ):
        program.driver.execute_script("window.location.href = arguments[0];", target)
        time.sleep(1)
        state = program.driver.execute_script("return [location.href, window.__stayed];")
        assert state == [start, "yes"], f"navigating to {target!r} left the page: {state}"

    opened = program.driver.execute_script(
        "const w = window.open('https://example.com/'); return w === null;"
    )
    time.sleep(1)
    assert opened is True
    assert [w for w in display.windows() if display.window_pid(w) == program.pid] == [window]
    assert program.driver.execute_script("return location.href;") == start
    assert program.call("return await window.tockwell.getAppInfo();")["name"] == "Tockwell"


FRAME_PROBE = """
const [source] = args;
const frame = document.createElement('iframe');
const report = new Promise((resolve) => {
  window.addEventListener('message', (e) => resolve(e.data), { once: true });
  setTimeout(() => resolve('no frame document ran'), 8000);
});
if (source.startsWith('srcdoc:')) frame.srcdoc = source.slice(7); else frame.src = source;
document.body.appendChild(frame);
const result = await report;
frame.remove();
return result;
"""

# The frame tries the shell's bridge path without the key, with a wrong one
# and (as if it had learnt it) with the right one.
FRAME_SCRIPT = """<script>
(async () => {
  const report = { bridge: typeof window.__tockwellBridge, api: typeof window.tockwell };
  const request = '{"id":1,"cmd":"set_preference","args":{"key":"openFullscreen","value":true}}';
  for (const path of ['/.bridge/call', '/.bridge/ffffffffffffffffffffffffffffffff/call', '%s']) {
    try {
      const response = await fetch('tockwell://localhost' + path, { method: 'POST', body: request });
      if (response.ok) report.answer = await response.text();
    } catch (error) {
      report.rejected = String(error && error.message || error);
    }
  }
  parent.postMessage(report, '*');
})();
</script>""" % (BRIDGE_ENDPOINT.removeprefix("tockwell://localhost") + "call")


def test_frames_get_no_bridge_and_cannot_reach_the_shell(program, home):
    program.window()
    for source in ("srcdoc:" + FRAME_SCRIPT, "data:text/html," + FRAME_SCRIPT):
        report = program.call(FRAME_PROBE, source)
        if report == "no frame document ran":
            continue  # the frame was refused outright: nothing reached the shell
        assert report["bridge"] == "undefined", (source[:10], report)
        assert report["api"] == "undefined", (source[:10], report)
        assert "answer" not in report, (source[:10], report)
    # A frame of the application's own origin does load, and still gets no bridge:
    # the bridge goes into the top frame only.
    same_origin = program.call(
        """
        const frame = document.createElement('iframe');
        const loaded = new Promise((resolve) => frame.addEventListener('load', resolve));
        frame.src = 'tockwell://localhost/index.html';
        document.body.appendChild(frame);
        await loaded;
        const w = frame.contentWindow;
        const result = {
          href: w.location.href,
          scripts: w.document.scripts.length,
          bridge: typeof w.__tockwellBridge,
          api: typeof w.tockwell,
        };
        frame.remove();
        return result;
        """
    )
    assert same_origin["href"] == "tockwell://localhost/index.html", same_origin
    assert same_origin["scripts"] >= 1, same_origin
    assert (same_origin["bridge"], same_origin["api"]) == ("undefined", "undefined")
    assert home.read("preferences.json") is None
    assert invoke(program, "get_preferences", {}) == {"ok": DEFAULTS}
