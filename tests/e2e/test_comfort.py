"""Comfort settings in the real web view: night dimming and the fading cards."""

import json
import os
from pathlib import Path

from selenium.webdriver.common.action_chains import ActionChains

from conftest import wait_until
from helpers_page import STORAGE_KEY, element, js, page_ready, settle_panel

# Screenshots are kept here when set (for looking at them), else only checked.
SHOTS = os.environ.get("TOCKWELL_SHOTS")


def keep(image, name):
    if SHOTS:
        Path(SHOTS).mkdir(parents=True, exist_ok=True)
        image.save(Path(SHOTS) / name)


def load_with(program, record):
    """Replaces the stored settings and reloads the page without it saving over them."""
    js(
        program,
        "window.__reloading = true; window.removeEventListener('pagehide', saveSettings);"
        "localStorage.setItem(arguments[0], arguments[1]); setTimeout(() => location.reload(), 0);",
        STORAGE_KEY,
        json.dumps(record),
    )
    wait_until(lambda: js(program, "return window.__reloading !== true;"), 20, message="the reload")
    wait_until(
        lambda: js(program, "return document.readyState === 'complete' && document.querySelectorAll('#clock *').length > 0;"),
        20,
        message="the reloaded page",
    )


def night_span(program, start_offset_minutes):
    """From and to times (the machine's local time) around now, as the page reads its clock."""
    return js(
        program,
        """
        const at = (minutes) => {
          const d = new Date(Date.now() + minutes * 60000);
          return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
        };
        return [at(arguments[0]), at(60)];
        """,
        start_offset_minutes,
    )


def grey(image, x, y):
    return sum(image.getpixel((x, y))) / 3


def test_night_dimming_darkens_the_window_but_not_an_open_panel(program):
    page_ready(program)
    load_with(program, {"theme": "light"})
    bright = program.screenshot()
    keep(bright, "dim-0-off.png")
    corner = (4, bright.height - 4)

    dim_from, dim_to = night_span(program, -5)
    load_with(program, {"theme": "light", "dimAtNight": True, "dimFrom": dim_from, "dimTo": dim_to, "dimLevel": 0.35})
    wait_until(lambda: js(program, "return document.body.classList.contains('night-dim');"), 10, message="dimming")
    dark = program.screenshot()
    keep(dark, "dim-1-night.png")
    assert abs(grey(dark, *corner) - 0.35 * grey(bright, *corner)) < 8, (grey(bright, *corner), grey(dark, *corner))

    # A real pointer click goes through the veil to the button beneath.
    button = element(program, "#settings-button")
    ActionChains(program.driver).move_to_element(button).pause(0.5).click().perform()
    wait_until(
        lambda: js(program, "return document.getElementById('settings-panel').classList.contains('is-open');"),
        10,
        message="the settings panel to open",
    )
    settle_panel(program)
    with_panel = program.screenshot()
    keep(with_panel, "dim-2-panel-open.png")
    # The panel's heading sits on its own near-opaque background, above the veil.
    heading = js(
        program,
        "const r = document.querySelector('#settings-panel h2').getBoundingClientRect();"
        "return [Math.round(r.right + 20), Math.round(r.top + r.height / 2)];",
    )
    assert grey(with_panel, *heading) > 200, grey(with_panel, *heading)


def test_dimming_fades_in_over_its_first_minute(program):
    page_ready(program)
    # Start the span at the current minute, far enough from its end that the fade is midway.
    # Seconds 41..14 of the next minute are 34 s outside that range, so wait a whole minute.
    wait_until(lambda: 15 <= js(program, "return new Date().getSeconds();") <= 40, 65, message="mid-minute")
    dim_from, dim_to = night_span(program, 0)
    load_with(program, {"theme": "light", "dimAtNight": True, "dimFrom": dim_from, "dimTo": dim_to})
    wait_until(lambda: js(program, "return document.body.classList.contains('night-dim');"), 10, message="dimming")
    veil = js(program, "return Number(getComputedStyle(document.querySelector('.app-shell'), '::after').opacity);")
    image = program.screenshot()
    keep(image, "dim-3-fading-in.png")
    assert 0.1 < veil < 0.6, veil
    corner = grey(image, 4, image.height - 4)
    assert 0.4 * 238 < corner < 0.95 * 238, corner


def test_fade_motion_changes_cards_without_turning_them(program):
    page_ready(program)
    load_with(program, {"motion": "fade"})
    # Catch the next change of the seconds card and hold its animations halfway.
    state = program.call(
        """
        const card = [...document.querySelectorAll('#clock .digit')].at(-1);
        await new Promise((resolve) => new MutationObserver((_, observer) => {
          if (card.classList.contains('is-changing')) { observer.disconnect(); resolve(); }
        }).observe(card, { attributes: true }));
        const animations = card.getAnimations({ subtree: true });
        for (const animation of animations) { animation.pause(); animation.currentTime = 100; }
        const flaps = [...card.querySelectorAll('.flap')].map((flap) => getComputedStyle(flap));
        return {
          names: animations.map((a) => a.animationName).sort(),
          transforms: flaps.map((style) => style.transform),
          opacities: flaps.map((style) => Number(style.opacity)),
        };
        """
    )
    keep(program.screenshot(), "fade-card-halfway.png")
    assert state["names"] == ["card-fade-in", "card-fade-out"], state
    assert state["transforms"] == ["none", "none"], state
    assert all(0 < value < 1 for value in state["opacities"]), state
