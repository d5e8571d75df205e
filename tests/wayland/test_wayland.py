"""The real program under a real Wayland compositor (headless sway), checked from
outside: what sway's tree says, what grim sees, what the files hold."""

import json

from conftest import BAR_HEIGHT, OUTPUT, wait_until


def window_pixels(image, rect):
    box = (rect["x"], rect["y"], rect["x"] + rect["width"], rect["y"] + rect["height"])
    return image.crop(box)


def glyph_pixels(image):
    """Pixels bright enough to be the digits' ink on the dark theme's cards."""
    return sum(1 for r, g, b in image.getdata() if min(r, g, b) > 200)


def test_the_clock_draws_and_f_enters_and_leaves_fullscreen(session, launch):
    program = launch()
    view = program.view()
    assert view["fullscreen_mode"] == 0

    def drawn():
        image = session.screenshot("clock")
        part = window_pixels(image, program.view()["rect"])
        return glyph_pixels(part) > 3000 and part
    part = wait_until(drawn, 60, interval=1, message="the clock to be drawn")
    # The digits sit in the middle band of the window, not along its edges.
    width, height = part.size
    middle = part.crop((0, height // 4, width, height * 3 // 4))
    assert glyph_pixels(middle) > 0.9 * glyph_pixels(part)

    session.keys("f")
    full = wait_until(lambda: (lambda v: v if v["fullscreen_mode"] == 1 else None)(program.view()),
                      20, message="fullscreen")
    assert (full["rect"]["width"], full["rect"]["height"]) == OUTPUT
    session.keys("f")
    wait_until(lambda: program.view()["fullscreen_mode"] == 0, 20, message="fullscreen to end")


def test_hide_to_tray_and_back_through_the_status_notifier_item(session, launch):
    program = launch({"minimizeToTray": True})
    program.view()
    name = program.item_name()
    # waybar's watcher lists the item: the host knows it.
    wait_until(lambda: name in session.registered_items(), 30, message="the item at the watcher")

    def bar_icon_pixels():
        image = session.screenshot("waybar")
        bar = image.crop((OUTPUT[0] - 120, 0, OUTPUT[0], BAR_HEIGHT))
        background = bar.getpixel((0, BAR_HEIGHT // 2))
        return sum(1 for p in bar.getdata() if max(abs(a - b) for a, b in zip(p, background)) > 30)
    wait_until(lambda: bar_icon_pixels() >= 50, 30, interval=1, message="the icon in waybar")

    def activate():
        session.run("gdbus", "call", "--session", "--dest", name, "--object-path",
                    "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate",
                    "0", "0")

    activate()
    wait_until(lambda: not [v for v in session.views() if v.get("pid") == program.process.pid],
               20, message="the window to hide")
    assert program.process.poll() is None
    activate()
    program.view(timeout=20)


def test_the_window_state_saved_at_exit_has_no_position(session, launch):
    program = launch()
    program.view()
    session.run("swaymsg", f"[pid={program.process.pid}] kill")
    assert program.process.wait(timeout=30) == 0
    state = json.loads((program.data_dir / "window-state.json").read_text())
    assert state["x"] is None and state["y"] is None
    assert state["isMaximized"] is False
    assert state["width"] >= 760 and state["height"] >= 520
