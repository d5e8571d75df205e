"""The real tockwell.exe under wine with the stand-in WebView2 runtime.

Run by scripts/test-windows.sh, which provides the wine prefix (WINEPREFIX), the
display (DISPLAY) and a warmed-up wineserver, after scripts/build-windows.sh built
build/windows (TOCKWELL_WINDOWS_TREE to use another tree).
"""

import json
import os
import shutil
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from standin import Runtime  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
TREE = Path(os.environ.get("TOCKWELL_WINDOWS_TREE", ROOT / "build" / "windows"))
EXE = Path(os.environ.get("TOCKWELL_EXE", TREE / "shell" / "platform" / "win32" / "tockwell.exe"))
STANDIN = TREE / "webview2-standin" / "WebView2Loader.dll"
# The test program: tockwell.exe with a screen saver minute of
# TOCKWELL_TEST_MINUTE_MS, built beside it and never shipped.
TEST_EXE = TREE / "shell" / "platform" / "win32" / "test-program" / "tockwell.exe"

APP_DOCUMENT = "http://tockwell.localhost/index.html"
LOCAL_FILES = "http://asset.localhost/"
IDENTIFIER = "dev.quarn.tockwell"


def wine_user_folder():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not os.environ.get("DISPLAY"):
        pytest.fail("run these tests through scripts/test-windows.sh (no WINEPREFIX or DISPLAY)")
    users = Path(prefix) / "drive_c" / "users"
    name = os.environ.get("USER") or os.environ.get("LOGNAME") or "root"
    return users / name


def windows_path(path):
    """A Linux path as the wine process sees it (drive Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


def local_file_url(windows_file):
    """The page's URL of a file in the data folder (encodeURIComponent's set)."""
    return LOCAL_FILES + urllib.parse.quote(windows_file, safe="-_.!~*'()")


class App:
    """tockwell.exe from a folder of its own with the stand-in beside it."""

    def __init__(self, folder, runtime, args=(), program="tockwell.exe", exe=EXE, env=None):
        """`program`: the name to run the executable by (a screen saver is
        tockwell.scr, with tockwell.exe beside it); `exe`: the build to run
        (TEST_EXE for the test program); `env`: more environment."""
        self.rt = runtime
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy2(exe, folder / "tockwell.exe")
        if program != "tockwell.exe":
            shutil.copy2(exe, folder / program)
        shutil.copy2(STANDIN, folder / "WebView2Loader.dll")
        self.log_path = folder.parent / "standin.log"
        self.stderr_path = folder.parent / "tockwell.stderr"
        env = dict(os.environ, **(env or {}))
        env["TOCKWELL_WEBVIEW2_STANDIN_PORT"] = str(runtime.port)
        env["TOCKWELL_WEBVIEW2_STANDIN_LOG"] = windows_path(self.log_path)
        # A link the program opens must not start a real browser on this
        # machine: wine's browser launcher is switched off.
        overrides = env.get("WINEDLLOVERRIDES", "")
        env["WINEDLLOVERRIDES"] = (overrides + ";" if overrides else "") + "winebrowser.exe=d"
        self._stderr = open(self.stderr_path, "wb")
        self.env = env
        self.proc = subprocess.Popen(["wine", str(folder / program), *args], env=env,
                                     stdin=subprocess.DEVNULL, stdout=self._stderr,
                                     stderr=self._stderr)

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout)

    def exit_report(self):
        """The stand-in's report written as the process ended."""
        if not self.log_path.exists():
            return None
        for line in reversed(self.log_path.read_text(errors="replace").splitlines()):
            try:
                message = json.loads(line)
            except ValueError:
                continue  # a body's bytes
            if isinstance(message, dict) and message.get("t") == "exit":
                return message
        return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self._stderr.close()

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")


class Page:
    """Plays the browser in scripted mode: loads what the program navigates
    to, asks for resources and sends page messages, as a document would."""

    def __init__(self, rt):
        self.rt = rt
        self.env = None
        self.doc = 0
        self.req = 0
        self.next_id = 0

    def start(self, timeout=30):
        """Waits for the environment, then loads the program's first document."""
        self.env = self.rt.wait_for(t="env", timeout=timeout)["env"]
        load = self.rt.wait_for(t="load", env=self.env, timeout=timeout)
        return self.load(load)

    def fetch(self, uri, context="Document", timeout=15):
        self.req += 1
        self.rt.send({"t": "request", "env": self.env, "req": self.req, "uri": uri,
                      "method": "GET", "headers": {}, "context": context})
        return self.rt.wait_for(t="response", req=self.req, timeout=timeout)

    def load(self, load):
        response = self.fetch(load["uri"])
        self.doc += 1
        self.rt.send({"t": "document", "env": self.env, "doc": self.doc, "uri": load["uri"],
                      "nav": load["nav"]})
        return response

    def send(self, envelope, source=APP_DOCUMENT):
        """Posts a bridge request as the page's script does; returns its id."""
        self.rt.send({"t": "message", "env": self.env, "json": json.dumps(json.dumps(envelope)),
                      "source": source})
        return envelope.get("id")

    def call(self, cmd, args=None, timeout=15):
        """A command and its answer: (answer, the document it reached)."""
        self.next_id += 1
        ident = self.next_id
        mark = self.rt.mark()
        self.send({"id": ident, "cmd": cmd, "args": args or {}})
        post = self.rt.wait_for(lambda m: m.get("t") == "post" and "text" in m and
                                json.loads(m["text"]).get("id") == ident,
                                timeout=timeout, after=mark)
        return json.loads(post["text"]), post["doc"]

    def desktop(self, action, **members):
        mark = self.rt.mark()
        self.rt.send({"t": "desktop", "env": self.env, "action": action, **members})
        return self.rt.wait_for(t="desktop", action=action, after=mark)


@pytest.fixture
def data_folder():
    """The program's roaming data folder in the test prefix, emptied first."""
    roaming = wine_user_folder() / "AppData" / "Roaming" / IDENTIFIER
    shutil.rmtree(roaming, ignore_errors=True)
    yield roaming
    shutil.rmtree(roaming, ignore_errors=True)


@pytest.fixture
def scripted(tmp_path, data_folder):
    """Starts the program against a scripted stand-in; yields (app, page).
    Afterwards, no contract breach and no call the stand-in lacks."""
    if not EXE.exists() or not STANDIN.exists():
        pytest.fail(f"{EXE} or {STANDIN} is missing: run scripts/build-windows.sh")
    rt = Runtime(auto_env_ready=True)
    apps = []

    def start(args=(), config=None, program="tockwell.exe"):
        if config is not None:
            rt.on("hello", lambda _m: rt.send({"t": "config", **config}))
        app = App(tmp_path / f"run{len(apps)}" / "Tockwell", rt, args, program)
        apps.append(app)
        return app, Page(rt)

    yield start
    for app in apps:
        app.stop()
    rt.close()
    breaches = rt.breaches()
    missing = rt.unimplemented()
    assert not breaches, f"the program broke the WebView2 contract: {breaches}"
    assert not missing, f"the program called methods the stand-in lacks: {missing}"


def wait_until(predicate, timeout=10.0, step=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError(f"{what} not met within {timeout}s")
