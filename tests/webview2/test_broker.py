"""The browser-backed broker alone, against a fake DLL that plays the program.

Run with Debian's Python: /usr/bin/python3 -m pytest tests/webview2/test_broker.py
"""

import json
import os
import signal
import socket
import sys
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from browser import Browser  # noqa: E402
from standin import MessageLog, Runtime, encode, read_message  # noqa: E402

ORIGIN = "http://tockwell.localhost"
ROOT = ORIGIN + "/"

PAGE = """<!doctype html><html><head><title>Tockwell test</title>
<script>(window.order = window.order || []).push('page');</script>
<script src="/app.js"></script>
<style>html, body { margin: 0; height: 100%; background: rgb(10, 200, 30); }</style>
</head><body><p id="text">flip clock page</p>
<img src="http://elsewhere.localhost/missing.png">
<a href="/next" target="_blank" style="position: absolute; left: 0; top: 100px;">a window</a>
</body></html>"""

APP_JS = """
window.seen = [];
if (window.chrome && chrome.webview) {
  window.echo = (e) => chrome.webview.postMessage({echo: e.data});
  chrome.webview.addEventListener('message', window.echo);
}
for (const type of ['mousedown', 'mouseup', 'wheel', 'keydown', 'keyup']) {
  addEventListener(type, (e) => seen.push({type, key: e.key, code: e.code, button: e.button,
    x: e.clientX, y: e.clientY, deltaY: e.deltaY, keyCode: e.keyCode}));
}
"""

SITE = {
    ROOT: ("text/html", PAGE),
    ROOT + "next": ("text/html", PAGE.replace("flip clock page", "next page")),
    ROOT + "app.js": ("text/javascript", APP_JS),
}


class FakeDll:
    """Connects to a Runtime like the DLL and answers like the program: serves
    SITE, lets every page navigation through but those to `cancel`, and answers
    new windows with `handled`."""

    def __init__(self, port):
        self.cancel = set()
        self.handled = True
        self.log = MessageLog()
        self._sock = socket.create_connection(("127.0.0.1", port))
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        self.send({"t": "hello", "pid": os.getpid(), "version": "test"})

    def send(self, msg, payload=None):
        with self._lock:
            self._sock.sendall(encode(msg, payload))

    def _read(self):
        stream = self._sock.makefile("rb")
        try:
            while (msg := read_message(stream)) is not None:
                self.log.add(msg)
                self._answer(msg)
        except OSError:
            pass
        self.log.close()

    def _answer(self, msg):
        t = msg["t"]
        if t == "request" and msg["uri"] == ROOT + "echo":
            self.send({"t": "response", "req": msg["req"], "status": 201, "reason": "Made",
                       "headers": "Content-Type: text/plain\r\nX-Method: " + msg["method"] + "\r\n"},
                      msg.get("payload", b"").upper())
        elif t == "request" and msg["uri"] in SITE:
            kind, body = SITE[msg["uri"]]
            self.send({"t": "response", "req": msg["req"], "status": 200, "reason": "OK",
                       "headers": f"Content-Type: {kind}\r\n"}, body.encode())
        elif t == "request":
            self.send({"t": "response", "req": msg["req"], "pass": True, "unanswered": False})
        elif t == "navigate":
            self.send({"t": "navigation", "nav": msg["nav"], "cancel": msg["uri"] in self.cancel})
        elif t == "newwindow":
            self.send({"t": "newwindow", "id": msg["id"], "handled": self.handled, "window": False})

    def wait_for(self, timeout=10.0, **members):
        return self.log.wait_for(timeout=timeout, **members)

    def open_env(self, env=1):
        mark = self.log.mark()
        self.send({"t": "env", "env": env, "user_data": "C:\\Users\\test\\AppData\\Tockwell"})
        ready = self.wait_for(t="env_ready", timeout=30, after=mark)
        assert ready["ok"] and ready["env"] == env

    def load(self, nav, uri=ROOT):
        self.send({"t": "load", "env": 1, "nav": nav, "uri": uri})
        return self.wait_for(t="document", nav=nav)

    def close(self):
        self._sock.close()


@pytest.fixture
def broker():
    runtime = Runtime()
    browser = Browser(runtime)
    yield runtime, browser
    browser.close()
    runtime.close()


@pytest.fixture
def dll(broker):
    dll = FakeDll(broker[0].port)
    dll.open_env()
    yield dll
    dll.close()


@pytest.fixture
def browser(broker, dll):
    yield broker[1]
    assert not broker[1].errors, "chromium refused commands"


def settle(browser, js, want, timeout=5.0):
    """Polls js in the page until it gives want."""
    deadline = time.monotonic() + timeout
    while (got := browser.evaluate(js)) != want and time.monotonic() < deadline:
        time.sleep(0.05)
    assert got == want


def test_the_program_serves_the_page_through_fetch(dll, browser):
    doc = dll.load(1)
    assert doc["uri"] == ROOT and doc["env"] == 1
    first = dll.wait_for(t="request", uri=ROOT)
    assert (first["method"], first["context"]) == ("GET", "Document")
    assert "Accept: text/html" in first["headers"] and first["headers"].endswith("\r\n")
    assert dll.wait_for(t="request", uri=ROOT + "app.js")["context"] == "Script"
    # the image the program lets pass fails without network, but is answered
    dll.wait_for(t="request", uri="http://elsewhere.localhost/missing.png")
    settle(browser, "document.readyState", "complete")
    assert browser.evaluate("document.getElementById('text').textContent") == "flip clock page"

    # a request body goes with the request, status, reason and headers come back
    got = browser.evaluate("""fetch('/echo', {method: 'POST', body: 'tick'}).then(async r =>
        [r.status, r.statusText, r.headers.get('X-Method'), await r.text()])""")
    assert got == [201, "Made", "POST", "TICK"]
    assert dll.wait_for(t="request", uri=ROOT + "echo")["payload"] == b"tick"


def test_a_script_runs_first_in_later_documents_only(dll, browser):
    dll.load(1)
    dll.send({"t": "script", "env": 1, "id": 1,
              "source": "(window.order = window.order || []).push('script');"})
    time.sleep(0.3)
    assert browser.evaluate("window.order") == ["page"]
    dll.send({"t": "reload", "env": 1, "nav": 2})
    assert dll.wait_for(t="document", nav=2)["uri"] == ROOT
    settle(browser, "document.readyState", "complete")
    assert browser.evaluate("window.order") == ["script", "page"]
    dll.load(3, ROOT + "next")
    settle(browser, "document.readyState", "complete")
    assert browser.evaluate("window.order") == ["script", "page"]


@pytest.mark.parametrize("post, data", [
    ({"text": "tick"}, "tick"),
    ({"json": '{"hour": [1, 2]}'}, {"hour": [1, 2]}),
    ({"text": "line\nbreak \"quoted\" \u00e9"}, "line\nbreak \"quoted\" \u00e9"),
])
def test_messages_cross_both_ways(dll, browser, post, data):
    dll.load(1)
    settle(browser, "typeof window.echo", "function")
    dll.send({"t": "post", "env": 1, "doc": 1, **post})
    answer = dll.wait_for(t="message")
    assert json.loads(answer["json"]) == {"echo": data}
    assert answer["source"] == ROOT and answer["env"] == 1

    browser.evaluate("chrome.webview.removeEventListener('message', window.echo)")
    dll.send({"t": "post", "env": 1, "doc": 1, **post})
    browser.evaluate("chrome.webview.postMessage('after')")
    assert json.loads(dll.wait_for(t="message")["json"]) == "after"
    time.sleep(0.2)
    assert not dll.log.messages(t="message", pred=lambda m: "echo" in m["json"])[1:]


def test_page_navigations_are_asked_and_a_cancelled_one_stays(dll, browser):
    dll.load(1)
    # a load chromium refuses at once must not pass for the page's next navigation
    dll.send({"t": "load", "env": 1, "nav": 2, "uri": "http://["})
    time.sleep(0.3)
    assert browser.errors == [("Page.navigate", "Cannot navigate to invalid URL")]
    browser.errors.clear()
    dll.cancel.add(ROOT + "next?no")
    mark = dll.log.mark()
    browser.evaluate("location.href = '/next?no'")
    asked = dll.wait_for(t="navigate", after=mark)
    assert asked["uri"] == ROOT + "next?no" and asked["nav"] != 1
    time.sleep(0.5)
    assert browser.evaluate("location.href") == ROOT
    assert not dll.log.messages(t="document")[1:]
    assert not dll.log.messages(t="request", uri=ROOT + "next?no")

    browser.evaluate("location.href = '/next'")
    allowed = dll.wait_for(t="navigate", uri=ROOT + "next")
    doc = dll.wait_for(t="document", uri=ROOT + "next")
    assert doc["nav"] == allowed["nav"] != asked["nav"]
    settle(browser, "document.getElementById('text')?.textContent", "next page")


@pytest.mark.parametrize("handled, opened_by, user", [
    (True, "script", False),
    (False, "script", False),
    (True, "click", True),
])
def test_new_windows_are_held_for_the_program(dll, browser, handled, opened_by, user):
    dll.handled = handled
    dll.load(1)
    settle(browser, "document.readyState", "complete")
    if opened_by == "script":
        browser.evaluate(f"window.open('{ROOT}next', '_blank'); 1")
    else:
        for kind in ("down", "up"):
            dll.send({"t": "input", "env": 1, "kind": "mouse", "type": kind, "x": 5, "y": 105,
                      "button": "left", "clicks": 1})
    asked = dll.wait_for(t="newwindow")
    assert (asked["uri"], asked["user"], asked["env"]) == (ROOT + "next", user, 1)
    time.sleep(1)
    assert len(browser.pages()) == (1 if handled else 2)
    assert browser.evaluate("location.href") == ROOT


def test_a_killed_renderer_is_reported_and_a_load_brings_the_page_back(dll, browser):
    dll.load(1)
    for pid in browser.renderer_pids():
        os.kill(pid, signal.SIGKILL)
    assert dll.wait_for(t="failed")["kind"] == "render_exited"
    dll.load(2)
    settle(browser, "document.getElementById('text')?.textContent", "flip clock page")


def live_in_group(pgid):
    """The processes of a process group that are not yet zombies."""
    pids = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] != "Z":
            pids.append(int(entry))
    return pids


def test_a_killed_browser_is_reported_and_the_next_env_starts_afresh(dll, browser):
    old = browser.browser_pid
    os.kill(old, signal.SIGKILL)
    failed = dll.wait_for(t="failed")
    assert (failed["kind"], failed["env"]) == ("browser_exited", 1)
    deadline = time.monotonic() + 5
    while live_in_group(old) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not live_in_group(old)
    dll.open_env(2)
    assert browser.browser_pid not in (None, old)
    assert dll.load(1)["env"] == 2
    settle(browser, "document.getElementById('text')?.textContent", "flip clock page")


def frames_since(dll, mark):
    return dll.log.messages(t="frame", pred=lambda m: m["_seq"] >= mark)


def pixel(frame, x, y):
    i = (y * frame["width"] + x) * 4
    return tuple(frame["payload"][i:i + 4])


def test_frames_follow_the_bounds_and_stop_when_hidden(dll, browser):
    dll.load(1)
    # the page keeps changing, so the screencast keeps sending
    browser.evaluate("""setInterval(() => document.getElementById('text').textContent =
        String(performance.now()), 16); 1""")
    for width, height in [(320, 200), (200, 120)]:
        mark = dll.log.mark()
        dll.send({"t": "bounds", "env": 1, "x": 0, "y": 0, "width": width, "height": height,
                  "visible": True})
        frame = dll.wait_for(after=mark, t="frame",
                             pred=lambda m: (m["width"], m["height"]) == (width, height))
        assert len(frame["payload"]) == frame["size"] == width * height * 4
        assert pixel(frame, width - 5, height - 5) == (30, 200, 10, 255)  # BGRA
    # at most one frame each 100 ms, however often the page paints
    start = dll.log.mark()
    time.sleep(1)
    assert 3 <= len(frames_since(dll, start)) <= 11

    dll.send({"t": "bounds", "env": 1, "x": 0, "y": 0, "width": 200, "height": 120,
              "visible": False})
    time.sleep(0.4)
    hidden = dll.log.mark()
    time.sleep(0.6)
    assert not frames_since(dll, hidden)


def test_input_reaches_the_page(dll, browser):
    dll.load(1)
    settle(browser, "Array.isArray(window.seen)", True)
    events = [
        {"kind": "mouse", "type": "down", "x": 40, "y": 30, "button": "right", "clicks": 1},
        {"kind": "mouse", "type": "up", "x": 40, "y": 30, "button": "right", "clicks": 1},
        {"kind": "mouse", "type": "wheel", "x": 40, "y": 30, "delta": 120},
        {"kind": "key", "type": "down", "vk": 0x41, "text": "a"},
        {"kind": "key", "type": "up", "vk": 0x41, "text": ""},
        {"kind": "key", "type": "down", "vk": 0x1B, "text": ""},
        {"kind": "key", "type": "down", "vk": 0x25, "text": ""},
        {"kind": "key", "type": "down", "vk": 0x20, "text": " "},
    ]
    for event in events:
        dll.send({"t": "input", "env": 1, **event})
    settle(browser, "seen.length", 8)
    seen = browser.evaluate("seen")
    # a wheel goes through the compositor and may come after the keys
    wheel = [e for e in seen if e["type"] == "wheel"]
    assert len(wheel) == 1 and wheel[0]["deltaY"] < 0
    seen = [e for e in seen if e["type"] != "wheel"]
    assert [(e["type"], e["button"], e["x"], e["y"]) for e in seen[:2]] == [
        ("mousedown", 2, 40, 30), ("mouseup", 2, 40, 30)]
    assert [(e["type"], e["key"], e["code"], e["keyCode"]) for e in seen[2:]] == [
        ("keydown", "a", "KeyA", 0x41), ("keyup", "a", "KeyA", 0x41),
        ("keydown", "Escape", "Escape", 0x1B), ("keydown", "ArrowLeft", "ArrowLeft", 0x25),
        ("keydown", " ", "Space", 0x20)]

