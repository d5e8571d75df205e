/*
 * Links the process to a test over a loopback socket: calls, breaches and object counts go out as
 * JSON lines, and the test's messages come back to run on one UI thread. connect() starts the
 * reader thread, which applies config itself and hands other messages to handle() through post().
 * start_ui_thread() binds its calling thread, which must then pump messages for tasks and after()
 * timers to run. InHandler marks the spans that the message hook and the watcher thread check for
 * nested loops and overlong handlers.
 */
#include "runtime.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace standin {

namespace {

constexpr UINT kRunTasks = WM_APP + 1;

struct State {
  std::mutex mu;  // config, tasks, live_by_class
  Config config;
  std::deque<std::function<void()>> tasks;
  std::map<std::string, long> live_by_class;

  std::once_flag connect_once;
  bool connected = false;
  SOCKET socket = INVALID_SOCKET;
  // Held for a whole message, header line and payload together, so that reports from different
  // threads do not interleave on the socket.
  std::mutex write_mu;
  HANDLE log = INVALID_HANDLE_VALUE;

  DWORD ui_thread = 0;
  HWND queue = nullptr;
  UINT_PTR next_timer = 1;
  std::map<UINT_PTR, std::function<void()>> timers;  // UI thread

  // Null while no handler runs. Only the pointer is stored, so the name must outlive the InHandler
  // that set it.
  std::atomic<const char*> handler{nullptr};
  std::atomic<ULONGLONG> handler_started{0};
  // Counts outermost handlers, starting at 1 for the first. The two fields below hold the last
  // number reported, so their initial 0 matches no handler.
  std::atomic<unsigned> handler_seq{0};
  std::atomic<unsigned> loop_reported{0};
  std::atomic<unsigned> wait_reported{0};
  std::atomic<long> live{0};
};

// Never destroyed: DllMain reads it while the process ends.
State& state() {
  static State* s = new State;
  return *s;
}

void write_log(const std::string& line) {
  State& s = state();
  if (s.log == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(s.log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Callers hold write_mu. send() takes an int length and may accept only part of the data, so this
// offers at most 1 MiB at a time and advances by what was taken.
bool send_all(const char* data, std::size_t size) {
  State& s = state();
  while (size > 0) {
    const int n = send(s.socket, data, static_cast<int>(size > 1 << 20 ? 1 << 20 : size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool recv_all(char* data, std::size_t size) {
  State& s = state();
  while (size > 0) {
    const int n = recv(s.socket, data, static_cast<int>(size > 1 << 20 ? 1 << 20 : size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Each message is one JSON line, followed by `size` raw bytes if the line has that key. One recv()
// may end mid-line or hold several messages, so leftover bytes stay in `buffer` for the next
// round.
void read_messages() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    std::size_t newline;
    while ((newline = buffer.find('\n')) == std::string::npos) {
      const int n = recv(state().socket, chunk, sizeof chunk, 0);
      if (n <= 0) {
        std::fprintf(stderr, "webview2 stand-in: the test closed its connection\n");
        return;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    json message = json::parse(buffer.substr(0, newline), nullptr, false);
    buffer.erase(0, newline + 1);
    std::string payload;
    if (message.is_object() && message.contains("size")) {
      const std::size_t size = message["size"].get<std::size_t>();
      // Part of the payload may have arrived with the header. With size 10 and 4 bytes buffered,
      // those 4 are taken here and recv_all() waits for the other 6; with 25 buffered, 10 are
      // taken and 15 stay as the start of the next message.
      const std::size_t have = std::min(size, buffer.size());
      payload = buffer.substr(0, have);
      buffer.erase(0, have);
      payload.resize(size);
      if (have < size && !recv_all(payload.data() + have, size - have)) return;
    }
    if (!message.is_object()) {
      std::fprintf(stderr, "webview2 stand-in: unreadable message from the test\n");
      continue;
    }
    // Applied on the reader thread rather than queued, so it takes effect even while the UI thread
    // is busy and can overtake tasks posted earlier. Keys that are absent keep their current
    // values.
    if (message.value("t", "") == "config") {
      std::lock_guard lock(state().mu);
      Config& c = state().config;
      c.script_delay_ms = message.value("script_delay_ms", c.script_delay_ms);
      c.unresponsive_interval_ms = message.value("unresponsive_interval_ms", c.unresponsive_interval_ms);
      c.handler_budget_ms = message.value("handler_budget_ms", c.handler_budget_ms);
      if (message.contains("fail")) {
        for (auto& [name, failure] : message["fail"].items()) {
          // A failure is either a bare code, which then applies to every call, or an object with
          // `hr` and an optional `times`. The code is read as long long because a failing HRESULT
          // written unsigned, such as 2147500037 (0x80004005), does not fit in 32 signed bits.
          const json& hr = failure.is_object() ? failure["hr"] : failure;
          c.fail[name] = {static_cast<HRESULT>(hr.get<long long>()),
                          failure.is_object() ? failure.value("times", -1) : -1};
        }
      }
      continue;
    }
    post([message = std::move(message), payload = std::move(payload)]() mutable {
      handle(message, std::move(payload));
    });
  }
}

LRESULT CALLBACK queue_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  State& s = state();
  if (msg == kRunTasks) {
    // One message drains the whole queue, so later kRunTasks messages may find it empty. Each task
    // runs after the lock is released, since it may call post(), config() or enter(), which take
    // the same non-recursive mutex.
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(s.mu);
        if (s.tasks.empty()) break;
        task = std::move(s.tasks.front());
        s.tasks.pop_front();
      }
      task();
    }
    return 0;
  }
  if (msg == WM_TIMER) {
    // Windows timers repeat, so killing it first makes after() one-shot even if the task pumps
    // messages. The entry is moved out and erased before the call, which leaves the map free for
    // the task to add timers.
    KillTimer(hwnd, wp);
    auto it = s.timers.find(wp);
    if (it != s.timers.end()) {
      auto task = std::move(it->second);
      s.timers.erase(it);
      task();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Any message taken from the queue while a handler runs is a nested loop.
LRESULT CALLBACK get_message_hook(int code, WPARAM wp, LPARAM lp) {
  State& s = state();
  const char* handler = s.handler.load();
  // exchange() returns the number reported before, which limits this to one breach per outermost
  // handler: in handler 5 the first message gets back an older number and reports, the next gets 5
  // and stays quiet.
  if (code >= 0 && handler != nullptr && s.loop_reported.exchange(s.handler_seq) != s.handler_seq) {
    breach(std::string("a message loop ran inside the ") + handler +
           " handler (a message box, a modal dialog or a nested loop): WebView2 does not support that");
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

// Polls from its own thread because a blocked UI thread could not report itself. The 50 ms step
// means a breach can be noticed that much after the budget runs out.
void watch_handlers() {
  State& s = state();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const char* handler = s.handler.load();
    if (handler == nullptr) continue;
    const unsigned seq = s.handler_seq;
    const ULONGLONG budget = static_cast<ULONGLONG>(config().handler_budget_ms);
    if (GetTickCount64() - s.handler_started > budget && s.wait_reported.exchange(seq) != seq) {
      breach(std::string("the ") + handler + " handler held the UI thread for more than " +
             std::to_string(budget) + " ms");
    }
  }
}

}  // namespace

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  // The length of -1 makes the count include the terminator: "ab" gives 3, hence a string of 2. A
  // result of 0 means the conversion failed and yields an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

LPWSTR co_string(const std::string& text) {
  const std::wstring wide = widen(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
  return out;
}

void report(const json& message, std::string_view payload) {
  State& s = state();
  json m = message;
  // A message that already has `size` keeps the key even when the payload is empty, corrected to
  // 0, so the reader knows that no bytes follow. The log receives only the header line.
  if (!payload.empty() || m.contains("size")) m["size"] = payload.size();
  // dump() escapes newlines inside strings, so the one added here is the only one and can end the
  // message. Invalid UTF-8 is replaced, where the default handler would throw.
  const std::string line = m.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(s.write_mu);
  write_log(line);
  if (s.connected) {
    send_all(line.data(), line.size());
    if (!payload.empty()) send_all(payload.data(), payload.size());
  }
}

void breach(const std::string& text) {
  std::fprintf(stderr, "webview2 stand-in: contract breach: %s\n", text.c_str());
  report({{"t", "breach"}, {"text", text}});
}

HRESULT not_implemented(const char* name) {
  report({{"t", "unimplemented"}, {"name", name}});
  return E_NOTIMPL;
}

HRESULT enter(const char* name, const json& args) {
  if (!on_ui_thread()) {
    breach(std::string(name) + " was called from a thread other than the one that created the environment");
    return RPC_E_WRONG_THREAD;
  }
  report({{"t", "call"}, {"name", name}, {"args", args}});
  std::lock_guard lock(state().mu);
  auto it = state().config.fail.find(name);
  // `times` counts down to 0, after which the method runs normally: 2 fails two calls and lets the
  // third through. A negative value is never decremented and fails each call.
  if (it == state().config.fail.end() || it->second.times == 0) return S_OK;
  if (it->second.times > 0) --it->second.times;
  return it->second.hr;
}

bool connect() {
  State& s = state();
  // Later calls only return the first outcome. The log is opened before the port is looked up, so
  // it works without a test listening.
  std::call_once(s.connect_once, [&s] {
    if (const char* log = std::getenv("TOCKWELL_WEBVIEW2_STANDIN_LOG")) {
      s.log = CreateFileW(widen(log).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    const char* port = std::getenv("TOCKWELL_WEBVIEW2_STANDIN_PORT");
    if (port == nullptr) return;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
    s.socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.socket == INVALID_SOCKET ||
        ::connect(s.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::fprintf(stderr, "webview2 stand-in: no test listens on 127.0.0.1:%s\n", port);
      return;
    }
    const BOOL on = TRUE;
    setsockopt(s.socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Must come before the hello, because report() sends only once this is set.
    s.connected = true;
    report({{"t", "hello"}, {"pid", GetCurrentProcessId()}, {"version", "120.0.0.0"}});
    std::thread(read_messages).detach();
  });
  return s.connected;
}

void start_ui_thread() {
  State& s = state();
  if (s.ui_thread != 0) return;
  s.ui_thread = GetCurrentThreadId();
  WNDCLASSW wc{};
  wc.lpfnWndProc = queue_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TockwellWebView2StandInQueue";
  RegisterClassW(&wc);
  s.queue = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
  SetWindowsHookExW(WH_GETMESSAGE, get_message_hook, nullptr, s.ui_thread);
  std::thread(watch_handlers).detach();
  // Messages that came before the queue existed.
  PostMessageW(s.queue, kRunTasks, 0, 0);
}

bool on_ui_thread() { return GetCurrentThreadId() == state().ui_thread; }

// Callable from any thread. Before the queue window exists the task just waits in the deque, and
// the message posted at the end of start_ui_thread() picks it up.
void post(std::function<void()> task) {
  State& s = state();
  HWND queue;
  {
    std::lock_guard lock(s.mu);
    s.tasks.push_back(std::move(task));
    queue = s.queue;
  }
  if (queue != nullptr) PostMessageW(queue, kRunTasks, 0, 0);
}

// UI thread only: the timer map has no lock. The id serves as both map key and WM_TIMER's wParam,
// which is how queue_proc finds the task.
void after(int ms, std::function<void()> task) {
  State& s = state();
  const UINT_PTR id = s.next_timer++;
  s.timers[id] = std::move(task);
  SetTimer(s.queue, id, static_cast<UINT>(ms < 1 ? 1 : ms), nullptr);
}

Config config() {
  std::lock_guard lock(state().mu);
  return state().config;
}

InHandler::InHandler(const char* name) : previous_(state().handler.load()) {
  State& s = state();
  // A nested handler keeps the outer start time and number, so the budget covers the outermost
  // call as a whole. The destructor puts the outer name back, or null at the end.
  if (previous_ == nullptr) {
    s.handler_started = GetTickCount64();
    ++s.handler_seq;
  }
  s.handler = name;
}

InHandler::~InHandler() { state().handler = previous_; }

void track(const char* cls, int delta) {
  State& s = state();
  s.live += delta;
  std::lock_guard lock(s.mu);
  s.live_by_class[cls] += delta;
}

long live_objects() { return state().live; }

json stats() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  return {{"t", "stats"},
          {"private_bytes", counters.PrivateUsage},
          {"peak_private_bytes", counters.PeakPagefileUsage},
          {"live_objects", live_objects()}};
}

// The balance at exit, written while the process ends: other threads are
// gone, so a lock one of them held is never waited for.
void report_exit() {
  State& s = state();
  json by_class = json::object();
  // If the lock is taken, by_class stays empty, while the total is still right because it is a
  // separate atomic. report() is avoided here since it would block on write_mu.
  if (s.mu.try_lock()) {
    for (const auto& [cls, n] : s.live_by_class) {
      if (n != 0) by_class[cls] = n;
    }
    s.mu.unlock();
  }
  const json message = {{"t", "exit"}, {"live_objects", s.live.load()}, {"by_class", by_class}};
  const std::string line = message.dump() + "\n";
  write_log(line);
  if (s.connected && s.write_mu.try_lock()) {
    send_all(line.data(), line.size());
    s.write_mu.unlock();
  }
}

}  // namespace standin

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) standin::report_exit();
  return TRUE;
}
