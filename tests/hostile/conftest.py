"""The hostile-files layer runs on the end-to-end fixtures (Xvfb, openbox, the
real program under WebKitWebDriver or started directly): they are loaded from
tests/e2e/conftest.py under a name of their own and offered here as they are."""

import importlib.util
import sys
from pathlib import Path

_E2E = Path(__file__).resolve().parents[1] / "e2e"
if str(_E2E) not in sys.path:
    sys.path.append(str(_E2E))
_spec = importlib.util.spec_from_file_location("e2e_conftest", _E2E / "conftest.py")
_e2e = importlib.util.module_from_spec(_spec)
sys.modules["e2e_conftest"] = _e2e
_spec.loader.exec_module(_e2e)

globals().update({name: value for name, value in vars(_e2e).items() if not name.startswith("__")})
