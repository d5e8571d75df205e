"""World times and the hour without its leading zero, drawn by the real web view."""

import json

from conftest import wait_until
from helpers_page import STORAGE_KEY, js, page_ready

ZONES = ["America/Los_Angeles", "America/Sao_Paulo", "Africa/Johannesburg", "Australia/Sydney"]


def load_settings(program, record):
    """Stores a settings record and reloads the page on it (the unload save is held off)."""
    js(
        program,
        "window.removeEventListener('pagehide', window.saveSettings);"
        "localStorage.setItem(arguments[0], arguments[1]); location.reload();",
        STORAGE_KEY,
        json.dumps(record),
    )
    wait_until(
        lambda: js(program, "return document.querySelectorAll('#world-times .world-time').length;")
        == len(record.get("worldZones", [])),
        20,
        message="the page to load the stored world times",
    )


def smallest(program, display, window):
    """Sizes the window to its minimum, 760 x 520, once the first start's maximise has landed."""

    def resized():
        display.run("wmctrl", "-i", "-r", hex(window), "-b", "remove,maximized_vert,maximized_horz")
        display.run("xdotool", "windowsize", str(window), "760", "520")
        return js(program, "return [window.innerWidth, window.innerHeight];") == [760, 520]

    wait_until(resized, 20, interval=0.5, message="the window at its smallest size")


# WebKit gives the boxes of elements inside the zoomed clock row in the row's own,
# unzoomed coordinates: scaled by the zoom they are window coordinates.
LAYOUT = """
const zoom = Number(getComputedStyle(document.querySelector('.digital-clock-row')).zoom);
const box = (element, scale = 1) => {
  const r = element.getBoundingClientRect();
  return [r.left * scale, r.top * scale, r.right * scale, r.bottom * scale];
};
const cards = [...document.querySelectorAll('#clock .digit')].map((card) => [card, box(card, zoom)]);
return {
  window: [window.innerWidth, window.innerHeight],
  topbar: box(document.querySelector('.topbar')),
  eyebrow: box(document.querySelector('.eyebrow')),
  cards: cards.map(([, b]) => b),
  blank: cards.map(([card]) => card.dataset.value === ' '),
  meridiem: box(document.getElementById('meridiem'), zoom),
  date: box(document.getElementById('date')),
  world: [...document.querySelectorAll('#world-times .world-time')].map((entry) => box(entry)),
  hint: box(document.getElementById('hint-button')),
};
"""


def test_four_world_times_fit_the_smallest_window_with_the_largest_sizes(program, display):
    window = program.window()
    page_ready(program)
    smallest(program, display, window)
    load_settings(
        program,
        {"clockSize": 125, "dateSize": 26, "leadingZero": False, "worldZones": ZONES},
    )
    layout = js(program, LAYOUT)
    width, height = layout["window"]
    shown_cards = [c for c, blank in zip(layout["cards"], layout["blank"]) if not blank]
    # A blank hour card takes no room at all.
    for card, blank in zip(layout["cards"], layout["blank"]):
        if blank:
            assert card[2] - card[0] == 0, layout
    clock = [shown_cards[0][0], min(c[1] for c in shown_cards), layout["meridiem"][2],
             max(c[3] for c in shown_cards)]
    parts = [layout["eyebrow"], clock, layout["date"], *layout["world"], layout["hint"]]
    for left, top, right, bottom in parts:
        assert left >= 0 and top >= 0 and right <= width and bottom <= height, layout
    assert len(layout["world"]) == 4
    assert layout["eyebrow"][1] >= layout["topbar"][3], layout
    assert clock[1] >= layout["eyebrow"][3] and layout["date"][1] >= clock[3], layout
    assert min(w[1] for w in layout["world"]) >= layout["date"][3], layout
    assert layout["hint"][1] >= max(w[3] for w in layout["world"]), layout
