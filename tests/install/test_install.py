"""What `cmake --install` and the Debian package put on a machine.

Runs against a configured and built tree: TOCKWELL_BUILD_DIR (CTest sets it),
else build/release. Registered with CTest as `install` by cmake/packaging.cmake;
by hand: TOCKWELL_BUILD_DIR=build/release /usr/bin/python3 -m pytest tests/install
"""

import configparser
import os
import re
import subprocess
from pathlib import Path

import pytest
from PIL import Image

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOCKWELL_BUILD_DIR", REPO / "build" / "release")).resolve()
APP_ID = "dev.quarn.tockwell"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

ENTRY = f"share/applications/{APP_ID}.desktop"
ICONS = {n: f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES}
EXPECTED_FILES = {"bin/tockwell", ENTRY, *ICONS.values()}


def run(*args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{args[0]} failed:\n{result.stdout}\n{result.stderr}"
    return result.stdout


def identity_constant(name):
    header = (REPO / "shell" / "core" / "identity.h.in").read_text()
    return re.search(rf'k{name}\[\] = "([^"]+)";', header).group(1)


def files_below(root):
    return {p.relative_to(root).as_posix() for p in root.rglob("*") if not p.is_dir()}


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    if not (BUILD / "CPackConfig.cmake").is_file():
        pytest.fail(f"{BUILD} is not a configured build tree (set TOCKWELL_BUILD_DIR)")
    root = tmp_path_factory.mktemp("prefix")
    run("cmake", "--install", str(BUILD), "--prefix", str(root))
    return root


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    out = tmp_path_factory.mktemp("deb")
    run("cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(out), cwd=out)
    packages = list(out.glob("*.deb"))
    assert [p.name for p in packages] == [f"tockwell_1.0.1_{run('dpkg', '--print-architecture').strip()}.deb"]
    return packages[0]


# ------------------------------------------------------------ cmake --install


def test_install_puts_the_program_the_entry_and_the_icons_and_nothing_else(prefix):
    assert files_below(prefix) == EXPECTED_FILES
    assert os.access(prefix / "bin" / "tockwell", os.X_OK)


def test_installed_icons_are_pngs_of_their_directory_size(prefix):
    for n, path in ICONS.items():
        with Image.open(prefix / path) as image:
            assert (image.format, image.size, image.mode) == ("PNG", (n, n), "RGBA"), path


def test_installed_desktop_entry_is_valid_and_points_at_what_is_installed(prefix):
    entry_path = prefix / ENTRY
    output = run("desktop-file-validate", str(entry_path))
    assert not output.strip(), output  # hints and warnings count as failures too

    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(entry_path, encoding="utf-8")
    entry = parser["Desktop Entry"]
    assert entry["Type"] == "Application"
    assert entry["Name"] == "Tockwell"
    assert entry["GenericName"] and entry["Comment"]
    assert set(entry["Categories"].rstrip(";").split(";")) >= {"Utility", "Clock"}
    # Exec and Icon name things that the install put in place.
    program = entry["Exec"].split()[0]
    assert program == "tockwell" and (prefix / "bin" / program).is_file()
    assert entry["Icon"] == APP_ID
    # GTK takes the X11 WM_CLASS instance and the Wayland app id from the
    # program name; that is what docks match StartupWMClass against.
    assert entry["StartupWMClass"] == program


# ------------------------------------------------------------ Debian package


def test_deb_control_fields(deb):
    def field(name):
        return run("dpkg-deb", "--field", str(deb), name).strip()

    assert field("Package") == "tockwell"
    assert field("Version") == "1.0.1"
    assert field("Maintainer") == identity_constant("Author") == "quarn"
    assert field("Section") == "utils"
    assert field("Description").splitlines()[0] == identity_constant("Description")
    # Declared by dpkg-shlibdeps from the libraries the program links.
    depends = {d.split()[0] for d in re.split(r"[,|]", field("Depends")) if d.strip()}
    assert {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libbrotli1"} <= depends, depends


def test_deb_holds_the_installed_files_under_usr_with_a_stripped_program(deb, tmp_path):
    listing = run("dpkg-deb", "--contents", str(deb)).splitlines()
    files = {line.split()[-1].removeprefix("./") for line in listing if not line.startswith("d")}
    assert files == {f"usr/{f}" for f in EXPECTED_FILES}
    program_line = next(line for line in listing if line.endswith("/usr/bin/tockwell"))
    assert program_line.startswith("-rwxr-xr-x root/root")

    run("dpkg-deb", "--extract", str(deb), str(tmp_path))
    sections = run("readelf", "--section-headers", str(tmp_path / "usr" / "bin" / "tockwell"))
    assert ".debug_info" not in sections and ".symtab" not in sections
