"""The shell as a user and the page meet it: window, origin, bridge, assets, start-up failures."""

import base64
import re
import time

import pytest

from conftest import (
    TITLE,
    accepts_connections,
    free_port,
    listening_tcp_ports,
    wait_until,
)

BACKGROUND = (0x08, 0x09, 0x09)


def median_colour(image):
    """Per-channel median of an RGB image: the colour most of it shows."""
    histograms = image.histogram()
    total = image.width * image.height
    colour = []
    for channel in range(3):
        counts = histograms[channel * 256 : (channel + 1) * 256]
        seen = 0
        for value, count in enumerate(counts):
            seen += count
            if seen * 2 >= total:
                colour.append(value)
                break
    return tuple(colour)


def near(colour, expected, tolerance=2):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def build_setting(binary, name):
    """A CMake cache value of the build tree that made `binary`."""
    tree = next(p for p in binary.parents if (p / "CMakeCache.txt").is_file())
    cache = (tree / "CMakeCache.txt").read_text()
    match = re.search(rf"^{name}:\w+=(.*)$", cache, re.MULTILINE)
    assert match, f"{name} missing from {tree}/CMakeCache.txt"
    return match.group(1)


def test_main_window_is_titled_tockwell(program, display):
    window = program.window()
    assert display.window_title(window) == TITLE
    managed = [row for row in display.managed_windows() if row[1] == program.pid]
    assert [title for _, _, title in managed] == [TITLE], "one managed window, titled Tockwell"


def test_page_comes_from_the_application_origin_with_the_bridge_installed(program):
    state = program.driver.execute_script(
        """
        const bridge = window.__tockwellBridge;
        return {
          href: document.location.href,
          bridge: bridge ? Object.keys(bridge).sort().map(k => k + ':' + typeof bridge[k]) : null,
          api: typeof window.tockwell,
        };
        """
    )
    assert state["href"].startswith("tockwell://localhost/")
    assert state["bridge"] == [
        "convertFileSrc:function",
        "invoke:function",
        "listen:function",
        "platform:string",
    ]
    assert state["api"] == "object"


def test_app_info_comes_from_the_shell(program):
    binary = program.binary
    info = program.call("return await window.tockwell.getAppInfo();")
    assert info == {
        "name": "Tockwell",
        "version": "1.0.1",
        "author": "quarn",
        "homepage": build_setting(binary, "TOCKWELL_HOMEPAGE_URL"),
        "webVersion": build_setting(binary, "TOCKWELL_WEB_VERSION_URL"),
    }
    # The record's members arrive in their declared order from the command itself.
    keys = program.call(
        "return Object.keys(await window.__tockwellBridge.invoke('get_app_info', {}));"
    )
    assert keys == ["name", "version", "author", "homepage", "webVersion"]


ASSETS = {
    "/index.html": "text/html",
    "/renderer.js": "text/javascript",
    "/styles.css": "text/css",
    "/assets/tkw-icon.png": "image/png",
    "/assets/tkw-icon.ico": "image/vnd.microsoft.icon",
}


def test_embedded_assets_equal_the_page_files(program, page_file):
    fetched = _fetch_assets(program, list(ASSETS))
    for path, content_type in ASSETS.items():
        got = fetched[path]
        assert got["status"] == 200, path
        assert (got["type"] or "").split(";")[0].strip() == content_type, path
        body = base64.b64decode(got["body"])
        expected = page_file(path)
        assert len(body) == len(expected), path
        assert body == expected, path


def _fetch_assets(program, paths):
    return program.driver.execute_async_script(
        """
        const paths = arguments[0];
        const done = arguments[arguments.length - 1];
        (async () => {
          const out = {};
          for (const path of paths) {
            const response = await fetch(path);
            const bytes = new Uint8Array(await response.arrayBuffer());
            let text = '';
            for (let i = 0; i < bytes.length; i += 0x8000) {
              text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
            }
            out[path] = {
              status: response.status,
              type: response.headers.get('content-type'),
              body: btoa(text),
            };
          }
          return out;
        })().then(done, (e) => done({ error: String(e) }));
        """,
        paths,
    )


def test_page_reaches_the_screen(program):
    """The clock's light digits show in the window, not just the window's dark fill."""
    wait_until(
        lambda: program.driver.execute_script("return document.body.innerText.trim().length > 0"),
        10,
        message="the page's text",
    )
    image = program.screenshot().convert("L")
    light = sum(image.histogram()[200:])
    assert light > 0.005 * image.width * image.height, "no light pixels: the page did not paint"


@pytest.mark.xfail(
    strict=True,
    reason="known fault: after the document loads, WebKitGTK paints white under a page that "
    "has no background of its own although the view's background colour is #080909 (MiniBrowser "
    "with --bg-color keeps it); the real page always paints its own background",
)
def test_area_behind_the_page_is_the_dark_background(program):
    """Where the page paints nothing, the window shows #080909, not the web view's white."""
    program.driver.execute_script(
        """
        document.querySelectorAll('style, link[rel="stylesheet"]').forEach((e) => e.remove());
        for (const element of [document.documentElement, document.body]) {
          element.removeAttribute('style');
          element.removeAttribute('class');
        }
        document.body.replaceChildren();
        """
    )
    colour = median_colour(program.screenshot())
    assert near(colour, BACKGROUND), f"background shows {colour}"


def test_window_is_dark_from_its_first_frame(launch_release, display):
    """Frames grabbed right after the window maps are dark, not a white flash."""
    launched = launch_release()
    window = launched.window(timeout=20)
    colours = []
    deadline = time.monotonic() + 1.5
    while time.monotonic() < deadline:
        colours.append(median_colour(display.capture(window)))
    assert colours
    bright = [c for c in colours if max(c) > 60]
    assert not bright, f"bright frames after mapping: {bright}"


@pytest.mark.parametrize(
    "binary_fixture, args, opens",
    [
        ("release_binary", (), False),
        # The same probe sees the port of a build that does honour the variables.
        ("automation_binary", ("--automation",), True),
    ],
    ids=["release-ignores-inspector-variables", "automation-build-listens"],
)
def test_inspector_server_only_in_the_automation_build(
    request, launch_release, binary_fixture, args, opens
):
    binary = request.getfixturevalue(binary_fixture)
    inspector, http_inspector = free_port(), free_port()
    launched = launch_release(
        binary=binary,
        args=args,
        extra_env={
            "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{inspector}",
            "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{http_inspector}",
        },
    )
    launched.window()
    if opens:
        wait_until(lambda: inspector in listening_tcp_ports(), 10, message="the inspector port")
    else:
        time.sleep(2)  # time for a server that would start with the web context
        assert launched.process.poll() is None, launched.stderr()
        listening = listening_tcp_ports()
        assert inspector not in listening and http_inspector not in listening
        assert not accepts_connections(inspector)
        assert not accepts_connections(http_inspector)


def _regular_file(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("not a folder\n")
    return path


@pytest.mark.parametrize(
    "case",
    ["data-home-under-a-file", "home-is-a-file", "relative-data-home-falls-back-to-home"],
)
def test_unusable_data_folder_ends_the_program_without_a_window(
    launch_release, display, tmp_path, case
):
    blocker = _regular_file(tmp_path / "blocker")
    if case == "data-home-under-a-file":
        env = {"XDG_DATA_HOME": str(blocker / "share")}
    elif case == "home-is-a-file":
        env = {"HOME": str(blocker), "XDG_DATA_HOME": None}
    else:
        env = {"HOME": str(blocker), "XDG_DATA_HOME": "relative/share"}
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    launched = launch_release(extra_env=env, cwd=cwd)

    seen = set()
    deadline = time.monotonic() + 20
    while launched.process.poll() is None and time.monotonic() < deadline:
        seen.update(launched.windows())
        time.sleep(0.05)
    status = launched.process.poll()
    assert status is not None, "the program kept running without a data folder"
    assert status != 0
    assert not seen, "a window was shown"
    assert "Not a directory" in launched.stderr()
    assert not any(cwd.iterdir()), "nothing may be created relative to the working folder"


def test_local_storage_survives_a_restart(program, home):
    """The web view keeps a per-user profile: what the page stores is there next run."""
    program.driver.execute_script("localStorage.setItem('e2e-probe', 'kept');")
    # WebKit writes local storage in the background; restart once it is on disk, in the
    # profile under the data folder.
    wait_until(lambda: _stored_under(home.data_dir / "webview", "e2e-probe"), 20,
               message="the local storage write")
    program.restart()
    assert program.driver.execute_script("return localStorage.getItem('e2e-probe');") == "kept"
    assert program.driver.execute_script("return document.location.href;").startswith(
        "tockwell://localhost/"
    )
    assert home.data_dir.is_dir()


def _stored_under(folder, text):
    needles = (text.encode(), text.encode("utf-16-le"))
    for path in folder.rglob("*"):
        if path.is_file():
            data = path.read_bytes()
            if any(needle in data for needle in needles):
                return True
    return False


@pytest.mark.parametrize("args,comes_forward", [((), True), (("--from-autostart",), False)],
                         ids=["plain", "from-autostart"])
def test_a_second_start_brings_the_running_window_forward_and_ends(
        launch_release, display, args, comes_forward):
    # before: a second window and a second tray icon, both writing the same files
    first = launch_release()
    window = first.window()
    display.run("xdotool", "windowminimize", "--sync", str(window))
    wait_until(lambda: window not in display.windows(), 10, message="the window minimised")

    second = launch_release(args=args)
    assert second.process.wait(timeout=30) == 0, second.stderr()
    if comes_forward:
        wait_until(lambda: window in display.windows(), 10, message="the window shown again")
        wait_until(lambda: display.run("xdotool", "getactivewindow", check=False).stdout.strip()
                   == str(window), 10, message="the window focused")
    else:
        time.sleep(2)
        assert window not in display.windows()
    assert display.windows() == ([window] if comes_forward else [])
    assert first.process.poll() is None
