"""The three clock fonts in the real program: each draws the digits with a face of its own.

WebKitGTK picks faces through fontconfig, so a stack whose named faces are all
missing falls back to whatever the system has; on a plain Debian desktop that
made "Cursive" look like the default. TOCKWELL_SHOTS_DIR, when set, receives
the three clocks side by side as clock-fonts.png.
"""

import os
import time
from pathlib import Path

from PIL import Image, ImageChops
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from conftest import wait_until
from helpers_page import click_switch, js, open_settings, page_ready, reveal_and_click

CHOICES = ("default", "monospace", "cursive")


def clock_box(program):
    return tuple(
        round(v)
        for v in js(
            program,
            "const r = document.getElementById('clock').getBoundingClientRect();"
            "return [r.left, r.top, r.right, r.bottom];",
        )
    )


def settled_clock_box(program):
    """The clock's box once it has stopped moving (the idle and panel transitions)."""
    last = None
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        box = clock_box(program)
        if box == last:
            return box
        last = box
        time.sleep(0.5)
    raise AssertionError("the clock kept moving")


def close_panel(program):
    ActionChains(program.driver).send_keys(Keys.ESCAPE).perform()
    wait_until(
        lambda: not js(program, "return document.querySelector('.is-open') !== null;"),
        10,
        message="the panel to close",
    )


def shoot(program, choice):
    open_settings(program)
    reveal_and_click(program, f'[data-font-choice="{choice}"]')
    wait_until(
        lambda: js(program, "return document.body.dataset.clockFont || 'default';") == choice,
        10,
        message=f"the {choice} clock font",
    )
    close_panel(program)
    box = settled_clock_box(program)
    return program.screenshot().crop(box)


def clock_value(program):
    return js(program, "return document.getElementById('clock').getAttribute('aria-label');")


def test_each_clock_font_draws_a_face_of_its_own(program):
    page_ready(program)
    # Minutes only, so that the digits stay the same across the three shots.
    open_settings(program)
    click_switch(program, "seconds-toggle")
    close_panel(program)
    for attempt in range(3):
        before = clock_value(program)
        shots = {choice: shoot(program, choice) for choice in CHOICES}
        if clock_value(program) == before:
            break
    else:
        raise AssertionError("the minute changed during every attempt")

    def differing_share(a, b):
        if a.size != b.size:
            return 1.0
        diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v > 40 else 0)
        return sum(diff.histogram()[255:]) / (a.size[0] * a.size[1])

    for i, first in enumerate(CHOICES):
        for second in CHOICES[i + 1 :]:
            share = differing_share(shots[first], shots[second])
            assert share > 0.02, f"{first} and {second} look alike ({share:.1%} of pixels differ)"

    shots_dir = os.environ.get("TOCKWELL_SHOTS_DIR")
    if shots_dir:
        width = sum(s.width for s in shots.values()) + 20 * (len(shots) - 1)
        sheet = Image.new("RGB", (width, max(s.height for s in shots.values())), "white")
        x = 0
        for shot in shots.values():
            sheet.paste(shot, (x, 0))
            x += shot.width + 20
        Path(shots_dir).mkdir(parents=True, exist_ok=True)
        sheet.save(Path(shots_dir) / "clock-fonts.png")


def test_each_clock_font_lands_on_the_linux_face_it_names(program):
    """Text set in the clock font measures as the face the stack names for Linux."""
    page_ready(program)
    widths = js(
        program,
        """
        const measure = (family, text) => {
          const probe = document.createElement('span');
          probe.style.cssText = 'position:absolute;font-size:100px;font-weight:600;white-space:pre';
          probe.style.fontFamily = family;
          probe.textContent = text;
          document.getElementById('clock').append(probe);
          const width = probe.getBoundingClientRect().width;
          probe.remove();
          return width;
        };
        const result = {};
        for (const choice of ['default', 'monospace', 'cursive']) {
          document.body.dataset.clockFont = choice;
          result[choice] = {
            clock: measure('var(--clock-font)', '0123456789 Tockwell'),
            narrow: measure('var(--clock-font)', 'iiii'),
            wide: measure('var(--clock-font)', 'MMMM'),
          };
        }
        for (const face of ['Inter', 'Dancing Script']) {
          result[face] = measure(`"${face}"`, '0123456789 Tockwell');
        }
        result.fallback = measure('"No Such Face Here"', '0123456789 Tockwell');
        return result;
        """,
    )
    assert widths["default"]["clock"] == widths["Inter"] != widths["fallback"], widths
    assert widths["cursive"]["clock"] == widths["Dancing Script"] != widths["fallback"], widths
    mono = widths["monospace"]
    assert mono["narrow"] == mono["wide"], mono  # every glyph one width: a monospace face
    assert widths["default"]["narrow"] != widths["default"]["wide"]
