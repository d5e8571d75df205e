"""The whole Clock page inside the real program: keys, panel switches, tray fade, restarts."""

import json
from pathlib import Path

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

from conftest import wait_until
from helpers_page import (
    STORAGE_KEY,
    body_state,
    checked,
    click_switch,
    element,
    fullscreen_button,
    is_fullscreen,
    js,
    open_settings,
    page_ready,
    reveal_and_click,
    stored_settings,
    stored_under,
)
from helpers_shell import is_viewable, tray_module

fake = tray_module()

ENTERED = [True, "Exit fullscreen", "Exit fullscreen (F)"]
LEFT = [False, "Enter fullscreen", "Fullscreen (F)"]


def preferences(home):
    data = home.read("preferences.json")
    return None if data is None else json.loads(data)


def switch_on(program, home, toggle, key):
    """Clicks a system switch in the open panel and waits for the shell to store it."""
    assert not checked(program, toggle)
    click_switch(program, toggle)
    wait_until(
        lambda: (preferences(home) or {}).get(key) is True,
        10,
        message=f"{key} in preferences.json",
    )


def press_f(program):
    """A real key press on the page with nothing focused."""
    js(program, "document.activeElement && document.activeElement.blur();")
    ActionChains(program.driver).send_keys("f").perform()


def test_f_key_and_fullscreen_button_toggle_real_fullscreen(program, display):
    window = program.window()
    page_ready(program)
    windowed = display.geometry(window)
    assert not is_fullscreen(display, window)
    assert fullscreen_button(program) == LEFT

    def toggled(name, action, now_fullscreen):
        action()
        wait_until(
            lambda: is_fullscreen(display, window) == now_fullscreen,
            20,
            message=f"the {name} to turn fullscreen {'on' if now_fullscreen else 'off'}",
        )
        wait_until(
            lambda: fullscreen_button(program) == (ENTERED if now_fullscreen else LEFT),
            10,
            message="the fullscreen button to follow",
        )
        if not now_fullscreen:
            wait_until(
                lambda: display.geometry(window) == windowed, 20, message="the windowed size back"
            )

    for name, action in (
        ("F key", lambda: press_f(program)),
        ("button", lambda: reveal_and_click(program, "#fullscreen-button")),
    ):
        toggled(name, action, True)
        toggled(name, action, False)


@pytest.fixture
def watcher(session_bus):
    with fake.FakeWatcher(session_bus) as running:
        yield running


def test_tray_switch_in_the_panel_then_close_fades_hides_and_activate_restores(
    launch_program, home, display, watcher
):
    program = launch_program()
    window = program.window()
    item = watcher.wait_for_item(timeout=20)
    page_ready(program)

    open_settings(program)
    switch_on(program, home, "tray-toggle", "minimizeToTray")
    assert preferences(home) == {
        "minimizeToTray": True,
        "startAtLogin": False,
        "openFullscreen": False,
    }
    assert checked(program, "tray-toggle")
    wait_until(
        lambda: fake.item_properties(watcher.connection, item)["Status"] == "Active",
        10,
        message="the tray icon to show",
    )

    # A display setting changed before the hide must still be in effect after it.
    reveal_and_click(program, '[data-theme-choice="light"]')
    wait_until(lambda: body_state(program)["theme"] == "light", 10, message="the light theme")

    js(
        program,
        """
        window.__bodyClasses = [];
        new MutationObserver(() => window.__bodyClasses.push(document.body.className))
          .observe(document.body, {attributes: true, attributeFilter: ['class']});
        """,
    )
    display.run("wmctrl", "-i", "-c", hex(window))
    wait_until(lambda: not is_viewable(display, window), 20, message="the window to hide")
    wait_until(
        lambda: any(
            "tray-minimizing" in c.split() for c in js(program, "return window.__bodyClasses;")
        )
        and not js(program, "return document.body.classList.contains('tray-minimizing');"),
        10,
        message="the fade class to come and go",
    )
    seen = [("tray-minimizing" in c.split()) for c in js(program, "return window.__bodyClasses;")]
    first = seen.index(True)
    assert False in seen[first:], f"the fade class was never removed: {seen}"
    assert program.pid is not None and display.window_pid(window) == program.pid

    fake.activate(watcher.connection, item)
    wait_until(lambda: is_viewable(display, window), 20, message="Activate to show the window")
    state = js(
        program,
        """
        const panel = document.getElementById('settings-panel');
        return {
          open: panel.classList.contains('is-open'),
          hidden: panel.getAttribute('aria-hidden'),
          expanded: document.getElementById('settings-button').getAttribute('aria-expanded'),
          scrim: document.getElementById('panel-scrim').classList.contains('is-visible'),
          fading: document.body.classList.contains('tray-minimizing'),
          theme: document.body.dataset.theme,
          light: document.querySelector('[data-theme-choice="light"]').getAttribute('aria-checked'),
          tray: document.getElementById('tray-toggle').checked,
        };
        """,
    )
    assert state == {
        "open": True,
        "hidden": "false",
        "expanded": "true",
        "scrim": True,
        "fading": False,
        "theme": "light",
        "light": "true",
        "tray": True,
    }
    assert json.loads(js(program, "return localStorage.getItem(arguments[0]);", STORAGE_KEY))[
        "theme"
    ] == "light"


def test_open_in_fullscreen_switch_survives_a_restart(program, home, display):
    program.window()
    page_ready(program)
    open_settings(program)
    switch_on(program, home, "open-fullscreen-toggle", "openFullscreen")
    assert preferences(home) == {
        "minimizeToTray": False,
        "startAtLogin": False,
        "openFullscreen": True,
    }
    assert not is_fullscreen(display, program.window()), "the switch alone changes no window"

    program.restart()
    window = program.window()
    wait_until(lambda: is_fullscreen(display, window), 20, message="a fullscreen start")
    page_ready(program)
    wait_until(
        lambda: checked(program, "open-fullscreen-toggle"), 10, message="the switch to show on"
    )
    assert not checked(program, "tray-toggle") and not checked(program, "startup-toggle")
    wait_until(lambda: fullscreen_button(program) == ENTERED, 10, message="the button to show it")


def set_colour(program, input_id, value):
    """The native colour picker is out of reach: set the input's value and fire its input event."""
    js(
        program,
        """
        const input = document.getElementById(arguments[0]);
        input.value = arguments[1];
        input.dispatchEvent(new Event('input', {bubbles: true}));
        """,
        input_id,
        value,
    )


def slider_keys(program, input_id, *keys):
    slider = element(program, f"#{input_id}")
    js(program, "arguments[0].scrollIntoView({block: 'center'}); arguments[0].focus();", slider)
    ActionChains(program.driver).send_keys(*keys).perform()


CONTROLS = """
const $ = (id) => document.getElementById(id);
const active = (attr) => Array.from(document.querySelectorAll(`[${attr}]`))
  .filter((b) => b.classList.contains('active') && b.getAttribute('aria-checked') === 'true')
  .map((b) => b.getAttribute(attr));
return {
  clockSize: [$('clock-size').value, $('clock-size-value').textContent],
  format: active('data-format'),
  meridiem: [$('meridiem-toggle').checked, $('meridiem-toggle').disabled],
  separators: $('separator-toggle').checked,
  seconds: $('seconds-toggle').checked,
  date: $('date-toggle').checked,
  dateFormat: $('date-format-select').value,
  dateSize: [$('date-size').value, $('date-size-value').textContent],
  keepDate: $('keep-date-toggle').checked,
  timezone: $('timezone-select').value,
  theme: active('data-theme-choice'),
  customHidden: $('custom-colors').hidden,
  colours: [$('clock-color').value, $('numbers-color').value, $('background-color').value],
  colourTexts: [$('clock-color-value').textContent, $('numbers-color-value').textContent,
                $('background-color-value').textContent],
  font: active('data-font-choice'),
};
"""

CHANGED_CONTROLS = {
    "clockSize": ["80", "80%"],
    "format": ["24"],
    "meridiem": [False, True],
    "separators": True,
    "seconds": False,
    "date": True,
    "dateFormat": "iso",
    "dateSize": ["13", "13px"],
    "keepDate": True,
    "timezone": "Asia/Singapore",
    "theme": ["custom"],
    "customHidden": False,
    "colours": ["#a1b2c3", "#102030", "#fedcba"],
    "colourTexts": ["#a1b2c3", "#102030", "#fedcba"],
    "font": ["cursive"],
}


def test_every_display_setting_changed_in_the_panel_survives_a_restart(
    program, home, tmp_path
):
    program.window()
    page_ready(program)
    before = js(program, CONTROLS)
    assert before["timezone"] != "Asia/Singapore" and before["font"] == ["default"]
    open_settings(program)

    # Keys move the sliders the way a user does: Home to the left end, then steps of one.
    slider_keys(program, "clock-size", Keys.HOME, Keys.ARROW_RIGHT)  # 75 -> 80
    slider_keys(program, "date-size", Keys.HOME, Keys.ARROW_RIGHT * 3)  # 10 -> 13
    click_switch(program, "meridiem-toggle")  # off while 12-hour time still enables it
    reveal_and_click(program, '[data-format="24"]')
    click_switch(program, "separator-toggle")
    click_switch(program, "seconds-toggle")
    Select(element(program, "#date-format-select")).select_by_value("iso")
    click_switch(program, "keep-date-toggle")
    Select(element(program, "#timezone-select")).select_by_value("Asia/Singapore")
    reveal_and_click(program, '[data-theme-choice="custom"]')
    wait_until(lambda: not js(program, "return document.getElementById('custom-colors').hidden;"),
               10, message="the custom colour block")
    set_colour(program, "clock-color", "#A1B2C3")
    set_colour(program, "numbers-color", "#102030")
    set_colour(program, "background-color", "#FEDCBA")
    reveal_and_click(program, '[data-font-choice="cursive"]')

    assert js(program, CONTROLS) == CHANGED_CONTROLS
    stored = stored_settings(program)
    assert stored["clockSize"] == 80 and stored["dateSize"] == 13
    assert stored["customClockColor"] == "#a1b2c3"

    # WebKit writes local storage lazily: restart once the last record is on disk.
    text = js(program, "return localStorage.getItem(arguments[0]);", STORAGE_KEY)
    wait_until(lambda: stored_under(home.data_dir / "webview", text), 30,
               message="the settings record on disk")
    program.restart()
    program.window()
    page_ready(program)

    assert js(program, CONTROLS) == CHANGED_CONTROLS
    assert stored_settings(program) == stored
    body = body_state(program)
    assert {k: v for k, v in body.items() if k != "classes"} == {
        "theme": "custom",
        "clockFont": "cursive",
        "clockScale": "0.8",
        "dateSize": "13px",
        "clockColor": "#a1b2c3",
        "numbersColor": "#102030",
        "backgroundColor": "#fedcba",
    }
    assert "blink-separators" in body["classes"]
    assert "keep-date-visible" in body["classes"]
    assert "show-meridiem" not in body["classes"]
    label = js(program, "return document.getElementById('timezone-label').textContent;")
    assert "Singapore" in label, label
    date = js(program, "return document.getElementById('date').textContent.trim();")
    assert len(date) == 10 and date[4] == "-" and date[7] == "-", date
    clock = js(program, "return document.getElementById('clock').textContent.replace(/\\s/g, '');")
    assert clock.count(":") == 1, f"hours and minutes only: {clock!r}"

    open_settings(program)
    program.screenshot().save(tmp_path / "settings-panel.png")


def test_the_system_group_uses_the_linux_words_the_bridge_names(program):
    """The page learns the platform from the shell's bridge; Linux gets "System" / "Start at login"."""
    program.window()
    page_ready(program)
    open_settings(program)
    js(program, "document.querySelector('.system-settings').scrollIntoView({block: 'center'});")
    words = js(
        program,
        """
        const group = document.querySelector('.system-settings');
        return {
          platform: window.__tockwellBridge.platform,
          labels: [...group.querySelectorAll('.group-title, .setting-row .setting-label')]
            .map((e) => e.textContent),
          subtitle: document.getElementById('startup-toggle').closest('.setting-row')
            .querySelector('.setting-description').textContent,
        };
        """,
    )
    assert words == {
        "platform": "linux",
        "labels": ["System", "Minimize to system tray", "Start at login", "Open in fullscreen"],
        "subtitle": "Open the clock when you sign in",
    }
    # Kept for a person to look at, beside scripts/run.sh's.
    shots = Path(__file__).resolve().parents[2] / "build" / "screenshots"
    shots.mkdir(parents=True, exist_ok=True)
    program.screenshot().save(shots / "system-settings-linux.png")
