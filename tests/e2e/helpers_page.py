"""Helpers for driving the Clock page inside the real program: panels, controls, storage."""

import json
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from conftest import SCREEN, wait_until
from helpers_shell import net_wm_state

STORAGE_KEY = "tockwell-settings"


def element(program, selector):
    return program.driver.find_element(By.CSS_SELECTOR, selector)


def js(program, script, *args):
    return program.driver.execute_script(script, *args)


def page_ready(program):
    """Waits until the page has drawn the clock and the shell has answered its start-up calls."""
    wait_until(
        lambda: js(program, "return document.querySelectorAll('#clock *').length > 0;"),
        20,
        message="the clock to be drawn",
    )
    # The about panel is filled once the shell has answered the page's start-up calls.
    info = program.call("return await window.tockwell.getAppInfo();")
    expected = f"{info['name']} v{info['version']}"
    wait_until(
        lambda: js(program, "return document.getElementById('about-version').textContent;")
        == expected,
        20,
        message="the shell's start-up answers",
    )


def reveal_and_click(program, selector):
    """Moves the pointer onto an element (bringing the faded chrome back), then clicks it."""
    target = element(program, selector)
    js(program, "arguments[0].scrollIntoView({block: 'center'});", target)
    # While the chrome is faded the top bar takes no pointer events and the clock
    # lies over it, so the pointer first moves over the page to wake the chrome.
    body = element(program, "body")
    ActionChains(program.driver).move_to_element_with_offset(body, 3, 3).move_to_element_with_offset(
        body, -3, -3
    ).perform()
    wait_until(
        lambda: not js(program, "return document.body.classList.contains('ui-idle');"),
        10,
        message="the chrome to come back",
    )
    ActionChains(program.driver).move_to_element(target).perform()
    target.click()


def open_settings(program):
    reveal_and_click(program, "#settings-button")
    wait_until(
        lambda: js(program, "return document.getElementById('settings-panel').classList.contains('is-open');"),
        10,
        message="the settings panel to open",
    )
    settle_panel(program)


def settle_panel(program):
    """Waits until the settings panel has finished sliding in (its box stops moving)."""
    last = None
    stable = 0
    deadline = time.monotonic() + 10
    while stable < 3 and time.monotonic() < deadline:
        box = js(
            program,
            "const r = document.getElementById('settings-panel').getBoundingClientRect();"
            "return [r.left, r.top, r.width];",
        )
        stable = stable + 1 if box == last else 0
        last = box
        time.sleep(0.1)


def click_switch(program, input_id):
    """Clicks a switch where a user does: its label, whose invisible box lies over the track."""
    track = element(program, f"label.switch:has(> #{input_id})")
    js(program, "arguments[0].scrollIntoView({block: 'center'});", track)
    track.click()


def checked(program, input_id):
    return js(program, "return document.getElementById(arguments[0]).checked;", input_id)


def body_state(program):
    """What the page wrote onto the body for the style sheet."""
    return js(
        program,
        """
        const body = document.body;
        const style = body.style;
        return {
          theme: body.dataset.theme,
          clockFont: body.dataset.clockFont,
          classes: Array.from(body.classList).sort(),
          clockScale: style.getPropertyValue('--clock-scale').trim(),
          dateSize: style.getPropertyValue('--date-size').trim(),
          clockColor: style.getPropertyValue('--custom-clock-color').trim(),
          numbersColor: style.getPropertyValue('--custom-numbers-color').trim(),
          backgroundColor: style.getPropertyValue('--custom-bg-color').trim(),
        };
        """,
    )


def stored_settings(program):
    text = js(program, "return localStorage.getItem(arguments[0]);", STORAGE_KEY)
    return None if text is None else json.loads(text)


def stored_under(folder, text):
    """Whether any file under `folder` holds `text` (UTF-8 or UTF-16 as WebKit stores it)."""
    needles = (text.encode(), text.encode("utf-16-le"))
    for path in folder.rglob("*"):
        if path.is_file():
            try:
                data = path.read_bytes()
            except OSError:
                continue
            if any(needle in data for needle in needles):
                return True
    return False


def is_fullscreen(display, window):
    return "_NET_WM_STATE_FULLSCREEN" in net_wm_state(display, window) and tuple(
        display.geometry(window)
    ) == (0, 0, *SCREEN)


def fullscreen_button(program):
    return js(
        program,
        """
        const button = document.getElementById('fullscreen-button');
        return [button.classList.contains('is-fullscreen'), button.getAttribute('aria-label'),
                button.getAttribute('title')];
        """,
    )
