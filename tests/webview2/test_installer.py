"""The Windows installer (tockwell-<version>-windows-x64-setup.exe) under wine,
in a wine prefix of its own made for this module: a fresh user's machine with
no WebView2 Runtime.

The installed program is started with the stand-in runtime, copied over the
installed WebView2Loader.dll by the test only (the installer ships Microsoft's).
Dialogs are answered with keys through the X server (xdotool) and
photographed into build/screenshots/.
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import uuid
import zipfile

import pytest

from conftest import ROOT, STANDIN, TREE, Page, wait_until
from standin import Runtime

VERSION = re.search(r"project\(tockwell VERSION ([0-9.]+)",
                    (ROOT / "CMakeLists.txt").read_text()).group(1)
SETUP = TREE / f"tockwell-{VERSION}-windows-x64-setup.exe"
STAGE = TREE / "zip" / "Tockwell"
SCREENSHOTS = ROOT / "build" / "screenshots"
APP_ID = "dev.quarn.tockwell"
UNINSTALL_KEY = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{APP_ID}"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
RUNTIME_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
INSTALLED_FILES = {"tockwell.exe", "tockwell.scr", "WebView2Loader.dll", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt",
                   "WebView2Loader-LICENSE.txt", "uninstall.exe"}


# ---- the prefix -------------------------------------------------------------

class Prefix:
    """A wine prefix of its own, with its own wineserver kept up."""

    def __init__(self, path):
        self.path = path
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=str(path), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=d")
        self.run(["cmd", "/c", "exit", "0"], timeout=180)
        # Kept up for the module; its output must hold no pipe of ours open.
        subprocess.run(["wineserver", "-p"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run(["cmd", "/c", "exit", "0"], timeout=60)
        user = os.environ.get("USER") or os.environ.get("LOGNAME") or "root"
        self.home = path / "drive_c" / "users" / user
        self.programs = self.home / "AppData" / "Local" / "Programs" / "Tockwell"
        self.shortcut = (self.home / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                         "Start Menu" / "Programs" / "Tockwell.lnk")
        self.roaming_data = self.home / "AppData" / "Roaming" / APP_ID
        self.local_data = self.home / "AppData" / "Local" / APP_ID

    def run(self, args, timeout=120):
        """Runs a program to its end. Its output goes through files: wine's
        own background processes, started on the way, would keep pipes open."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(proc.args, proc.returncode, out.read(), err.read())

    def start(self, args, env=None):
        return subprocess.Popen(["wine", *args], env={**self.env, **(env or {})},
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def reg(self, key, name):
        """(type, data) of a registry value, None when it is missing."""
        out = self.run(["reg", "query", key, "/v", name]).stdout.decode(errors="replace")
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0] == name and parts[1].startswith("REG_"):
                return parts[1], parts[2] if len(parts) > 2 else ""
        return None

    def reg_set(self, key, name, kind, data):
        result = self.run(["reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"])
        assert result.returncode == 0, result

    def reg_delete(self, key, name=None):
        self.run(["reg", "delete", key, *(["/v", name] if name else []), "/f"])


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    if not SETUP.exists():
        pytest.fail(f"{SETUP} is missing: run scripts/build-windows.sh")
    if not os.environ.get("DISPLAY"):
        pytest.fail("run these tests through scripts/test-windows.sh (no DISPLAY)")
    path = tmp_path_factory.mktemp("installer") / "prefix"
    env = {**os.environ, "WINEPREFIX": str(path)}
    try:
        yield Prefix(path)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def install_silently(prefix, setup=SETUP):
    result = prefix.run([str(setup), "/S"], timeout=180)
    assert result.returncode == 0, result
    return result


def uninstall_silently(prefix):
    """As Settings > Apps does without asking: the QuietUninstallString.
    The uninstaller runs on from a copy of itself, so its end is waited for."""
    kind, command = prefix.reg(UNINSTALL_KEY, "QuietUninstallString")
    program, args = re.fullmatch(r'"([^"]+)" (.*)', command).groups()
    assert prefix.run([program, *args.split()]).returncode == 0
    wait_until(lambda: prefix.reg(UNINSTALL_KEY, "DisplayName") is None and
               not (prefix.programs / "uninstall.exe").exists(), timeout=90,
               what="the uninstaller's end")
    # Its copy may still be ending.
    time.sleep(1)


# ---- the shell link ([MS-SHLLINK]) -----------------------------------------

SHELL_LINK_CLSID = uuid.UUID("00021401-0000-0000-C000-000000000046")
APP_USER_MODEL = uuid.UUID("9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3")
STRING_NAMED = uuid.UUID("D5CDD505-2E9C-101B-9397-08002B2CF9AE")


def property_store(blob):
    """{(format id, property id): value} of a serialized property store
    ([MS-PROPSTORE] 2.2); VT_LPWSTR values as text, others as their type."""
    props = {}
    pos = 0
    while pos + 4 <= len(blob):
        storage_size, = struct.unpack_from("<I", blob, pos)
        if storage_size == 0:
            break
        version, = struct.unpack_from("<I", blob, pos + 4)
        assert version == 0x53505331, f"storage version {version:#x}"
        fmtid = uuid.UUID(bytes_le=bytes(blob[pos + 8:pos + 24]))
        at, end = pos + 24, pos + storage_size
        while at + 4 <= end:
            value_size, = struct.unpack_from("<I", blob, at)
            if value_size == 0:
                break
            if fmtid != STRING_NAMED:
                pid, = struct.unpack_from("<I", blob, at + 4)
                vt, = struct.unpack_from("<H", blob, at + 9)
                if vt == 0x001F:  # VT_LPWSTR: count with the NUL, then UTF-16
                    count, = struct.unpack_from("<I", blob, at + 13)
                    text = blob[at + 17:at + 17 + 2 * count].decode("utf-16-le")
                    props[(fmtid, pid)] = text.rstrip("\0")
                else:
                    props[(fmtid, pid)] = f"vt {vt:#x}"
            at += value_size
        pos += storage_size
    return props


def read_shell_link(path):
    """target, arguments and the property store values of a .lnk file."""
    data = path.read_bytes()
    header_size, = struct.unpack_from("<I", data, 0)
    assert header_size == 0x4C and uuid.UUID(bytes_le=data[4:20]) == SHELL_LINK_CLSID
    flags, = struct.unpack_from("<I", data, 20)
    pos = header_size
    if flags & 0x1:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo
        size, info_header, info_flags, _, base_at, _, suffix_at = struct.unpack_from("<7I", data, pos)
        if info_flags & 0x1:  # VolumeIDAndLocalBasePath
            if info_header >= 0x24:
                unicode_at, = struct.unpack_from("<I", data, pos + 28)
                raw = data[pos + unicode_at:]
                end = next(i for i in range(0, len(raw), 2) if raw[i:i + 2] == b"\0\0")
                target = raw[:end].decode("utf-16-le")
            else:
                target = data[pos + base_at:].split(b"\0", 1)[0].decode("mbcs" if os.name == "nt"
                                                                       else "latin-1")
                target += data[pos + suffix_at:].split(b"\0", 1)[0].decode("latin-1")
        pos += size
    strings = {}
    for flag, name in ((0x4, "name"), (0x8, "relative_path"), (0x10, "working_dir"),
                       (0x20, "arguments"), (0x40, "icon_location")):
        if flags & flag:
            count, = struct.unpack_from("<H", data, pos)
            pos += 2
            if flags & 0x80:  # IsUnicode
                strings[name] = data[pos:pos + 2 * count].decode("utf-16-le")
                pos += 2 * count
            else:
                strings[name] = data[pos:pos + count].decode("latin-1")
                pos += count
    props = {}
    while pos + 4 <= len(data):
        size, = struct.unpack_from("<I", data, pos)
        if size < 4:
            break  # the terminal block
        signature, = struct.unpack_from("<I", data, pos + 4)
        if signature == 0xA0000009:  # PropertyStoreDataBlock
            props.update(property_store(data[pos + 8:pos + size]))
        pos += size
    # Wine counts a closing NUL into its strings; Windows writes none.
    return target, strings.get("arguments", "").rstrip("\0"), props


# ---- the screen -------------------------------------------------------------

def visible_windows(name):
    """(id, width, height) of each visible top-level window called `name`."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}"],
                           capture_output=True, text=True).stdout.split()
    windows = []
    for window in found:
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window],
                                  capture_output=True, text=True).stdout
        size = re.search(r"Geometry: (\d+)x(\d+)", geometry)
        if size:
            windows.append((window, int(size.group(1)), int(size.group(2))))
    return windows


def message_box(name):
    """A visible message box (smaller than the wizard's window) called `name`."""
    boxes = [w for w in visible_windows(name) if w[2] < 300]
    return boxes[0] if boxes else None


def wizard(name):
    pages = [w for w in visible_windows(name) if w[2] >= 300]
    return pages[0] if pages else None


def press(key):
    """A key for the installer's window. There is no window manager: keys go
    to the window under the pointer, so the pointer is put where wine opens
    the wizard and its boxes (centred on the screen); an earlier test may
    have left it anywhere."""
    width, height = map(int, subprocess.run(["xdotool", "getdisplaygeometry"], check=True,
                                            capture_output=True, text=True).stdout.split())
    subprocess.run(["xdotool", "mousemove", str(width // 2), str(height // 2)], check=True)
    subprocess.run(["xdotool", "key", key], check=True)
    time.sleep(0.5)


def screenshot(name):
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    path = SCREENSHOTS / name
    time.sleep(0.5)  # the box's last paint
    subprocess.run(["import", "-window", "root", str(path)], check=True)
    return path


# ---- the installed program, with the stand-in runtime ------------------------

class Installed:
    """The installed tockwell.exe started with the stand-in runtime beside it."""

    def __init__(self, prefix, log):
        shutil.copy2(STANDIN, prefix.programs / "WebView2Loader.dll")
        self.rt = Runtime(auto_env_ready=True)
        self.log = log
        self.proc = prefix.start([str(prefix.programs / "tockwell.exe")], env={
            "TOCKWELL_WEBVIEW2_STANDIN_PORT": str(self.rt.port),
            "TOCKWELL_WEBVIEW2_STANDIN_LOG": "Z:" + str(log).replace("/", "\\")})
        self.page = Page(self.rt)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self.rt.close()
        assert not self.rt.breaches(), self.rt.breaches()


# ---- tests ------------------------------------------------------------------

def test_silent_install_puts_files_shortcut_and_apps_entry_in_place(prefix):
    # The installer's own version information (wrestool reads it out).
    info = subprocess.run(["wrestool", "-x", "-R", "--type=16", str(SETUP)], check=True,
                          capture_output=True).stdout.decode("utf-16-le", "replace")
    for name, value in (("ProductName", "Tockwell"), ("CompanyName", "quarn"),
                        ("FileDescription", "Tockwell Setup"), ("FileVersion", VERSION),
                        ("ProductVersion", VERSION)):
        assert re.search(name + "\0+" + re.escape(value) + "\0", info), name

    saver_before = prefix.reg(DESKTOP_KEY, "SCRNSAVE.EXE")
    install_silently(prefix)
    assert {p.name for p in prefix.programs.iterdir()} == INSTALLED_FILES
    # A silent install does not choose the screen saver.
    assert prefix.reg(DESKTOP_KEY, "SCRNSAVE.EXE") == saver_before
    # The zip carries the same files, the uninstaller aside.
    with zipfile.ZipFile(SETUP.with_name(f"tockwell-{VERSION}-windows-x64.zip")) as z:
        files = {name for name in z.namelist() if not name.endswith("/")}
    assert files == {f"Tockwell/{name}" for name in INSTALLED_FILES - {"uninstall.exe"}}
    for name in INSTALLED_FILES - {"uninstall.exe"}:
        assert (prefix.programs / name).read_bytes() == (STAGE / name).read_bytes(), name
    notices = (prefix.programs / "THIRD-PARTY-NOTICES.txt").read_text()
    for library in ("nlohmann/json", "Brotli", "mingw-w64", "winpthreads", "GCC runtime",
                    "WebView2"):
        assert library in notices, library

    exe = r"C:\users" + "\\" + prefix.home.name + r"\AppData\Local\Programs\Tockwell"
    target, arguments, props = read_shell_link(prefix.shortcut)
    assert target.lower() == (exe + r"\tockwell.exe").lower()
    assert arguments == ""
    assert props.get((APP_USER_MODEL, 5)) == APP_ID

    values = {name: prefix.reg(UNINSTALL_KEY, name) for name in (
        "DisplayName", "DisplayVersion", "Publisher", "DisplayIcon", "InstallLocation",
        "UninstallString", "QuietUninstallString", "EstimatedSize", "NoModify", "NoRepair")}
    assert values["DisplayName"] == ("REG_SZ", "Tockwell")
    assert values["DisplayVersion"] == ("REG_SZ", VERSION)
    assert values["Publisher"] == ("REG_SZ", "quarn")
    assert values["DisplayIcon"][1].lower() == (exe + r"\tockwell.exe,0").lower()
    assert values["InstallLocation"][1].lower() == exe.lower()
    assert values["UninstallString"][1].lower() == f'"{exe}\\uninstall.exe"'.lower()
    assert values["QuietUninstallString"][1].lower() == f'"{exe}\\uninstall.exe" /S'.lower()
    assert values["NoModify"] == ("REG_DWORD", "0x1")
    assert values["NoRepair"] == ("REG_DWORD", "0x1")
    size_kb = int(values["EstimatedSize"][1], 16)
    on_disk = sum(p.stat().st_size for p in prefix.programs.iterdir())
    assert on_disk // 1024 - 8 <= size_kb <= on_disk // 1024 + 8
    # Start at login is the program's own switch.
    assert prefix.reg(RUN_KEY, "Tockwell") is None


def test_the_console_gets_version_help_and_usage_errors(prefix):
    exe = str(prefix.programs / "tockwell.exe")
    cases = [("--version", 0, f"Tockwell {VERSION}"), ("--help", 0, "Usage: tockwell"),
             ("--no-such-option", 2, "unknown option '--no-such-option'")]
    for option, status, text in cases:
        result = prefix.run(["cmd", "/c", exe, option], timeout=60)
        output = (result.stdout + result.stderr).decode(errors="replace")
        assert result.returncode == status, (option, result)
        assert text in output, (option, output)


def test_upgrade_over_a_running_program_ends_it_as_exit_does(prefix, tmp_path):
    install_silently(prefix)
    app = Installed(prefix, tmp_path / "standin.log")
    try:
        app.page.start(timeout=60)
        for key in ("minimizeToTray", "startAtLogin"):
            answer, _ = app.page.call("set_preference", {"key": key, "value": True})
            assert answer.get("ok"), answer
        prefs = (prefix.roaming_data / "preferences.json").read_bytes()
        state = prefix.roaming_data / "window-state.json"
        state.unlink(missing_ok=True)
        run_value = prefix.reg(RUN_KEY, "Tockwell")
        assert run_value and "tockwell.exe" in run_value[1].lower()

        # With minimizeToTray on, a plain close would only hide it.
        install_silently(prefix)
        assert app.proc.wait(30) == 0
        assert state.exists(), "the window state was not saved on the way out"
        assert (prefix.roaming_data / "preferences.json").read_bytes() == prefs
        # The stand-in loader was replaced with the one the installer carries.
        assert (prefix.programs / "WebView2Loader.dll").read_bytes() == \
            (STAGE / "WebView2Loader.dll").read_bytes()
        assert prefix.reg(RUN_KEY, "Tockwell") == run_value
    finally:
        app.stop()


def test_an_older_version_over_a_newer_one_is_not_installed_unasked(prefix):
    install_silently(prefix)
    prefix.reg_set(UNINSTALL_KEY, "DisplayVersion", "REG_SZ", "99.0.0")
    marker = prefix.programs / "tockwell.exe"
    os.utime(marker, (1_000_000_000, 1_000_000_000))
    try:
        result = prefix.run([str(SETUP), "/S"], timeout=120)
        assert result.returncode != 0
        assert marker.stat().st_mtime == 1_000_000_000
        assert prefix.reg(UNINSTALL_KEY, "DisplayVersion") == ("REG_SZ", "99.0.0")
    finally:
        prefix.reg_set(UNINSTALL_KEY, "DisplayVersion", "REG_SZ", VERSION)


def test_silent_uninstall_removes_what_was_installed_and_keeps_the_users_data(prefix, tmp_path):
    install_silently(prefix)
    exe = r"C:\users" + "\\" + prefix.home.name + r"\AppData\Local\Programs\Tockwell\tockwell.exe"
    # Start at login as the program writes it, and another program's entry.
    prefix.reg_set(RUN_KEY, "Tockwell", "REG_SZ", f'"{exe}" --from-autostart')
    prefix.reg_set(APPROVED_KEY, "Tockwell", "REG_BINARY", "020000000000000000000000")
    prefix.reg_set(RUN_KEY, "Other", "REG_SZ", r'"C:\other\other.exe"')
    for folder in (prefix.roaming_data, prefix.local_data):
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "kept.txt").write_text("mine")
    # A file of the user's in the program's folder is not the uninstaller's.
    (prefix.programs / "notes.txt").write_text("mine")
    app = Installed(prefix, tmp_path / "standin.log")
    try:
        app.page.start(timeout=60)
        uninstall_silently(prefix)
        assert app.proc.wait(30) == 0, "the running program was not closed first"
        assert {p.name for p in prefix.programs.iterdir()} == {"notes.txt"}
        assert not prefix.shortcut.exists()
        assert prefix.reg(UNINSTALL_KEY, "DisplayName") is None
        assert prefix.reg(RUN_KEY, "Tockwell") is None
        assert prefix.reg(APPROVED_KEY, "Tockwell") is None
        assert prefix.reg(RUN_KEY, "Other") is not None
        for folder in (prefix.roaming_data, prefix.local_data):
            assert (folder / "kept.txt").read_text() == "mine"
    finally:
        app.stop()
        prefix.reg_delete(RUN_KEY, "Other")
        (prefix.programs / "notes.txt").unlink(missing_ok=True)


def test_uninstall_leaves_another_copys_start_at_login(prefix):
    install_silently(prefix)
    prefix.reg_set(RUN_KEY, "Tockwell", "REG_SZ", r'"D:\Portable\Tockwell\tockwell.exe" --from-autostart')
    prefix.reg_set(APPROVED_KEY, "Tockwell", "REG_BINARY", "020000000000000000000000")
    try:
        uninstall_silently(prefix)
        assert prefix.reg(RUN_KEY, "Tockwell") is not None
        assert prefix.reg(APPROVED_KEY, "Tockwell") is not None
    finally:
        prefix.reg_delete(RUN_KEY, "Tockwell")
        prefix.reg_delete(APPROVED_KEY, "Tockwell")


def test_interactive_uninstall_asks_before_removing_the_users_data(prefix):
    install_silently(prefix)
    for folder in (prefix.roaming_data, prefix.local_data):
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "preferences.json").write_text("{}")
    neighbour = prefix.home / "AppData" / "Roaming" / (APP_ID + ".other")
    neighbour.mkdir(exist_ok=True)
    proc = prefix.start([str(prefix.programs / "uninstall.exe")])
    try:
        wait_until(lambda: wizard("Tockwell Uninstall"), timeout=60, what="the uninstaller")
        press("Return")  # Uninstall
        wait_until(lambda: message_box("Tockwell Uninstall"), timeout=60, what="the question")
        shot = screenshot("uninstall-asks-about-data.png")
        press("y")
        wait_until(lambda: not message_box("Tockwell Uninstall"), timeout=30, what="the answer")
        wait_until(lambda: not prefix.roaming_data.exists(), timeout=60, what="the data removed")
        time.sleep(1)
        press("Return")  # Close
        wait_until(lambda: not wizard("Tockwell Uninstall"), timeout=30,
                   what="the uninstaller's end")
        assert prefix.reg(UNINSTALL_KEY, "DisplayName") is None
        assert not prefix.roaming_data.exists() and not prefix.local_data.exists()
        assert neighbour.is_dir()
        assert not prefix.programs.exists()
        print(f"screenshot: {shot}")
    finally:
        proc.kill()
        neighbour.rmdir()


@pytest.mark.parametrize("runtime", [
    None,
    ("HKCU\\Software\\" + RUNTIME_CLIENT, "0.0.0.0"),
    ("HKCU\\Software\\" + RUNTIME_CLIENT, "131.0.2903.40"),
    ("HKLM\\SOFTWARE\\WOW6432Node\\" + RUNTIME_CLIENT, "131.0.2903.40"),
], ids=["none", "per-user-zero", "per-user", "per-machine"])
def test_the_installer_says_when_the_webview2_runtime_is_missing(prefix, runtime):
    if prefix.reg(UNINSTALL_KEY, "DisplayName") is not None:
        uninstall_silently(prefix)  # a first install, which shows every page
    if runtime:
        prefix.reg_set(runtime[0], "pv", "REG_SZ", runtime[1])
    missing = runtime is None or runtime[1] == "0.0.0.0"
    proc = prefix.start([str(SETUP)])
    try:
        first = wait_until(lambda: message_box("Tockwell Setup") or wizard("Tockwell Setup"),
                           timeout=60, what="the installer's first window")
        assert (first[2] < 300) == missing, first
        if runtime is None:
            print(f"screenshot: {screenshot('installer-no-runtime.png')}")
        if missing:
            press("n")
            wait_until(lambda: wizard("Tockwell Setup"), timeout=30, what="the wizard")
        press("Escape")  # Cancel, then confirm
        wait_until(lambda: message_box("Tockwell Setup"), timeout=30, what="the confirmation")
        press("Return")
        proc.wait(30)
        assert not (prefix.programs / "tockwell.exe").exists()
    finally:
        if proc.poll() is None:
            proc.kill()
        if runtime:
            prefix.reg_delete(runtime[0])


def test_the_screen_saver_is_chosen_when_asked_and_unchosen_only_while_it_is_ours(prefix):
    if prefix.reg(UNINSTALL_KEY, "DisplayName") is not None:
        uninstall_silently(prefix)  # a first install, which asks
    saver = (r"C:\users" + "\\" + prefix.home.name +
             r"\AppData\Local\Programs\Tockwell\tockwell.scr")
    proc = prefix.start([str(SETUP)])
    try:
        # No runtime in this prefix: its question comes first.
        wait_until(lambda: message_box("Tockwell Setup"), timeout=60, what="the runtime question")
        press("n")
        wait_until(lambda: wizard("Tockwell Setup"), timeout=30, what="the wizard")
        press("Return")  # Install
        wait_until(lambda: message_box("Tockwell Setup"), timeout=60, what="the screen saver question")
        shot = screenshot("installer-asks-screen-saver.png")
        press("y")
        wait_until(lambda: prefix.reg(DESKTOP_KEY, "SCRNSAVE.EXE") is not None, timeout=30,
                   what="the screen saver chosen")
        assert prefix.reg(DESKTOP_KEY, "SCRNSAVE.EXE")[1].lower() == saver.lower()
        assert prefix.reg(DESKTOP_KEY, "ScreenSaveActive") == ("REG_SZ", "1")
        assert (prefix.programs / "tockwell.scr").read_bytes() == (STAGE / "tockwell.scr").read_bytes()
        print(f"screenshot: {shot}")
    finally:
        proc.kill()
        proc.wait(10)

    # An upgrade over it does not ask again (silent or not, it stays chosen).
    install_silently(prefix)
    assert prefix.reg(DESKTOP_KEY, "SCRNSAVE.EXE")[1].lower() == saver.lower()
    # Uninstalled while chosen: unchosen.
    uninstall_silently(prefix)
    assert prefix.reg(DESKTOP_KEY, "SCRNSAVE.EXE") is None

    # Another screen saver chosen since: left alone.
    install_silently(prefix)
    prefix.reg_set(DESKTOP_KEY, "SCRNSAVE.EXE", "REG_SZ", r"C:\Windows\System32\Mystify.scr")
    try:
        uninstall_silently(prefix)
        assert prefix.reg(DESKTOP_KEY, "SCRNSAVE.EXE") == ("REG_SZ", r"C:\Windows\System32\Mystify.scr")
    finally:
        prefix.reg_delete(DESKTOP_KEY, "SCRNSAVE.EXE")
