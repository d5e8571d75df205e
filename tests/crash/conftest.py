"""Fixtures for the crash-safety tests.

The virtual display, session bus, temporary home and release-program launcher are
the end-to-end harness's own (tests/e2e/conftest.py), loaded under a name of
their own so both folders can keep a conftest.py.

Run with Debian's Python, inside a session bus of its own:
    dbus-run-session -- /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/crash
"""

import os
import sys
import types
from pathlib import Path

import pytest

_E2E_CONFTEST = Path(__file__).resolve().parents[1] / "e2e" / "conftest.py"
e2e = types.ModuleType("tockwell_e2e_fixtures")
e2e.__file__ = str(_E2E_CONFTEST)
sys.modules[e2e.__name__] = e2e
exec(compile(_E2E_CONFTEST.read_text(), e2e.__file__, "exec"), e2e.__dict__)

# Re-exported fixtures: pytest finds them by these names in this module.
session_bus = e2e.session_bus
display = e2e.display
home = e2e.home
release_binary = e2e.release_binary
launch_release = e2e.launch_release

REPO = e2e.REPO


def _find_save_loop():
    override = os.environ.get("TOCKWELL_SAVE_LOOP")
    if override:
        return Path(override)
    for tree in ("build/release", "build/crash"):
        found = sorted(
            p
            for p in (REPO / tree).rglob("save_loop")
            if p.is_file() and os.access(p, os.X_OK) and "CMakeFiles" not in p.parts
        )
        if found:
            return found[0]
    return None


@pytest.fixture(scope="session")
def save_loop():
    """The harness that rewrites both files in a loop through the real stores."""
    path = _find_save_loop()
    if path is None or not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(
            "no save_loop executable under build/release or build/crash "
            "(scripts/build.sh builds it; TOCKWELL_SAVE_LOOP names another)",
            pytrace=False,
        )
    return path.resolve()
