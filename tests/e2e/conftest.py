"""Fixtures for the end-to-end tests: the real program on a virtual X display.

Run with Debian's Python, inside a session bus of its own:
    dbus-run-session -- /usr/bin/python3 -m pytest tests/e2e
(scripts/test.sh does this). Without a session bus the fixtures start a private one.

The program under test comes from scripts/build.sh: build/automation for the WebDriver
tests, build/release for tests that start the shipped program directly. The variables
TOCKWELL_AUTOMATION_BINARY and TOCKWELL_RELEASE_BINARY point elsewhere when set.
"""

import io
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest
from PIL import Image
from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from desktop_common import glib_warnings, wait_until  # noqa: E402,F401

REPO = Path(__file__).resolve().parents[2]
PAGE = REPO / "page"
APP_ID = "dev.quarn.tockwell"
TITLE = "Tockwell"
WEBDRIVER = "/usr/bin/WebKitWebDriver"
SCREEN = (1440, 900)

# WebKitWebDriver retries forever when the program never opens its inspector port,
# so session creation runs under a deadline of our own.
SESSION_TIMEOUT = 45
WINDOW_TIMEOUT = 20
EXIT_TIMEOUT = 15


# ---------------------------------------------------------------- small helpers


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts_connections(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def listening_tcp_ports():
    """Local TCP ports in LISTEN state on this machine, from /proc/net/tcp{,6}."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if len(fields) > 3 and fields[3] == "0A":
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def child_pids(parent):
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: split after the last ')'.
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        if ppid == parent:
            pids.append(int(entry.name))
    return pids


def pid_alive(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def find_binary(tree, variable):
    override = os.environ.get(variable)
    if override:
        path = Path(override)
    else:
        candidates = sorted(
            p
            for p in (REPO / tree).rglob("tockwell")
            if p.is_file() and os.access(p, os.X_OK) and "CMakeFiles" not in p.parts
        )
        if not candidates:
            pytest.fail(
                f"no tockwell executable under {tree}: run scripts/build.sh first",
                pytrace=False,
            )
        path = candidates[0]
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"{path} is not an executable", pytrace=False)
    return path.resolve()


def check_no_glib_warnings(text, what):
    found = glib_warnings(text)
    if found:
        pytest.fail(f"{what} printed GLib/GTK warnings:\n" + "\n".join(found[:20]), pytrace=False)


# ---------------------------------------------------------------- session-wide


@pytest.fixture(scope="session")
def automation_binary():
    return find_binary("build/automation", "TOCKWELL_AUTOMATION_BINARY")


@pytest.fixture(scope="session")
def release_binary():
    return find_binary("build/release", "TOCKWELL_RELEASE_BINARY")


@pytest.fixture(scope="session")
def session_bus():
    """The session bus address: the one pytest runs in, or a private one."""
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    if address:
        yield address
        return
    daemon = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
        stdout=subprocess.PIPE,
        text=True,
    )
    address = daemon.stdout.readline().strip()
    yield address
    daemon.terminate()
    daemon.wait(timeout=10)


class Display:
    """A running Xvfb + openbox pair, and what the tests ask of the X server."""

    def __init__(self, name):
        self.name = name
        self.env = {"DISPLAY": name}

    def run(self, *command, check=True):
        env = dict(os.environ, DISPLAY=self.name)
        return subprocess.run(
            command, env=env, check=check, capture_output=True, text=True, timeout=30
        )

    def windows(self, title=TITLE, visible=True):
        """X ids of the client windows whose whole title is `title`."""
        command = ["xdotool", "search"]
        if visible:
            command.append("--onlyvisible")
        command += ["--name", f"^{title}$"]
        result = self.run(*command, check=False)
        return [int(w) for w in result.stdout.split()]

    def window_pid(self, window):
        result = self.run("xdotool", "getwindowpid", str(window), check=False)
        return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None

    def window_title(self, window):
        return self.run("xdotool", "getwindowname", str(window)).stdout.rstrip("\n")

    def managed_windows(self):
        """The window manager's list: (id, pid, title) of each managed window."""
        rows = []
        for line in self.run("wmctrl", "-l", "-p").stdout.splitlines():
            # id, desktop, pid, client machine, title
            parts = line.split(None, 4)
            if len(parts) >= 4:
                rows.append((int(parts[0], 16), int(parts[2]), parts[4] if len(parts) == 5 else ""))
        return rows

    def geometry(self, window):
        """(x, y, width, height) of a window's contents in root coordinates."""
        # xwininfo, not xdotool: under a reparenting window manager xdotool adds the
        # frame offset twice.
        out = self.run("xwininfo", "-id", str(window)).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return tuple(
            int(values[k])
            for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")
        )

    def capture(self, window="root"):
        """A screenshot as a PIL image: the whole screen, or one window's contents."""
        env = dict(os.environ, DISPLAY=self.name)
        data = subprocess.run(
            ["import", "-window", str(window), "png:-"],
            env=env,
            check=True,
            capture_output=True,
            timeout=30,
        ).stdout
        return Image.open(io.BytesIO(data)).convert("RGB")

    def screenshot(self, window=None):
        """The full screen, cropped to `window` when given (window grabs are unreliable)."""
        image = self.capture()
        if window is None:
            return image
        x, y, width, height = self.geometry(window)
        return image.crop((x, y, x + width, y + height))


@pytest.fixture(scope="session")
def display(tmp_path_factory, session_bus):
    scratch = tmp_path_factory.mktemp("display")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        [
            "Xvfb",
            "-displayfd",
            str(write_end),
            "-screen",
            "0",
            f"{SCREEN[0]}x{SCREEN[1]}x24",
            "-nolisten",
            "tcp",
            "-noreset",
        ],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=open(scratch / "xvfb.log", "wb"),
    )
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        xvfb.kill()
        pytest.fail("Xvfb did not start: " + (scratch / "xvfb.log").read_text(), pytrace=False)
    screen = Display(f":{int(number)}")

    env = dict(os.environ, DISPLAY=screen.name, DBUS_SESSION_BUS_ADDRESS=session_bus)
    env.pop("WAYLAND_DISPLAY", None)
    openbox = subprocess.Popen(
        ["openbox", "--sm-disable"],
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=open(scratch / "openbox.log", "wb"),
    )
    wait_until(
        lambda: screen.run("wmctrl", "-m", check=False).returncode == 0,
        10,
        message="openbox",
    )
    yield screen
    for process in (openbox, xvfb):
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()


# ---------------------------------------------------------------- per test


class Home:
    """A temporary home folder with the XDG folders inside it."""

    def __init__(self, root):
        self.root = root
        self.data = root / ".local" / "share"
        self.config = root / ".config"
        self.cache = root / ".cache"
        for folder in (self.data, self.config, self.cache):
            folder.mkdir(parents=True, exist_ok=True)

    @property
    def data_dir(self):
        """The program's data folder."""
        return self.data / APP_ID

    def env(self):
        return {
            "HOME": str(self.root),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_CACHE_HOME": str(self.cache),
        }

    def read(self, name):
        """Bytes of a file in the data folder, or None when it does not exist."""
        path = self.data_dir / name
        return path.read_bytes() if path.exists() else None


@pytest.fixture
def home(tmp_path):
    return Home(tmp_path / "home")


# The test build takes the page bridge's key from the environment, so that a
# test's script can send the shell raw requests (BRIDGE_ENDPOINT + "call").
BRIDGE_KEY = "0123456789abcdef" * 2
BRIDGE_ENDPOINT = f"tockwell://localhost/.bridge/{BRIDGE_KEY}/"


def program_env(display, session_bus, home, extra=None):
    env = {
        k: v
        for k, v in os.environ.items()
        if not k.startswith(("XDG_", "WEBKIT_", "GTK_", "GDK_")) and k != "WAYLAND_DISPLAY"
    }
    env.update(display.env)
    env["DBUS_SESSION_BUS_ADDRESS"] = session_bus
    env["GDK_BACKEND"] = "x11"
    # The accessibility bus that the session bus starts lives under the first
    # test's home; later runs cannot reach it and GTK's bridge warns
    # ("dbind-WARNING: Couldn't connect to accessibility bus"), which would
    # hide the program's own warnings.
    env["NO_AT_BRIDGE"] = "1"
    env["TOCKWELL_TEST_BRIDGE_KEY"] = BRIDGE_KEY
    if home is not None:
        env.update(home.env())
    env.update(extra or {})
    return {k: v for k, v in env.items() if v is not None}


class Program:
    """The automation build, launched and driven by WebKitWebDriver."""

    def __init__(self, binary, display, session_bus, home, logs):
        self.binary = binary
        self.display = display
        self.session_bus = session_bus
        self.home = home
        self.logs = logs
        self.driver = None
        self.pid = None
        self._webdriver = None
        self._runs = 0

    # -- lifecycle

    def start(self, args=(), extra_env=None):
        assert self.driver is None, "already running"
        self._runs += 1
        port = free_port()
        log = open(self.logs / f"webdriver-{self._runs}.log", "wb")
        self._webdriver = subprocess.Popen(
            [WEBDRIVER, f"--port={port}"],
            env=program_env(self.display, self.session_bus, self.home, extra_env),
            stdout=log,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        wait_until(lambda: accepts_connections(port), 15, message="WebKitWebDriver")

        options = ArgOptions()
        options.set_capability("browserName", "tockwell")
        options.set_capability(
            "webkitgtk:browserOptions",
            {"binary": str(self.binary), "args": ["--automation", *args]},
        )
        outcome = {}

        def create():
            try:
                outcome["driver"] = webdriver.Remote(
                    command_executor=f"http://127.0.0.1:{port}", options=options
                )
            except BaseException as error:  # handed to the test thread below
                outcome["error"] = error

        creator = threading.Thread(target=create, daemon=True)
        creator.start()
        creator.join(SESSION_TIMEOUT)
        if "driver" not in outcome:
            self._stop_webdriver()
            reason = outcome.get("error") or f"no session within {SESSION_TIMEOUT}s"
            pytest.fail(f"could not start {self.binary} under WebDriver: {reason}\n{self.log()}")
        self.driver = outcome["driver"]
        pids = [
            p for p in child_pids(self._webdriver.pid) if _exe(p) == str(self.binary)
        ]
        self.pid = pids[0] if pids else None
        return self.driver

    def quit(self):
        """Ends the session: the driver closes the program's view and the program exits."""
        if self.driver is not None:
            try:
                self.driver.quit()
            finally:
                self.driver = None
        if self.pid is not None:
            wait_until(lambda: not pid_alive(self.pid), EXIT_TIMEOUT, message="the program to exit")
        self._stop_webdriver()

    def restart(self, args=(), extra_env=None):
        self.quit()
        return self.start(args, extra_env)

    def _stop_webdriver(self):
        process, self._webdriver = self._webdriver, None
        if process is None:
            return
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=10)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        if self.pid is not None and pid_alive(self.pid):
            os.kill(self.pid, signal.SIGKILL)

    def log(self):
        path = self.logs / f"webdriver-{self._runs}.log"
        return path.read_text(errors="replace") if path.exists() else ""

    # -- what tests look at

    def window(self, timeout=WINDOW_TIMEOUT):
        """The program's visible main window."""
        return wait_until(
            lambda: next(
                (w for w in self.display.windows() if self.display.window_pid(w) == self.pid),
                None,
            ),
            timeout,
            message="the Tockwell window",
        )

    def wait_frames(self, count=2):
        """Waits until the page has produced `count` animation frames."""
        self.driver.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            let left = arguments[0];
            const next = () => (--left <= 0 ? done(true) : requestAnimationFrame(next));
            requestAnimationFrame(next);
            """,
            count,
        )

    def screenshot(self, window=True):
        """The screen after two animation frames, cropped to the main window by default."""
        self.wait_frames(2)
        return self.display.screenshot(self.window() if window else None)

    def call(self, script, *args):
        """Runs an async script; `done` settles it. Page errors come back as {'error': text}."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const run = async (...args) => {" + script + "};"
            "run(...Array.from(arguments).slice(0, -1)).then(done, e => done({error: String(e && e.message || e)}));",
            *args,
        )


def _exe(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


@pytest.fixture
def launch_program(automation_binary, display, session_bus, home, tmp_path):
    """Starts the automation build under WebDriver: launch_program(home=..., args=...)."""
    started = []

    def launch(home=home, args=(), extra_env=None):
        logs = tmp_path / f"logs-{len(started)}"
        logs.mkdir()
        program = Program(automation_binary, display, session_bus, home, logs)
        started.append(program)
        program.start(args, extra_env)
        return program

    yield launch
    for program in started:
        try:
            program.quit()
        except Exception:
            program._stop_webdriver()
    # The program's stderr goes to the driver's log.
    for program in started:
        for log in sorted(program.logs.glob("webdriver-*.log")):
            check_no_glib_warnings(log.read_text(errors="replace"), f"the program ({log.name})")


@pytest.fixture
def program(launch_program):
    """The automation build, running with the test's home folder."""
    return launch_program()


class Launched:
    """A program started directly, without WebDriver."""

    def __init__(self, process, display, stdout, stderr):
        self.process = process
        self.display = display
        self._stdout = stdout
        self._stderr = stderr

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        return self._stderr.read_text(errors="replace")

    def stdout(self):
        return self._stdout.read_text(errors="replace")

    def windows(self):
        return [w for w in self.display.windows() if self.display.window_pid(w) == self.pid]

    def window(self, timeout=WINDOW_TIMEOUT):
        def found():
            if self.process.poll() is not None:
                raise AssertionError(
                    f"the program ended with status {self.process.returncode}:\n{self.stderr()}"
                )
            windows = self.windows()
            return windows[0] if windows else None

        return wait_until(found, timeout, message="the Tockwell window")

    def close(self, timeout=EXIT_TIMEOUT):
        """Closes the window as the window manager's close button would; returns the status."""
        for window in self.windows():
            self.display.run("wmctrl", "-i", "-c", hex(window), check=False)
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            self.process.wait(timeout=10)
            raise AssertionError("the program did not exit after its window was closed")


@pytest.fixture
def launch_release(release_binary, display, session_bus, home, tmp_path):
    """Starts the release build directly: launch_release(home=..., args=..., extra_env=...)."""
    started = []

    def launch(home=home, args=(), extra_env=None, binary=release_binary, cwd=None):
        index = len(started)
        stdout = tmp_path / f"release-{index}.out"
        stderr = tmp_path / f"release-{index}.err"
        process = subprocess.Popen(
            [str(binary), *args],
            env=program_env(display, session_bus, home, extra_env),
            stdout=open(stdout, "wb"),
            stderr=open(stderr, "wb"),
            cwd=cwd or tmp_path,
        )
        launched = Launched(process, display, stdout, stderr)
        started.append(launched)
        return launched

    yield launch
    for launched in started:
        if launched.process.poll() is None:
            launched.process.terminate()
            try:
                launched.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                launched.process.kill()
                launched.process.wait()
    for launched in started:
        check_no_glib_warnings(launched.stderr(), "the release build")


@pytest.fixture
def page_file():
    """Bytes of a file in page/, by its path in the page folder ("/index.html")."""
    return lambda path: (PAGE / path.lstrip("/")).read_bytes()
