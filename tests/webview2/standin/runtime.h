// The stand-in's process-wide state: the connection to the test, the UI
// thread's task queue and timers, the contract checks on handlers, and the
// count of live objects. See ../README.md.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "report.h"

namespace standin {

// A method made to fail: `times` more calls (-1: every call).
struct Failure {
  HRESULT hr = E_FAIL;
  int times = -1;
};

struct Config {
  int script_delay_ms = 300;
  int unresponsive_interval_ms = 3000;
  int handler_budget_ms = 1000;
  std::map<std::string, Failure> fail;  // by method name
};

// Connects once per process; false when no test is listening (no runtime).
bool connect();

// The thread that created the first environment: every event and completion
// runs there, from its message loop. Set up on that thread.
void start_ui_thread();
bool on_ui_thread();

// Runs `task` later on the UI thread, from its message loop. Any thread.
void post(std::function<void()> task);
// Runs `task` on the UI thread after `ms` milliseconds. UI thread.
void after(int ms, std::function<void()> task);

Config config();

// Marks the time a program's handler runs: a nested message loop or a wait
// longer than the budget inside it is reported. UI thread.
class InHandler {
 public:
  explicit InHandler(const char* name);
  ~InHandler();
  InHandler(const InHandler&) = delete;
  InHandler& operator=(const InHandler&) = delete;

 private:
  const char* previous_;
};

// Live stand-in objects, by class, for the balance at exit.
void track(const char* cls, int delta);
long live_objects();

// The process's memory and the live objects, as a `stats` message.
json stats();

// One message from the test, on the UI thread (objects.cpp).
void handle(const json& message, std::string payload);

}  // namespace standin
