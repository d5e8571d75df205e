"""The browser-backed stand-in runtime: answers the DLL's protocol with a headless
Debian chromium driven over the DevTools protocol on 127.0.0.1.

The broker plays the runtime's browser process: requests are paused (`Fetch`) and
answered by the program's handler through the DLL, main-frame navigations the page
starts are asked of the program, new windows are held at their start until the
program answered, and frames of the page go to the DLL to paint.
"""

import atexit
import base64
import io
import itertools
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import websocket
from PIL import Image

CHROMIUM = "/usr/bin/chromium"
E_FAIL = 0x80004005
BINDING = "__tockwellStandinPost"
DELIVER = "__tockwellStandinDeliver"
VISIBILITY = "__tockwellStandinVisibility"
FRAME_INTERVAL = 0.1
# Navigation ids the broker gives to navigations the page starts; the DLL numbers
# the ones the program starts from 1, so the two never meet.
PAGE_NAV_BASE = 1 << 40

# window.chrome.webview of the top-level document: postMessage goes out through the
# binding as {source, json}; the broker delivers host posts through DELIVER.
SHIM = """(() => {
  if (window !== window.top) return;
  const binding = window.%(binding)s;
  const target = new EventTarget();
  const webview = {
    postMessage(value) {
      binding(JSON.stringify({source: location.href, json: JSON.stringify(value)}));
    },
    addEventListener(type, listener, options) { target.addEventListener(type, listener, options); },
    removeEventListener(type, listener, options) { target.removeEventListener(type, listener, options); },
  };
  Object.defineProperty(window, '%(deliver)s', {value: (data) => {
    target.dispatchEvent(new MessageEvent('message', {data}));
  }});
  // The controller's IsVisible: headless chromium counts every page as shown,
  // so the runtime tells the document itself, as a hidden WebView2 does.
  let hidden = false;
  Object.defineProperty(document, 'visibilityState', {get: () => hidden ? 'hidden' : 'visible'});
  Object.defineProperty(document, 'hidden', {get: () => hidden});
  Object.defineProperty(window, '%(visibility)s', {value: (visible) => {
    if (hidden === !visible) return;
    hidden = !visible;
    document.dispatchEvent(new Event('visibilitychange'));
  }});
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', {value: webview, enumerable: true});
})();""" % {"binding": BINDING, "deliver": DELIVER, "visibility": VISIBILITY}

# Windows virtual-key code -> (DOM key, DOM code) for keys that name themselves.
NAMED_KEYS = {
    0x08: ("Backspace", "Backspace"), 0x09: ("Tab", "Tab"), 0x0D: ("Enter", "Enter"),
    0x10: ("Shift", "ShiftLeft"), 0x11: ("Control", "ControlLeft"), 0x12: ("Alt", "AltLeft"),
    0x13: ("Pause", "Pause"), 0x14: ("CapsLock", "CapsLock"), 0x1B: ("Escape", "Escape"),
    0x20: (" ", "Space"), 0x21: ("PageUp", "PageUp"), 0x22: ("PageDown", "PageDown"),
    0x23: ("End", "End"), 0x24: ("Home", "Home"), 0x25: ("ArrowLeft", "ArrowLeft"),
    0x26: ("ArrowUp", "ArrowUp"), 0x27: ("ArrowRight", "ArrowRight"),
    0x28: ("ArrowDown", "ArrowDown"), 0x2D: ("Insert", "Insert"), 0x2E: ("Delete", "Delete"),
    0x5B: ("Meta", "MetaLeft"), 0x5D: ("ContextMenu", "ContextMenu"),
}
NAMED_KEYS.update({0x70 + i: (f"F{i + 1}", f"F{i + 1}") for i in range(12)})
PUNCTUATION_CODES = {
    0xBA: "Semicolon", 0xBB: "Equal", 0xBC: "Comma", 0xBD: "Minus", 0xBE: "Period",
    0xBF: "Slash", 0xC0: "Backquote", 0xDB: "BracketLeft", 0xDC: "Backslash",
    0xDD: "BracketRight", 0xDE: "Quote",
}
MOUSE_TYPES = {"down": "mousePressed", "up": "mouseReleased", "move": "mouseMoved",
               "wheel": "mouseWheel"}
MOUSE_BUTTON_BITS = {"left": 1, "right": 2, "middle": 4}


def key_code(vk):
    if vk in NAMED_KEYS:
        return NAMED_KEYS[vk][1]
    if 0x41 <= vk <= 0x5A:
        return "Key" + chr(vk)
    if 0x30 <= vk <= 0x39:
        return "Digit" + chr(vk)
    if 0x60 <= vk <= 0x69:
        return "Numpad" + str(vk - 0x60)
    return PUNCTUATION_CODES.get(vk, "")


class CdpError(Exception):
    pass


class _Cdp:
    """One DevTools WebSocket: commands with or without waiting, events to a callback
    on the reader thread (which must therefore never wait for a command)."""

    def __init__(self, url, on_event, on_close):
        self._ws = websocket.create_connection(url, timeout=10, suppress_origin=True,
                                               enable_multithread=True)
        self._ws.settimeout(None)
        self._ids = itertools.count(1)
        self._pending = {}
        self._lock = threading.Lock()
        self._on_event = on_event
        self._on_close = on_close
        self.closing = False
        self._thread = threading.Thread(target=self._read, name="cdp", daemon=True)
        self._thread.start()

    def _read(self):
        try:
            while True:
                text = self._ws.recv()
                if not text:
                    break
                msg = json.loads(text)
                if "id" in msg:
                    with self._lock:
                        callback = self._pending.pop(msg["id"], None)
                    if callback:
                        callback(msg)
                else:
                    self._on_event(msg["method"], msg.get("params", {}), msg.get("sessionId"))
        except (websocket.WebSocketException, OSError, ValueError):
            pass
        finally:
            with self._lock:
                pending, self._pending = self._pending, {}
            for callback in pending.values():
                callback({"error": {"message": "the DevTools connection closed"}})
            if not self.closing:
                self._on_close()

    def send(self, method, params=None, session=None, callback=None):
        """Sends a command; callback(reply) runs on the reader thread."""
        id_ = next(self._ids)
        msg = {"id": id_, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        with self._lock:
            self._pending[id_] = callback or (lambda reply: None)
        try:
            self._ws.send(json.dumps(msg))
        except (websocket.WebSocketException, OSError) as e:
            with self._lock:
                self._pending.pop(id_, None)
            if callback:
                callback({"error": {"message": str(e)}})

    def call(self, method, params=None, session=None, timeout=10.0):
        done = threading.Event()
        box = {}

        def got(reply):
            box.update(reply)
            done.set()

        self.send(method, params, session, got)
        if not done.wait(timeout):
            raise TimeoutError(f"{method}: no answer within {timeout}s")
        if "error" in box:
            raise CdpError(f"{method}: {box['error'].get('message')}")
        return box.get("result", {})

    def close(self):
        self.closing = True
        try:
            self._ws.close()
        except (websocket.WebSocketException, OSError):
            pass
        if threading.current_thread() is not self._thread:
            self._thread.join(5)


class Browser:
    """Answers a Runtime's protocol with a headless chromium, started on each `env`."""

    def __init__(self, runtime, chromium=CHROMIUM):
        self.runtime = runtime
        self.chromium = chromium
        self._lock = threading.RLock()
        self._start_lock = threading.Lock()
        self._proc = None
        self._cdp = None
        self._tmp = None
        self.env = None
        self.ready = threading.Event()
        self.start_error = None
        self.errors = []          # (method, message) of commands chromium refused
        self._frame_cond = threading.Condition()
        self._nav_ids = itertools.count(PAGE_NAV_BASE)
        self._req_ids = itertools.count(1)
        self._doc_ids = itertools.count(1)
        self._window_ids = itertools.count(1)
        self._reset()
        handlers = {
            "env": self._on_env, "script": self._on_script, "load": self._on_load,
            "reload": self._on_reload, "post": self._on_post, "response": self._on_response,
            "navigation": self._on_navigation, "newwindow": self._on_newwindow,
            "bounds": self._on_bounds, "lifecycle": self._on_lifecycle, "input": self._on_input,
        }
        for t, handler in handlers.items():
            runtime.on(t, handler)
        # the runtime's browser process ends with the program's process
        runtime.on_disconnect(lambda: threading.Thread(target=self.close, daemon=True).start())
        atexit.register(self.close)

    def _reset(self):
        self._session = None      # the flat session of the page target
        self._target = None
        self._attached = threading.Event()
        self._requests = {}       # req -> Fetch requestId
        self._asked_navs = {}     # nav -> paused Fetch event
        self._nav_of_request = {} # Fetch requestId -> nav, main-frame documents
        self._committing = None   # nav of the main-frame document request last let through
        self._own_navs = []       # navs of load/reload the browser has not yet requested
        self._windows = {}        # newwindow id -> session of the held target
        self._window_opens = []   # Page.windowOpen events not yet matched to a target
        self._casting = None      # (width, height) of the running screencast
        self._buttons = 0
        self._key_names = {}
        self._frame = None
        self._last_frame_sent = 0.0
        self._failed = False
        self._hidden = False

    # -- the process --------------------------------------------------------

    @property
    def browser_pid(self):
        proc = self._proc
        return proc.pid if proc else None

    def renderer_pids(self):
        """The pids of the browser's renderer processes."""
        pid = self.browser_pid
        if pid is None:
            return []
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.getpgid(int(entry)) != pid:
                    continue
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    args = f.read()  # chromium rewrites it as one line
            except OSError:
                continue
            if b"--type=renderer" in args:
                pids.append(int(entry))
        return pids

    def _start(self, env):
        self._tmp = tempfile.mkdtemp(prefix="tockwell-standin-")
        profile = os.path.join(self._tmp, "profile")
        log = open(os.path.join(self._tmp, "chromium.log"), "wb")
        self._proc = subprocess.Popen(
            [self.chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--mute-audio",
             "--hide-scrollbars", "--password-store=basic", "--disable-popup-blocking",
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
             f"--user-data-dir={profile}", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        log.close()
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 20
        lines = []
        while len(lines) < 2:
            if self._proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("chromium did not start: " + self._log_tail())
            try:
                with open(port_file) as f:
                    lines = f.read().split()
            except OSError:
                pass
            time.sleep(0.05)
        proc = self._proc
        cdp = _Cdp(f"ws://127.0.0.1:{lines[0]}{lines[1]}",
                   lambda method, params, session: self._on_event(cdp, method, params, session),
                   lambda: self._browser_gone(proc))
        self._cdp = cdp
        threading.Thread(target=self._watch, args=(proc,), name="chromium-watch",
                         daemon=True).start()
        threading.Thread(target=self._send_frames, args=(cdp,), name="frames",
                         daemon=True).start()
        cdp.call("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True,
                                          "flatten": True, "filter": [{"type": "page"}]})
        if not self._attached.wait(10):
            raise RuntimeError("no page target")
        s = self._session
        cdp.call("Page.enable", session=s)
        cdp.call("Runtime.enable", session=s)
        cdp.call("Inspector.enable", session=s)
        cdp.call("Page.addScriptToEvaluateOnNewDocument", {"source": SHIM}, session=s)
        cdp.call("Runtime.addBinding", {"name": BINDING}, session=s)
        cdp.call("Emulation.setFocusEmulationEnabled", {"enabled": True}, session=s)
        cdp.call("Fetch.enable", {"patterns": [{"urlPattern": "*", "requestStage": "Request"}]},
                 session=s)
        self.env = env

    def _log_tail(self):
        try:
            with open(os.path.join(self._tmp, "chromium.log"), "rb") as f:
                return f.read()[-2000:].decode("utf-8", "replace")
        except (OSError, TypeError):
            return ""

    def _watch(self, proc):
        proc.wait()
        self._browser_gone(proc)

    def _browser_gone(self, proc):
        """The browser process ended or its DevTools connection closed."""
        with self._lock:
            if proc is not self._proc or self._failed:
                return
            self._failed = True
            env = self.env
        self._stop()
        if env is not None:
            self._send({"t": "failed", "env": env, "kind": "browser_exited"})

    def _stop(self):
        with self._lock:
            proc, cdp, tmp = self._proc, self._cdp, self._tmp
            self._proc = self._cdp = self._tmp = None
            self.env = None
            self.ready.clear()
            with self._frame_cond:
                self._frame_cond.notify_all()
        if cdp is not None:
            cdp.close()
        if proc is not None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(3)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
            try:
                os.killpg(proc.pid, signal.SIGKILL)  # the group may outlive its leader
            except ProcessLookupError:
                pass
            proc.wait()
        if tmp is not None:
            shutil.rmtree(tmp, ignore_errors=True)

    def close(self):
        """Ends chromium, its processes and its profile (a later `env` starts another)."""
        with self._start_lock:
            with self._lock:
                self._failed = True
            self._stop()

    # -- to the DLL ----------------------------------------------------------

    def _send(self, msg, payload=None):
        try:
            self.runtime.send(msg, payload)
        except OSError:
            pass

    # -- from the DLL --------------------------------------------------------

    def _on_env(self, msg):
        threading.Thread(target=self._env, args=(msg.get("env"),), name="chromium-start",
                         daemon=True).start()

    def _env(self, env):
        with self._start_lock:
            self._stop()
            with self._lock:
                self._reset()
            try:
                self._start(env)
            except Exception as e:
                self.start_error = e
                with self._lock:
                    self._failed = True
                self._stop()
                self._send({"t": "env_ready", "env": env, "ok": False, "hr": E_FAIL})
                return
            self.ready.set()
            self._send({"t": "env_ready", "env": env, "ok": True, "hr": 0})

    def _page(self, method, params=None, callback=None):
        """A command to the page, without waiting; a refusal is kept in `errors` and
        given to callback(error message or None, result)."""
        cdp, session = self._cdp, self._session
        if cdp is None or session is None:
            return

        def got(reply):
            error = reply.get("error", {}).get("message")
            # a request chromium already ended (its document went away) is no fault
            if error and not (method.startswith("Fetch.") and "InterceptionId" in error):
                self.errors.append((method, error))
            if callback:
                callback(error, reply.get("result", {}))
        cdp.send(method, params, session, got)

    def _on_script(self, msg):
        self._page("Page.addScriptToEvaluateOnNewDocument", {"source": msg.get("source", "")})

    def _on_load(self, msg):
        nav = msg.get("nav")
        with self._lock:
            self._own_navs.append(nav)
        self._page("Page.navigate", {"url": msg.get("uri", "")}, self._forget_own_nav(nav))

    def _forget_own_nav(self, nav):
        """A load that failed at once, or stayed in its document, starts no document."""
        def got(error, result):
            if error or result.get("errorText") or not result.get("loaderId"):
                with self._lock:
                    if nav in self._own_navs:
                        self._own_navs.remove(nav)
        return got

    def _on_reload(self, msg):
        with self._lock:
            self._own_navs.append(msg.get("nav"))
        self._page("Page.reload")

    def _on_post(self, msg):
        if "json" in msg:
            value = f"JSON.parse({json.dumps(msg['json'])})"
        else:
            value = json.dumps(msg.get("text", ""))
        self._page("Runtime.evaluate", {"expression": f"window.{DELIVER} && {DELIVER}({value})"})

    def _on_response(self, msg):
        with self._lock:
            request_id = self._requests.pop(msg.get("req"), None)
        if request_id is None:
            return
        if msg.get("pass"):
            self._page("Fetch.continueRequest", {"requestId": request_id})
            return
        headers = []
        for line in msg.get("headers", "").split("\n"):
            name, sep, value = line.rstrip("\r").partition(":")
            if sep and name.strip():
                headers.append({"name": name.strip(), "value": value.strip()})
        params = {"requestId": request_id, "responseCode": int(msg.get("status", 200)),
                  "responseHeaders": headers,
                  "body": base64.b64encode(msg.get("payload", b"")).decode("ascii")}
        if msg.get("reason"):
            params["responsePhrase"] = msg["reason"]

        def got(error, result):
            # a response chromium refuses still has to end the request
            if error and "InterceptionId" not in error:
                self._page("Fetch.failRequest", {"requestId": request_id, "errorReason": "Failed"})
        self._page("Fetch.fulfillRequest", params, got)

    def _on_navigation(self, msg):
        with self._lock:
            event = self._asked_navs.pop(msg.get("nav"), None)
        if event is None:
            return
        if msg.get("cancel"):
            with self._lock:
                self._nav_of_request.pop(event["requestId"], None)
            self._page("Fetch.failRequest", {"requestId": event["requestId"], "errorReason": "Aborted"})
        else:
            with self._lock:
                self._committing = msg.get("nav")
            self._ask_request(event)

    def _on_newwindow(self, msg):
        with self._lock:
            session, target = self._windows.pop(msg.get("id"), (None, None))
            cdp = self._cdp
        if session is None or cdp is None:
            return
        if msg.get("handled"):
            # the stand-in shows one page per environment: a window the program
            # gave for it is not filled, so the held target ends either way.
            # The opener's window.open waits for the held target to run.
            cdp.send("Runtime.runIfWaitingForDebugger", session=session)
            cdp.send("Target.closeTarget", {"targetId": target})
        else:
            cdp.send("Runtime.runIfWaitingForDebugger", session=session)

    def _on_bounds(self, msg):
        width, height = int(msg.get("width", 0)), int(msg.get("height", 0))
        if width > 0 and height > 0:
            self._page("Emulation.setDeviceMetricsOverride",
                       {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        size = (width, height) if msg.get("visible") and width > 0 and height > 0 else None
        visible = bool(msg.get("visible"))
        if visible == self._hidden:
            self._hidden = not visible
            self._tell_visibility()
        with self._lock:
            casting, self._casting = self._casting, size
        if casting == size:
            return
        if casting:
            self._page("Page.stopScreencast")
            with self._frame_cond:
                self._frame = None
        if size:
            self._page("Page.startScreencast", {"format": "png", "everyNthFrame": 1,
                                                "maxWidth": width, "maxHeight": height})

    def _on_lifecycle(self, msg):
        state = msg.get("state")
        if state in ("frozen", "active"):
            self._page("Page.setWebLifecycleState", {"state": state})

    def _on_input(self, msg):
        if msg.get("kind") == "mouse":
            self._mouse(msg)
        elif msg.get("kind") == "key":
            self._key(msg)

    def _mouse(self, msg):
        kind = MOUSE_TYPES.get(msg.get("type"))
        if kind is None:
            return
        button = msg.get("button") or "none"
        bit = MOUSE_BUTTON_BITS.get(button, 0)
        with self._lock:
            if kind == "mousePressed":
                self._buttons |= bit
            elif kind == "mouseReleased":
                self._buttons &= ~bit
            buttons = self._buttons
        params = {"type": kind, "x": msg.get("x", 0), "y": msg.get("y", 0), "buttons": buttons,
                  "button": button if kind in ("mousePressed", "mouseReleased") else "none"}
        if kind in ("mousePressed", "mouseReleased"):
            params["clickCount"] = int(msg.get("clicks") or 1)
        if kind == "mouseWheel":
            # a Windows wheel delta is positive away from the user, that is upwards
            params.update(deltaX=0, deltaY=-float(msg.get("delta", 0)))
        self._page("Input.dispatchMouseEvent", params)

    def _key(self, msg):
        vk = int(msg.get("vk", 0))
        text = msg.get("text") or ""
        named = NAMED_KEYS.get(vk, (None,))[0]
        params = {"windowsVirtualKeyCode": vk, "nativeVirtualKeyCode": vk, "code": key_code(vk)}
        if msg.get("type") == "down":
            key = named or text or "Unidentified"
            with self._lock:
                self._key_names[vk] = key
            if text:
                params.update(type="keyDown", key=key, text=text, unmodifiedText=text)
            else:
                params.update(type="rawKeyDown", key=key)
        elif msg.get("type") == "up":
            with self._lock:
                key = self._key_names.pop(vk, named or text or "Unidentified")
            params.update(type="keyUp", key=key)
        else:
            return
        self._page("Input.dispatchKeyEvent", params)

    # -- from the browser ----------------------------------------------------

    def _on_event(self, cdp, method, params, session):
        if cdp is not self._cdp:
            return
        if method == "Target.attachedToTarget":
            self._on_attached(cdp, params)
        elif session is None or session != self._session:
            return
        elif method == "Fetch.requestPaused":
            self._on_paused(params)
        elif method == "Page.frameNavigated":
            self._on_frame_navigated(params["frame"])
        elif method == "Runtime.bindingCalled" and params.get("name") == BINDING:
            self._on_binding(params.get("payload", ""))
        elif method == "Page.screencastFrame":
            cdp.send("Page.screencastFrameAck", {"sessionId": params["sessionId"]}, session)
            with self._frame_cond:
                if self._casting:
                    self._frame = params["data"]
                    self._frame_cond.notify_all()
        elif method == "Page.windowOpen":
            # comes before the new target, which does not know its url yet
            with self._lock:
                self._window_opens.append(params)
        elif method == "Inspector.targetCrashed":
            if self.env is not None:
                self._send({"t": "failed", "env": self.env, "kind": "render_exited"})

    def _on_attached(self, cdp, params):
        info, session = params["targetInfo"], params["sessionId"]
        with self._lock:
            if self._session is None:
                self._session, self._target = session, info["targetId"]
                self._attached.set()
                return
            opened_by_page = info.get("openerId") == self._target and self.env is not None
            if opened_by_page and params.get("waitingForDebugger"):
                id_ = next(self._window_ids)
                self._windows[id_] = (session, info["targetId"])
                opened = self._window_opens.pop(0) if self._window_opens else {}
                uri = opened.get("url") or info.get("url", "")
                user = bool(opened.get("userGesture"))
        if opened_by_page and params.get("waitingForDebugger"):
            self._send({"t": "newwindow", "env": self.env, "id": id_, "uri": uri, "user": user})
        elif params.get("waitingForDebugger"):
            cdp.send("Runtime.runIfWaitingForDebugger", session=session)

    def _on_paused(self, event):
        main_document = (event.get("resourceType") == "Document"
                         and event.get("frameId") == self._target)
        if main_document:
            with self._lock:
                redirected = self._nav_of_request.get(event.get("redirectedRequestId"))
                if redirected is not None:
                    nav, asked = redirected, False
                elif self._own_navs:
                    nav, asked = self._own_navs.pop(0), False
                else:
                    nav, asked = next(self._nav_ids), True
                    self._asked_navs[nav] = event
                self._nav_of_request[event["requestId"]] = nav
                if not asked:
                    self._committing = nav
            if asked:
                request = event["request"]
                self._send({"t": "navigate", "env": self.env, "nav": nav,
                            "uri": request["url"] + request.get("urlFragment", ""),
                            "user": False})
                return
        self._ask_request(event)

    def _ask_request(self, event):
        request = event["request"]
        req = next(self._req_ids)
        with self._lock:
            self._requests[req] = event["requestId"]
        headers = "".join(f"{k}: {v}\r\n" for k, v in request.get("headers", {}).items())
        msg = {"t": "request", "env": self.env, "req": req, "uri": request["url"],
               "method": request.get("method", "GET"), "headers": headers,
               "context": event.get("resourceType", "Other")}
        body = None
        if request.get("postDataEntries"):
            body = b"".join(base64.b64decode(e.get("bytes", "")) for e in request["postDataEntries"])
        elif request.get("postData") is not None:
            body = request["postData"].encode("utf-8")
        self._send(msg, body)

    def _on_frame_navigated(self, frame):
        if frame.get("parentId"):
            return
        with self._lock:
            nav, self._committing = self._committing, None
            if nav is None and self._own_navs:
                # a load that never went through Fetch (about:blank, data:)
                nav = self._own_navs.pop(0)
            doc = next(self._doc_ids)
        msg = {"t": "document", "env": self.env, "doc": doc, "uri": frame.get("url", "")}
        if nav is not None:
            msg["nav"] = nav
        self._send(msg)
        if self._hidden:
            self._tell_visibility()

    def _tell_visibility(self):
        self._page("Runtime.evaluate", {
            "expression": f"window.{VISIBILITY} && window.{VISIBILITY}({str(not self._hidden).lower()})"})

    def _on_binding(self, payload):
        try:
            data = json.loads(payload)
        except ValueError:
            return
        self._send({"t": "message", "env": self.env, "json": data.get("json"),
                    "source": data.get("source", "")})

    def _send_frames(self, cdp):
        while True:
            with self._frame_cond:
                while self._frame is None and self._cdp is cdp:
                    self._frame_cond.wait()
                if self._cdp is not cdp:
                    return
            time.sleep(max(0.0, self._last_frame_sent + FRAME_INTERVAL - time.monotonic()))
            with self._frame_cond:
                data, self._frame = self._frame, None
            if data is None:
                continue
            image = Image.open(io.BytesIO(base64.b64decode(data))).convert("RGBA")
            self._last_frame_sent = time.monotonic()
            self._send({"t": "frame", "env": self.env, "width": image.width,
                        "height": image.height}, image.tobytes("raw", "BGRA"))

    # -- for tests -----------------------------------------------------------

    def evaluate(self, js, timeout=10.0):
        """The value of `js` in the current document (promises awaited)."""
        reply = self._cdp.call("Runtime.evaluate", {"expression": js, "awaitPromise": True,
                                                    "returnByValue": True},
                               self._session, timeout)
        if "exceptionDetails" in reply:
            details = reply["exceptionDetails"]
            raise CdpError(details.get("exception", {}).get("description") or details.get("text"))
        return reply.get("result", {}).get("value")

    def pages(self):
        """The urls of the browser's page targets: the view's page and any window it opened."""
        targets = self._cdp.call("Target.getTargets")["targetInfos"]
        return [t["url"] for t in targets if t["type"] == "page"]

    def screenshot(self):
        """A PNG of the page."""
        reply = self._cdp.call("Page.captureScreenshot", {"format": "png"}, self._session)
        return base64.b64decode(reply["data"])
