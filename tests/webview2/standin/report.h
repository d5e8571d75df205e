// What the stand-in runtime tells its test, and the checks every method
// makes first. See ../README.md for the protocol.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace standin {

using json = nlohmann::json;

// Sends one message to the test (and appends it to the log file, if any).
// Any thread.
void report(const json& message, std::string_view payload = {});

// The program broke the runtime's contract. Any thread.
void breach(const std::string& text);

// A method the stand-in does not implement: reported, E_NOTIMPL.
HRESULT not_implemented(const char* name);

// Every recorded method starts here: on the wrong thread it is a breach and
// RPC_E_WRONG_THREAD; a failure the test asked for is returned instead of
// running the method (S_OK: go on). The call is reported with `args`.
HRESULT enter(const char* name, const json& args = json::object());

std::string narrow(const wchar_t* text);
std::wstring widen(const std::string& text);
// A CoTaskMemAlloc'ed copy, as WebView2 hands strings out.
LPWSTR co_string(const std::string& text);

}  // namespace standin
