"""Fixtures for the crash-safety tests.

The virtual display, session bus, temporary home and release-program launcher are
the end-to-end harness's own (tests/e2e/conftest.py), loaded under a name of
their own so both folders can keep a conftest.py.

Run with Debian's Python, inside a session bus of its own:
    dbus-run-session -- /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/crash
"""

import importlib.util
import os
from pathlib import Path

import pytest

_E2E_CONFTEST = Path(__file__).resolve().parents[1] / "e2e" / "conftest.py"
_spec = importlib.util.spec_from_file_location("tockwell_e2e_fixtures", _E2E_CONFTEST)
e2e = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(e2e)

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
