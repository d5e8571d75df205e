"""What `cmake --install` and the Debian package put on a machine.

Runs against a configured and built tree: TOCKWELL_BUILD_DIR (CTest sets it),
else build/release. Registered with CTest as `install` by cmake/packaging.cmake;
by hand: TOCKWELL_BUILD_DIR=build/release /usr/bin/python3 -m pytest tests/install
"""

import configparser
import gzip
import os
import re
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest
from PIL import Image

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOCKWELL_BUILD_DIR", REPO / "build" / "release")).resolve()
APP_ID = "dev.quarn.tockwell"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

ENTRY = f"share/applications/{APP_ID}.desktop"
ICONS = {n: f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES}
METAINFO = f"share/metainfo/{APP_ID}.metainfo.xml"
MANPAGE = "share/man/man1/tockwell.1.gz"
COPYRIGHT = "share/doc/tockwell/copyright"
CHANGELOG = "share/doc/tockwell/changelog.gz"
EXPECTED_FILES = {"bin/tockwell", ENTRY, *ICONS.values(), METAINFO, MANPAGE, COPYRIGHT, CHANGELOG}
FONT_PACKAGES = {"fonts-inter", "fonts-dejavu-core", "fonts-dancingscript"}


def run(*args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{args[0]} failed:\n{result.stdout}\n{result.stderr}"
    return result.stdout


def identity_constant(name):
    header = (REPO / "shell" / "core" / "identity.h.in").read_text()
    return re.search(rf'k{name}\[\] = "([^"]+)";', header).group(1)


def cache_value(name):
    text = (BUILD / "CMakeCache.txt").read_text()
    return re.search(rf"^{name}:[A-Z]+=(.*)$", text, re.MULTILINE).group(1)


def version():
    return cache_value("CMAKE_PROJECT_VERSION")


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
    arch = run("dpkg", "--print-architecture").strip()
    assert [p.name for p in packages] == [f"tockwell_{version()}_{arch}.deb"]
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


def test_installed_metainfo_validates_and_describes_the_installed_program(prefix):
    path = prefix / METAINFO
    result = subprocess.run(
        ["appstreamcli", "validate", "--no-net", "--pedantic", str(path)],
        capture_output=True,
        text=True,
    )
    # Errors, warnings and infos alike; pedantic remarks are allowed.
    issues = [line for line in result.stdout.splitlines() if re.match(r"[EWI]: ", line)]
    assert result.returncode == 0 and not issues, result.stdout + result.stderr

    component = ET.parse(path).getroot()
    assert component.get("type") == "desktop-application"
    assert component.findtext("id") == APP_ID
    launchable = component.find("launchable")
    assert launchable.get("type") == "desktop-id"
    assert (prefix / "share" / "applications" / launchable.text).is_file()
    assert component.findtext("provides/binary") == "tockwell"
    assert component.findtext("name") == "Tockwell"
    assert component.findtext("project_license") == "MIT"
    assert component.find("content_rating").get("type").startswith("oars-")
    assert component.findtext("screenshots/screenshot/caption").strip()
    assert component.findtext("url[@type='homepage']") == cache_value("TOCKWELL_HOMEPAGE_URL")
    newest = component.find("releases/release")
    assert newest.get("version") == version() and re.fullmatch(r"\d{4}-\d{2}-\d{2}", newest.get("date"))


def render_man_page(path):
    result = subprocess.run(
        ["man", "--warnings", "-l", str(path)],
        capture_output=True,
        text=True,
        env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"},
    )
    assert result.returncode == 0 and not result.stderr.strip(), result.stderr
    # Drop the overstrike bold and underline a pager would show.
    return re.sub(r".\x08", "", result.stdout)


def without_display():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_RUNTIME_DIR"] = "/nonexistent"
    return env


def test_installed_man_page_renders_cleanly_and_covers_every_option(prefix):
    raw = (prefix / MANPAGE).read_bytes()
    assert raw[:2] == b"\x1f\x8b" and raw[4:8] == b"\0\0\0\0"  # gzip -n
    page = render_man_page(prefix / MANPAGE)
    assert re.search(r"^NAME\n\s+tockwell - \S", page, re.MULTILINE), page[:300]
    for section in ("SYNOPSIS", "OPTIONS", "START AT LOGIN", "FILES", "ENVIRONMENT", "EXIT STATUS"):
        assert re.search(rf"^{section}$", page, re.MULTILINE), section
    for text in (
        f"$XDG_DATA_HOME/{APP_ID}/",
        "preferences.json",
        "window-state.json",
        "$XDG_CONFIG_HOME/autostart/Tockwell.desktop",
        "XDG_CACHE_HOME",
    ):
        assert text in page, text
    # Every option the program's own help lists is documented.
    help_text = run(str(prefix / "bin" / "tockwell"), "--help", env=without_display())
    options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", help_text))
    assert {"--from-autostart", "--help", "-h", "--version"} <= options
    options_section = page.split("\nOPTIONS\n", 1)[1].split("\nSTART AT LOGIN\n", 1)[0]
    for option in options:
        assert re.search(rf"^\s+(\S+, )?{option}\b", options_section, re.MULTILINE), option


@pytest.mark.parametrize(
    "args, status, stdout, stderr",
    [
        (["--version"], 0, r"Tockwell {version}\n", r""),
        (["--help"], 0, r"Usage: tockwell .*--from-autostart.*\n(.*\n)*.*--version.*\n", r""),
        (["--from-autostart", "-h"], 0, r"Usage: tockwell (.*\n)+", r""),
        (
            ["--verison"],
            2,
            r"",
            r"tockwell: unknown option '--verison'\nUsage: tockwell \[--from-autostart\] \[--help\] \[--version\]\n",
        ),
        (["--help", "--automation"], 2, r"", r"tockwell: unknown option '--automation'\n.*\n"),
        # Nothing asked the program to answer early: it needs a display and says so.
        ([], 1, r"", r"tockwell: cannot start: cannot open the display\.\n"),
    ],
    ids=["version", "help", "short-help", "unknown", "automation-not-in-release", "plain-start"],
)
def test_installed_program_answers_its_options_without_a_display(prefix, args, status, stdout, stderr):
    result = subprocess.run(
        [str(prefix / "bin" / "tockwell"), *args],
        capture_output=True,
        text=True,
        env=without_display(),
        timeout=60,
    )
    assert result.returncode == status, result.stderr
    assert re.fullmatch(stdout.format(version=re.escape(version())), result.stdout), result.stdout
    assert re.fullmatch(stderr, result.stderr), result.stderr


def test_version_that_cannot_be_written_fails(prefix):
    with open("/dev/full", "w") as full:
        result = subprocess.run(
            [str(prefix / "bin" / "tockwell"), "--version"], stdout=full, env=without_display(), timeout=60
        )
    assert result.returncode == 1


# ------------------------------------------------------------ Debian package


def test_deb_control_fields(deb):
    def field(name):
        return run("dpkg-deb", "--field", str(deb), name).strip()

    assert field("Package") == "tockwell"
    assert field("Version") == version()
    # A person or team with a mail address, not a bare name.
    assert field("Maintainer") == f"{identity_constant('Author')} <{cache_value('TOCKWELL_CONTACT_EMAIL')}>"
    assert re.fullmatch(r"[^<>]+ <[^@<> ]+@[^@<> ]+\.[a-z]+>", field("Maintainer"))
    assert field("Section") == "utils"
    assert field("Homepage") == cache_value("TOCKWELL_HOMEPAGE_URL")

    synopsis, *extended = field("Description").splitlines()
    # Debian policy: a noun phrase under 80 characters, no article, no full stop.
    assert len(synopsis) < 80 and synopsis[:1].islower(), synopsis
    assert not re.match(r"(?i)(a|an|the)\b", synopsis) and not synopsis.endswith(".")
    assert "Windows" not in field("Description")
    paragraphs = " ".join(line.strip() for line in extended).split(" . ")
    assert len(paragraphs) >= 2 and all(len(p.split()) > 15 for p in paragraphs), extended
    assert all(line.startswith(" ") and len(line) <= 80 for line in extended)

    # Declared by dpkg-shlibdeps from the libraries the program links.
    depends = {d.split()[0] for d in re.split(r"[,|]", field("Depends")) if d.strip()}
    assert {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libbrotli1"} <= depends, depends
    recommends = {d.strip() for d in field("Recommends").split(",")}
    assert recommends == FONT_PACKAGES


def test_lintian_finds_no_error_and_no_warning(deb):
    result = subprocess.run(
        ["lintian", "--fail-on", "error,warning", str(deb)], capture_output=True, text=True
    )
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
    assert result.returncode == 0 and not tags, result.stdout + result.stderr


def test_deb_documents_its_licence_and_history(deb, tmp_path):
    run("dpkg-deb", "--extract", str(deb), str(tmp_path))
    doc = tmp_path / "usr" / "share" / "doc" / "tockwell"

    # Machine-readable copyright: every file under the MIT (Expat) licence,
    # with LICENSE's own text.
    copyright_text = (doc / "copyright").read_text()
    assert copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert re.search(r"^Files: \*\nCopyright: \d{4} quarn\nLicense: Expat$", copyright_text, re.MULTILINE)
    body = copyright_text.split("\n\nLicense: Expat\n", 1)[1]
    unfolded = [line[1:] if line != " ." else "" for line in body.rstrip("\n").splitlines()]
    assert unfolded == (REPO / "LICENSE").read_text().rstrip("\n").splitlines()

    # gzip -9n: no file name or time stamp in the header, best compression.
    raw = (doc / "changelog.gz").read_bytes()
    assert raw[:3] == b"\x1f\x8b\x08" and raw[3] & 0x08 == 0 and raw[4:8] == b"\0\0\0\0"
    assert raw[8] == 2  # XFL 2: maximum compression
    changelog = gzip.decompress(raw).decode()
    maintainer = run("dpkg-deb", "--field", str(deb), "Maintainer").strip()
    assert changelog.startswith(f"tockwell ({version()}) unstable; urgency=medium\n")
    assert re.search(rf"^ -- {re.escape(maintainer)}  \w{{3}}, \d{{1,2}} \w{{3}} \d{{4}} ", changelog, re.MULTILINE)
def test_deb_holds_the_installed_files_under_usr_with_a_stripped_program(deb, tmp_path):
    listing = run("dpkg-deb", "--contents", str(deb)).splitlines()
    files = {line.split()[-1].removeprefix("./") for line in listing if not line.startswith("d")}
    assert files == {f"usr/{f}" for f in EXPECTED_FILES}
    program_line = next(line for line in listing if line.endswith("/usr/bin/tockwell"))
    assert program_line.startswith("-rwxr-xr-x root/root")

    run("dpkg-deb", "--extract", str(deb), str(tmp_path))
    sections = run("readelf", "--section-headers", str(tmp_path / "usr" / "bin" / "tockwell"))
    assert ".debug_info" not in sections and ".symtab" not in sections
