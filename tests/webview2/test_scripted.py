"""The real tockwell.exe against the scripted stand-in runtime: the test plays
the browser and reads what the program does with its web view."""

import json
import time

import pytest

from conftest import APP_DOCUMENT, local_file_url, wait_until

E_OUTOFMEMORY = 0x8007000E - (1 << 32)
E_FAIL = 0x80004005 - (1 << 32)
DIALOG_TITLE = "Choose a background image"


def calls(rt, name, after=0):
    return [m for m in rt.messages(t="call", name=name) if m["_seq"] >= after]


def test_first_document_has_the_bridge_and_the_keyboard(scripted):
    app, page = scripted()
    response = page.start()
    assert response["status"] == 200
    script = page.rt.wait_for(t="script", timeout=10)
    load = rt_first(page.rt, "load")
    assert "__tockwellBridge" in script["source"]
    # The page is loaded only once the bridge is in place for it.
    assert script["_seq"] < load["_seq"], "the first document started without the bridge"
    # The window had the focus before the view existed: the view gets it.
    wait_until(lambda: any(m["args"].get("focused") for m in page.rt.messages(t="call", name="focus")),
               timeout=10, what="the web view taking the keyboard focus")
    answer, doc = page.call("get_app_info")
    assert answer["ok"] is True and answer["value"]["name"] == "Tockwell"
    assert doc == page.doc


def rt_first(rt, t):
    found = rt.messages(t=t)
    return found[0] if found else None


def test_an_unresponsive_renderer_is_waited_for(scripted):
    app, page = scripted(config={"unresponsive_interval_ms": 400})
    page.start()
    page.rt.send({"t": "failed", "env": page.env, "kind": "unresponsive"})
    time.sleep(4)  # about ten reports of the same hang
    assert app.proc.poll() is None, "the program gave up on a renderer that may recover"
    page.rt.send({"t": "responsive", "env": page.env})
    answer, _ = page.call("get_app_info")
    assert answer["ok"] is True


def test_an_ended_renderer_is_reloaded_every_time(scripted):
    app, page = scripted()
    page.start()
    for _ in range(3):
        mark = page.rt.mark()
        page.rt.send({"t": "failed", "env": page.env, "kind": "render_exited"})
        load = page.rt.wait_for(lambda m: m.get("t") in ("load", "reload"), after=mark, timeout=15)
        page.load({"uri": load.get("uri", APP_DOCUMENT), "nav": load["nav"]})
    assert app.proc.poll() is None
    answer, doc = page.call("get_app_info")
    assert answer["ok"] is True and doc == page.doc


def test_an_answer_never_reaches_the_document_that_replaced_the_asker(scripted):
    app, page = scripted()
    page.start()
    asker = page.doc
    # The picture chooser answers only when its dialog closes.
    page.send({"id": 1, "cmd": "choose_background_image", "args": {}})
    wait_until(lambda: page.desktop("find_dialog", title=DIALOG_TITLE)["found"], timeout=20,
               what="the file dialog")
    mark = page.rt.mark()
    page.rt.send({"t": "failed", "env": page.env, "kind": "render_exited"})
    load = page.rt.wait_for(lambda m: m.get("t") in ("load", "reload"), after=mark, timeout=15)
    page.load({"uri": load.get("uri", APP_DOCUMENT), "nav": load["nav"]})
    assert page.doc != asker
    closed = page.desktop("close_dialog", title=DIALOG_TITLE)
    assert closed["found"]
    time.sleep(3)
    late = [m for m in page.rt.messages(t="post") if m["_seq"] >= mark and "text" in m
            and json.loads(m["text"]).get("id") == 1]
    assert late == [], f"an answer for the replaced document reached the new one: {late}"


def test_moving_the_window_is_told_to_the_view(scripted):
    app, page = scripted()
    page.start()
    mark = page.rt.mark()
    page.desktop("move", dx=40, dy=30)
    wait_until(lambda: calls(page.rt, "ICoreWebView2Controller::NotifyParentWindowPositionChanged", mark),
               timeout=5, what="NotifyParentWindowPositionChanged after a move")


def test_a_browser_that_keeps_dying_is_told_outside_the_handlers(scripted):
    app, page = scripted()
    page.start()
    page.rt.send({"t": "failed", "env": page.env, "kind": "browser_exited"})
    second = page.rt.wait_for(t="env", env=page.env + 1, timeout=15)["env"]
    page.env = second
    page.rt.send({"t": "failed", "env": second, "kind": "browser_exited"})
    wait_until(lambda: page.desktop("close_dialog", title="Tockwell")["found"], timeout=15,
               what="the message box")
    assert app.wait_exit(20) == 1


def test_open_external_runs_outside_the_message_handler(scripted):
    app, page = scripted()
    page.start()
    info, _ = page.call("get_app_info")
    answer, _ = page.call("open_external", {"url": info["value"]["homepage"]})
    assert "ok" in answer  # answered either way; the breach check is the fixture's


def test_an_answer_that_cannot_be_built_still_answers(scripted):
    app, page = scripted(config={"fail": {
        "ICoreWebView2Environment::CreateWebResourceResponse": {"hr": E_OUTOFMEMORY, "times": 1}}})
    response = page.start()
    assert not response.get("pass"), "the request went on to the network"
    assert response["status"] == 500
    assert page.fetch(APP_DOCUMENT)["status"] == 200


def test_a_large_picture_is_not_copied_whole(scripted, data_folder):
    app, page = scripted()
    page.start()
    size = 60 * 1024 * 1024
    picture = data_folder / "custom-background.png"
    with open(picture, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * (size // 256 - 1))
    path = "C:\\users\\" + data_folder.parent.parent.parent.name + \
        "\\AppData\\Roaming\\dev.quarn.tockwell\\custom-background.png"
    mark = page.rt.mark()
    page.rt.send({"t": "stats"})
    before = page.rt.wait_for(t="stats", after=mark)["peak_private_bytes"]
    response = page.fetch(local_file_url(path), context="Image", timeout=60)
    assert response["status"] == 200 and len(response["payload"]) == picture.stat().st_size
    grown = response["peak_private_bytes_at_answer"] - before
    assert grown < 16 * 1024 * 1024, f"answering a 60 MiB picture took {grown >> 20} MiB at once"


@pytest.mark.parametrize("method", [
    "ICoreWebView2::Navigate",
    "ICoreWebView2::AddWebResourceRequestedFilter",
    "ICoreWebView2::add_WebMessageReceived",
    "ICoreWebView2::AddScriptToExecuteOnDocumentCreated",
])
def test_a_view_that_cannot_be_set_up_is_told(scripted, method):
    app, page = scripted(config={"fail": {method: E_FAIL}})
    page.env = page.rt.wait_for(t="env", timeout=30)["env"]
    wait_until(lambda: page.desktop("close_dialog", title="Tockwell")["found"], timeout=20,
               what="a message box saying the window cannot be shown")
    assert app.wait_exit(20) == 1


def test_navigation_away_and_new_windows_are_refused(scripted):
    app, page = scripted()
    page.start()
    cases = [(APP_DOCUMENT, False), ("http://tockwell.localhost/index.html#about", False),
             ("https://example.com/", True), ("http://asset.localhost/x.png", True),
             ("file:///C:/windows/win.ini", True)]
    for nav, (uri, refused) in enumerate(cases, start=1):
        page.rt.send({"t": "navigate", "env": page.env, "nav": nav, "uri": uri, "user": True})
        answer = page.rt.wait_for(t="navigation", nav=nav)
        assert answer["cancel"] is refused, uri
    page.rt.send({"t": "newwindow", "env": page.env, "id": 7, "uri": "https://example.com/"})
    answer = page.rt.wait_for(t="newwindow", id=7)
    assert answer["handled"] is True and answer["window"] is False


def test_hidden_views_are_suspended_and_shown_ones_resumed(scripted):
    app, page = scripted()
    page.start()
    mark = page.rt.mark()
    page.desktop("minimize")
    page.rt.wait_for(t="lifecycle", state="frozen", after=mark, timeout=10)
    assert calls(page.rt, "ICoreWebView2Controller::put_IsVisible", mark)[-1]["args"]["visible"] is False
    level = calls(page.rt, "ICoreWebView2_19::put_MemoryUsageTargetLevel", mark)
    assert level and level[-1]["args"]["level"] == 1
    mark = page.rt.mark()
    page.desktop("restore")
    page.rt.wait_for(t="lifecycle", state="active", after=mark, timeout=10)
    assert calls(page.rt, "ICoreWebView2Controller::put_IsVisible", mark)[-1]["args"]["visible"] is True
    assert calls(page.rt, "ICoreWebView2_19::put_MemoryUsageTargetLevel", mark)[-1]["args"]["level"] == 0


def test_a_covered_window_tells_the_page(scripted):
    app, page = scripted()
    page.start()

    def heard(occluded, after):
        return [m for m in page.rt.messages(t="post") if m["_seq"] >= after and "text" in m and
                json.loads(m["text"]) == {"event": "window:occlusion-change", "payload": occluded}]

    mark = page.rt.mark()
    page.desktop("cover")
    wait_until(lambda: heard(True, mark), timeout=10, what="the page told it is covered")
    mark = page.rt.mark()
    page.desktop("uncover")
    wait_until(lambda: heard(False, mark), timeout=10, what="the page told it is uncovered")


def test_a_second_start_brings_the_first_window_forward(scripted):
    app, page = scripted()
    page.start()
    assert page.desktop("minimize")["iconic"]
    # From start at login, a second start shows nothing.
    quiet, _ = scripted(args=["--from-autostart"])
    assert quiet.wait_exit(20) == 0
    time.sleep(1)
    assert page.desktop("info")["iconic"]
    second, _ = scripted()
    assert second.wait_exit(20) == 0
    wait_until(lambda: not page.desktop("info")["iconic"], timeout=10,
               what="the first window restored")
    assert page.desktop("info")["visible"]
    assert app.proc.poll() is None


def test_every_object_is_released_at_exit(scripted):
    app, page = scripted()
    page.start()
    page.call("get_preferences")
    page.desktop("close")
    assert app.wait_exit(20) == 0
    report = wait_until(app.exit_report, timeout=5, what="the stand-in's exit report")
    assert report["live_objects"] == 0, report
