// A recording stand-in for every platform facility. Each call is appended to
// one shared log in order ("window.show", "tray.set_visible(true)", ...);
// queries are logged with a trailing "?". Any request or query named in
// `failing` fails with "<name> failed".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "identity.h"
#include "platform.h"

namespace tkw::test {

// One log is shared by reference among the fakes, so the order of entries across window, tray,
// dispatcher and the rest can be checked. Both members are open to tests: clearing `calls` limits
// a check to what follows, and a name put in `failing` keeps failing until it is taken out.
struct CallLog {
  std::vector<std::string> calls;
  std::set<std::string> failing;

  void add(std::string call) { calls.push_back(std::move(call)); }
  bool fails(const std::string& name) const { return failing.count(name) != 0; }
  // Logs before it looks at `failing`, so a refused request still shows up in `calls`. `name` is
  // the bare key looked up and `call` the text logged with arguments: with "window.set_size" in
  // `failing`, "window.set_size(900x600)" is logged and the error reads "window.set_size failed".
  Status status(const std::string& name, std::string call) {
    add(std::move(call));
    if (fails(name)) return fail(name + " failed");
    return {};
  }
  // Calls that are not queries, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      // The empty test comes first because back() on an empty string is undefined.
      if (c.empty() || c.back() != '?') out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      // rfind with start position 0 can match only at the front, so this is a prefix test that
      // does not search the rest of the entry.
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
};

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(CallLog& log) : log_(log) {}

  // Tests set these fields directly to arrange a window, which logs nothing; the requests below
  // change them only when they succeed.
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focusable = true;
  bool focused = false;
  bool occluded = false;
  PhysicalSize size{1440, 900};
  PhysicalPosition position{0, 0};
  bool alive = true;  // false: destroyed; Window then refuses every call
  std::optional<std::vector<WorkArea>> work_areas;  // unset: the query fails
  // Connected monitors; set_fullscreen_on puts the window on one (its area
  // becomes the window's), and `on` is the one the window is on.
  std::vector<MonitorInfo> monitor_list;
  std::optional<MonitorInfo> on;

  bool exists() const override { return alive; }
  std::string url = identity::kAppDocumentUrl;  // the web view's document
  std::vector<std::string> posted;               // messages delivered to the page

 protected:
  Status set_focusable_impl(bool f) override {
    return apply("window.set_focusable", f ? "(true)" : "(false)", [&] { focusable = f; });
  }
  Status set_size_impl(PhysicalSize s) override {
    return apply("window.set_size",
                 "(" + std::to_string(s.width) + "x" + std::to_string(s.height) + ")",
                 [&] { size = s; });
  }
  Status set_position_impl(PhysicalPosition p) override {
    return apply("window.set_position", "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")",
                 [&] { position = p; });
  }
  // Changes the flag alone. Leaving fullscreen does not bring back the size and position that
  // set_fullscreen_on_impl overwrote, so code that wants the old geometry must set it again
  // itself.
  Status set_fullscreen_impl(bool f) override {
    return apply("window.set_fullscreen", f ? "(true)" : "(false)", [&] { fullscreen = f; });
  }
  Status set_fullscreen_on_impl(const MonitorInfo& m) override {
    // The window takes over the monitor's rectangle: on a monitor at (1024,0) of 800x600 the
    // position becomes (1024,0) and the size 800x600. A refused call leaves the old monitor and
    // geometry in place.
    return apply("window.set_fullscreen_on", "(" + m.name + ")", [&] {
      fullscreen = true;
      on = m;
      position = m.position;
      size = m.size;
    });
  }
  Status maximize_impl() override {
    return apply("window.maximize", "", [&] { maximized = true; });
  }
  Status minimize_impl() override {
    return apply("window.minimize", "", [&] { minimized = true; });
  }
  Status unminimize_impl() override {
    return apply("window.unminimize", "", [&] { minimized = false; });
  }
  // Showing does not clear `minimized`, so a window can be visible and minimised at once until
  // unminimize is asked for as well.
  Status show_impl() override {
    return apply("window.show", "", [&] { visible = true; });
  }
  Status hide_impl() override {
    return apply("window.hide", "", [&] { visible = false; });
  }
  Status focus_impl() override {
    return apply("window.focus", "", [&] { focused = true; });
  }

  Result<bool> is_visible_impl() override { return query("window.is_visible", visible); }
  Result<bool> is_minimized_impl() override { return query("window.is_minimized", minimized); }
  Result<bool> is_maximized_impl() override { return query("window.is_maximized", maximized); }
  Result<bool> is_fullscreen_impl() override { return query("window.is_fullscreen", fullscreen); }
  Result<bool> is_occluded_impl() override { return query("window.is_occluded", occluded); }
  Result<PhysicalSize> inner_size_impl() override { return query("window.inner_size", size); }
  Result<PhysicalPosition> outer_position_impl() override {
    return query("window.outer_position", position);
  }
  // The unset optional makes this query fail, not an entry in `failing`. An empty vector is a
  // successful answer that lists no monitors.
  Result<std::vector<WorkArea>> monitor_work_areas_impl() override {
    log_.add("window.monitor_work_areas?");
    if (!work_areas) return fail("window.monitor_work_areas failed");
    return *work_areas;
  }

  Result<std::vector<MonitorInfo>> monitors_impl() override {
    return query("window.monitors", monitor_list);
  }
  Result<MonitorInfo> current_monitor_impl() override {
    log_.add("window.current_monitor?");
    // Fails for either of two reasons, a name in `failing` or a window that has not been put on a
    // monitor, with the same text for both.
    if (log_.fails("window.current_monitor") || !on) return fail("window.current_monitor failed");
    return *on;
  }

  Status reload_page_impl() override { return log_.status("window.reload_page", "window.reload_page"); }
  Status end_page_impl() override { return log_.status("window.end_page", "window.end_page"); }

  // Answers without a log entry, so document checks do not turn up among the calls a test
  // compares.
  std::string document_url_impl() override { return url; }
  // Logged as "window.emit(<event>,<payload>)" for event messages.
  Status post_to_page_impl(const std::string& message) override {
    // The message must be valid JSON, since parse throws otherwise.
    // {"event":"window:screen-saver","payload":true} is logged as
    // "window.emit(window:screen-saver,true)". An event message needs its payload too, because []
    // on a const document must not be used for a missing key.
    const auto doc = nlohmann::json::parse(message);
    std::string call = "window.post(" + message + ")";
    if (doc.contains("event")) {
      call = "window.emit(" + doc["event"].get<std::string>() + "," + doc["payload"].dump() + ")";
    }
    // Both kinds of message fail under the one name "window.emit", also when the entry logged is a
    // "window.post".
    Status s = log_.status("window.emit", call);
    if (s) posted.push_back(message);
    return s;
  }

 private:
  // Runs `change` only after the request was let through, so a refused request is logged but
  // leaves the window's state as it was.
  template <class F>
  Status apply(const std::string& name, const std::string& args, F change) {
    Status s = log_.status(name, name + args);
    if (s) change();
    return s;
  }
  template <class T>
  Result<T> query(const std::string& name, T value) {
    // The trailing "?" is what lets CallLog::requests leave queries out. `value` was copied when
    // the query was made, and a failing query is logged too.
    log_.add(name + "?");
    if (log_.fails(name)) return fail(name + " failed");
    return value;
  }
  CallLog& log_;
};

// The tray counts as existing once create has succeeded, because exists() only asks whether a
// config was kept.
class FakeTray final : public Tray {
 public:
  explicit FakeTray(CallLog& log) : log_(log) {}
  std::optional<TrayConfig> config;
  bool visible = false;
  bool host = true;

  Status create(TrayConfig c) override {
    Status s = log_.status("tray.create", "tray.create(" + c.id + ")");
    // The config is moved only now, after its id went into the log text and the request was let
    // through.
    if (s) config = std::move(c);
    return s;
  }
  bool exists() const override { return config.has_value(); }
  Status set_visible(bool v) override {
    Status s =
        log_.status("tray.set_visible", v ? "tray.set_visible(true)" : "tray.set_visible(false)");
    if (s) visible = v;
    return s;
  }
  bool host_available() const override { return host; }

  // Valid only after a successful create: click and choose dereference `config` without a check.
  void click() { config->on_primary_click(); }
  void choose(const std::string& id) { config->on_menu_item(id); }

 private:
  CallLog& log_;
};

// Opening only records the dialog and returns; the answer comes when the test calls close. That
// leaves room to run other steps, or open more dialogs, while one is still waiting.
class FakeFileDialog final : public FileDialog {
 public:
  using Answer = Result<std::optional<std::filesystem::path>>;
  explicit FakeFileDialog(CallLog& log) : log_(log) {}
  struct Open {
    std::string title;
    std::vector<FileFilter> filters;
    std::function<void(Answer)> done;
  };
  std::vector<Open> open;  // dialogs not yet closed

  void open_file(const std::string& title, const std::vector<FileFilter>& filters,
                 std::function<void(Answer)> done) override {
    log_.add("dialog.open_file(" + title + ")");
    open.push_back({title, filters, std::move(done)});
  }
  // Closes the oldest open dialog with `answer`.
  void close(Answer answer) {
    // Needs at least one open dialog. The entry is moved out and erased before its callback runs,
    // because the callback may open another dialog, and growing the vector would invalidate a
    // reference into it.
    auto d = std::move(open.front());
    open.erase(open.begin());
    d.done(std::move(answer));
  }

 private:
  CallLog& log_;
};

// Keeps no on or off state; what was asked for can be read from the log alone.
class FakeAutostart final : public AutostartRegistrar {
 public:
  explicit FakeAutostart(CallLog& log) : log_(log) {}
  Status enable() override { return log_.status("autostart.enable", "autostart.enable"); }
  Status disable() override { return log_.status("autostart.disable", "autostart.disable"); }

 private:
  CallLog& log_;
};

class FakeUrlOpener final : public UrlOpener {
 public:
  explicit FakeUrlOpener(CallLog& log) : log_(log) {}
  Status open(const std::string& url) override {
    return log_.status("url.open", "url.open(" + url + ")");
  }

 private:
  CallLog& log_;
};

class FakeKnownFolders final : public KnownFolders {
 public:
  explicit FakeKnownFolders(CallLog& log) : log_(log) {}
  // Starts as an error, so a test that needs the folder must set it first. A failure is also
  // arranged here, as `failing` is not consulted.
  Result<std::filesystem::path> folder = fail("unset");
  Result<std::filesystem::path> roaming_app_data() override {
    log_.add("folders.roaming_app_data?");
    return folder;
  }

 private:
  CallLog& log_;
};

class FakeScreenInhibitor final : public ScreenInhibitor {
 public:
  explicit FakeScreenInhibitor(CallLog& log) : log_(log) {}
  bool held = false;

  Status inhibit(const std::string& reason) override {
    Status s = log_.status("screen.inhibit", "screen.inhibit(" + reason + ")");
    if (s) held = true;
    return s;
  }
  // Has no way to fail and is logged even when nothing was held, so a surplus release can be seen
  // in the log.
  void release() override {
    log_.add("screen.release");
    held = false;
  }

 private:
  CallLog& log_;
};

// Idle time as the test says: idle() and active() run the watch's
// callbacks; `reason` non-empty makes it a desktop without idle time.
class FakeIdleWatch final : public IdleWatch {
 public:
  explicit FakeIdleWatch(CallLog& log) : log_(log) {}
  std::string reason;
  std::optional<std::chrono::milliseconds> after;  // set while watching

  std::string unavailable_reason() const override { return reason; }
  Status start(std::chrono::milliseconds ms, std::function<void()> on_idle,
               std::function<void()> on_active) override {
    Status s = log_.status("idle.start", "idle.start(" + std::to_string(ms.count()) + ")");
    // The reason replaces the status after the call was logged: on a desktop without idle time the
    // attempt is in the log, but `after` and the callbacks stay as they were.
    if (!reason.empty()) s = fail(reason);
    if (!s) return s;
    after = ms;
    on_idle_ = std::move(on_idle);
    on_active_ = std::move(on_active);
    return s;
  }
  void stop() override {
    log_.add("idle.stop");
    after.reset();
    on_idle_ = nullptr;
    on_active_ = nullptr;
  }
  void idle() {
    // Calls a copy, since the callback may call stop(), which clears on_idle_ while it would still
    // be running. With no watch started this does nothing.
    if (auto f = on_idle_) f();
  }
  void active() {
    if (auto f = on_active_) f();
  }
  // Someone waits for the first input after idle time.
  bool watches_end() const { return static_cast<bool>(on_active_); }

 private:
  CallLog& log_;
  std::function<void()> on_idle_;
  std::function<void()> on_active_;
};

// Covers and the input hold as calls; input() is the user's first input.
class FakeSaverSurface final : public SaverSurface {
 public:
  explicit FakeSaverSurface(CallLog& log) : log_(log) {}
  std::vector<MonitorInfo> covered;
  bool holding = false;

  Status cover(const std::vector<MonitorInfo>& monitors) override {
    std::string names;
    // The right side is built before it is appended, so the first name gets no comma: DUMMY0 and
    // DUMMY1 are logged as "saver.cover(DUMMY0,DUMMY1)".
    for (const MonitorInfo& m : monitors) names += (names.empty() ? "" : ",") + m.name;
    Status s = log_.status("saver.cover", "saver.cover(" + names + ")");
    if (s) covered = monitors;
    return s;
  }
  void uncover() override {
    log_.add("saver.uncover");
    covered.clear();
  }
  Status hold_input(std::function<void()> on_input) override {
    Status s = log_.status("saver.hold_input", "saver.hold_input");
    // A refused hold keeps no callback from this call, so input() cannot reach a caller that was
    // told the hold failed.
    if (s) {
      holding = true;
      on_input_ = std::move(on_input);
    }
    return s;
  }
  void release_input() override {
    log_.add("saver.release_input");
    holding = false;
    on_input_ = nullptr;
  }
  void input() {
    // A copy again, because the callback may end in release_input(), which clears on_input_ during
    // the call.
    if (auto f = on_input_) f();
  }

 private:
  CallLog& log_;
  std::function<void()> on_input_;
};

// A manual clock: posted work runs only when the test advances time.
class FakeDispatcher final : public Dispatcher {
 public:
  explicit FakeDispatcher(CallLog& log) : log_(log) {}
  std::chrono::milliseconds now{0};
  std::optional<int> exit_code;

  void post(std::function<void()> fn) override {
    post_after(std::chrono::milliseconds(0), std::move(fn));
  }
  // From any thread, as the real one (a worker hands its result back here).
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // Due time and sequence number are taken under one lock, so posts from several threads get
    // distinct keys. Work due at the same moment runs in the order it was posted: at now = 100,
    // delays of 50, 0 and 0 give the keys (150,0), (100,1) and (100,2), and the second post runs
    // first.
    std::lock_guard<std::mutex> hold(mutex_);
    log_.add("dispatch.post_after(" + std::to_string(delay.count()) + ")");
    queue_.emplace(std::make_pair(now + delay, next_++), std::move(fn));
  }
  void request_exit(int code) override {
    // Only records the code. Work already queued stays there and still runs when the clock is
    // advanced.
    log_.add("dispatch.request_exit(" + std::to_string(code) + ")");
    exit_code = code;
  }
  // Runs everything due up to now + `by`, in due order, moving the clock.
  void advance(std::chrono::milliseconds by) {
    // The end is fixed before anything runs, and work posted on the way is included if it falls
    // due by then. With advance(1000), a task at 300 that posts itself again after 500 runs at 300
    // and 800, and its next turn at 1300 stays queued. A task that keeps posting itself with no
    // delay would keep the loop from ending.
    const auto until = now + by;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (queue_.empty() || queue_.begin()->first.first > until) break;
        auto it = queue_.begin();
        // The clock stands at the task's own due time while it runs, so delays it asks for count
        // from there and not from the end of the advance.
        now = it->first.first;
        fn = std::move(it->second);
        queue_.erase(it);
      }
      // Runs outside the lock: the task may post more work, and locking the same std::mutex twice
      // on one thread is not allowed.
      fn();
    }
    // Covers the rest of the span after the last task, or all of it when nothing was due.
    now = until;
  }
  // Runs posted work until `done` holds; false after `limit` of real time.
  template <class Done>
  bool settle(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The limit is measured on the real clock because worker threads finish in real time, while
    // the fake clock stands still here.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      // Runs only what is due at the current fake time; work posted with a delay stays queued. The
      // short sleep that follows lets workers get on.
      advance(std::chrono::milliseconds(0));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Counts delayed work that is not yet due as well.
  std::size_t pending() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return queue_.size();
  }

 private:
  CallLog& log_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::chrono::milliseconds, int>, std::function<void()>> queue_;
  int next_ = 0;
};

struct FakePlatform {
  // Must stay the first member: the fakes below are constructed with a reference to it, and it is
  // destroyed after them.
  CallLog log;
  FakeWindow window{log};
  FakeTray tray{log};
  FakeFileDialog dialog{log};
  FakeAutostart autostart{log};
  FakeUrlOpener opener{log};
  FakeKnownFolders folders{log};
  FakeDispatcher dispatcher{log};
  FakeScreenInhibitor screen{log};
  FakeIdleWatch idle{log};
  FakeSaverSurface saver{log};
  std::chrono::milliseconds minute{60000};
  bool has_window = true;

  Platform platform() {
    // The Platform holds pointers into this object, so the FakePlatform has to outlive whatever
    // uses it. A null window stands for an application without one.
    Platform p{
        has_window ? &window : nullptr, &tray, &dialog, &autostart, &opener, &folders, &dispatcher};
    p.screen = &screen;
    p.idle = &idle;
    p.saver = &saver;
    // Read at this moment, so a test that wants a shorter minute sets it before platform() is
    // called.
    p.idle_minute = minute;
    return p;
  }
};

// A command call as the page's bridge script makes it: `args_json` is
// spliced in as sent (empty: no "args" member).
inline std::string request_message(const std::string& name, const std::string& args_json = "{}") {
  // The name is quoted and escaped by the JSON library, but the arguments go in raw so that tests
  // can send malformed ones. "get_displays" with the default arguments becomes
  // {"id":7,"cmd":"get_displays","args":{}}. decode_answer expects the same id 7.
  std::string message = R"({"id":7,"cmd":)" + nlohmann::json(name).dump();
  if (!args_json.empty()) message += ",\"args\":" + args_json;
  return message + "}";
}

// The command's value or rejection text from what the core replied; a
// refusal (no id to answer to) comes back as its text too.
inline Result<std::string> decode_answer(const Result<std::string>& reply) {
  if (!reply.ok()) return fail(reply.error());
  // ordered_json keeps the members in the order they were sent, so the dumped value can be
  // compared as text.
  const auto answer = nlohmann::ordered_json::parse(reply.value());
  if (answer.at("id") != 7) return fail("<answer for another id>");
  // dump() gives JSON text: a string value keeps its quotes, and a command without a result gives
  // "null".
  if (answer.at("ok") == true) return answer.at("value").dump();
  return fail(answer.at("error").get<std::string>());
}

// A synchronous call from the application's document.
inline Result<std::string> call_command(PageMessageHandler& handler, const std::string& name,
                                        const std::string& args_json = "{}",
                                        const std::string& url = identity::kAppDocumentUrl) {
  std::optional<Result<std::string>> got;
  // The callback refers to the local `got`, so this suits only commands that reply before
  // on_page_message returns. With no reply by then, the caller gets an error instead of a wait.
  handler.on_page_message(url, request_message(name, args_json),
                          [&](Result<std::string> r) { got.emplace(std::move(r)); });
  if (!got) return fail("<no reply yet>");
  return decode_answer(*got);
}

}  // namespace tkw::test
