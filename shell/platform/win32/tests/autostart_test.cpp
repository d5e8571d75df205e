// The Run-key registrar: what it leaves in the registry, read back whole
// (type, length and every byte), and the program's own registration.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "autostart.h"
#include "text_win32.h"

namespace {

using tkw::win32::kRunKey;
using tkw::win32::kStartupApprovedKey;
using tkw::win32::RunKeyRegistrar;
using Bytes = std::vector<BYTE>;

// A name of its own, so most tests never touch the program's registration.
constexpr char kName[] = "TockwellRegistrarTest";
const std::string kRunPath = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kApprovedPath =
    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Explorer's mark for an enabled entry: 2, then eleven zero bytes.
const Bytes kEnabled{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct Value {
  DWORD type = REG_NONE;
  Bytes data;
};

// A value under HKEY_CURRENT_USER\`key`, exactly as stored; nothing when
// there is none.
std::optional<Value> read_value(const wchar_t* key, const std::wstring& name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  Value value;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(handle, name.c_str(), nullptr, &value.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    value.data.resize(size);
    status = RegQueryValueExW(handle, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    value.data.resize(size);
  }
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

void write_value(const wchar_t* key, const std::wstring& name, const Value& value) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(handle, name.c_str(), 0, value.type, value.data.data(),
                 static_cast<DWORD>(value.data.size()));
  RegCloseKey(handle);
}

void delete_value(const wchar_t* key, const std::wstring& name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) return;
  RegDeleteValueW(handle, name.c_str());
  RegCloseKey(handle);
}

// The names of the values in `key`, spelled as stored (value names are
// matched without regard to case, so a lookup alone cannot tell "tockwell"
// from "Tockwell").
std::vector<std::wstring> value_names(const wchar_t* key) {
  std::vector<std::wstring> names;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD length = 16384;
    if (RegEnumValueW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, length);
  }
  RegCloseKey(handle);
  return names;
}

// REG_SZ data as stored: the UTF-16 text and its terminating null.
Bytes string_data(const std::wstring& text) {
  const auto* begin = reinterpret_cast<const BYTE*>(text.c_str());
  return Bytes(begin, begin + (text.size() + 1) * sizeof(wchar_t));
}

// Stored REG_SZ data as UTF-16 code units, the terminator included, so a
// difference reads as text; an odd byte left over shows as U+FFFD.
std::wstring as_text(const Bytes& data) {
  std::wstring text(data.size() / 2, L'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  if (data.size() % 2 != 0) text += L'\xfffd';
  return text;
}

std::wstring this_executable() {
  std::wstring buffer(32768, L'\0');
  buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  return buffer;
}

// Puts both values named `name` back as they were before the test, so a run
// leaves the prefix's registry as it found it.
class SavedValues {
 public:
  explicit SavedValues(std::wstring name)
      : name_(std::move(name)),
        run_(read_value(kRunKey, name_)),
        approved_(read_value(kStartupApprovedKey, name_)) {}
  ~SavedValues() {
    restore(kRunKey, run_);
    restore(kStartupApprovedKey, approved_);
  }
  void clear() {
    delete_value(kRunKey, name_);
    delete_value(kStartupApprovedKey, name_);
  }

 private:
  void restore(const wchar_t* key, const std::optional<Value>& value) {
    if (value) {
      write_value(key, name_, *value);
    } else {
      delete_value(key, name_);
    }
  }
  std::wstring name_;
  std::optional<Value> run_;
  std::optional<Value> approved_;
};

// `reg query KEY /v NAME`: its exit status and what it printed.
struct Query {
  int status = -1;
  std::string output;
};

Query reg_query(const std::string& key, const std::string& name) {
  const std::string command = "reg query \"" + key + "\" /v " + name + " 2>&1";
  Query q;
  FILE* pipe = _popen(command.c_str(), "r");
  if (pipe == nullptr) return q;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) q.output += buffer;
  q.status = _pclose(pipe);
  return q;
}

// The data column of reg.exe's line for a REG_SZ value, whole.
std::string reg_sz_data(const std::string& output) {
  const std::size_t type = output.find("REG_SZ");
  if (type == std::string::npos) return {};
  const std::size_t begin = output.find_first_not_of(' ', type + 6);
  if (begin == std::string::npos) return {};
  const std::size_t end = output.find_first_of("\r\n", begin);
  return output.substr(begin, end - begin);
}

class Registrar : public testing::Test {
 protected:
  void SetUp() override { saved_.clear(); }
  SavedValues saved_{tkw::win32::widen(kName)};
};

// Each path is stored quoted and followed by the argument, byte for byte:
// spaces, non-ASCII letters, and one that would read wrong unquoted.
TEST_F(Registrar, EnableStoresExactlyTheQuotedCommandAndTheEnabledMark) {
  const std::string paths[] = {
      "C:\\Program Files\\Tockwell\\tockwell.exe",
      "C:\\Users\\J\xc3\xb8"
      "rn\\Apps\\T\xc3\xb6"
      "ckwell\\tockwell.exe",
      "C:\\tockwell.exe",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    RunKeyRegistrar registrar(kName, tkw::win32::widen(path), {"--from-autostart"});
    ASSERT_TRUE(registrar.enable().ok());

    const auto run = read_value(kRunKey, tkw::win32::widen(kName));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(as_text(run->data),
              as_text(string_data(tkw::win32::widen("\"" + path + "\" --from-autostart"))));

    const auto approved = read_value(kStartupApprovedKey, tkw::win32::widen(kName));
    ASSERT_TRUE(approved.has_value());
    EXPECT_EQ(approved->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(approved->data, kEnabled);
  }
}

// A value the user disabled in Explorer (3 as the first byte, a time stamp
// after it) is enabled again, not left as it was, and enabling twice changes
// nothing.
TEST_F(Registrar, EnableOverwritesAnEntryTheUserDisabledAndIsRepeatable) {
  write_value(kStartupApprovedKey, tkw::win32::widen(kName),
              Value{REG_BINARY, {3, 0, 0, 0, 0x5c, 0x2e, 0x11, 0x7a, 0x3b, 0x51, 0xd9, 0x01}});
  write_value(kRunKey, tkw::win32::widen(kName),
              Value{REG_SZ, string_data(L"\"D:\\old\\tockwell.exe\" --from-autostart --extra")});
  RunKeyRegistrar registrar(kName, "C:\\tockwell.exe", {"--from-autostart"});
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(registrar.enable().ok());
    EXPECT_EQ(as_text(read_value(kRunKey, tkw::win32::widen(kName))->data),
              as_text(string_data(L"\"C:\\tockwell.exe\" --from-autostart")));
    EXPECT_EQ(read_value(kStartupApprovedKey, tkw::win32::widen(kName))->data, kEnabled);
  }
}

TEST_F(Registrar, DisableDeletesTheRunValueAndKeepsTheApprovedOne) {
  RunKeyRegistrar registrar(kName, "C:\\tockwell.exe", {"--from-autostart"});
  ASSERT_TRUE(registrar.enable().ok());
  ASSERT_TRUE(registrar.disable().ok());
  // The system's own reader agrees that the value is gone.
  EXPECT_NE(reg_query(kRunPath, kName).status, 0);
  EXPECT_FALSE(read_value(kRunKey, tkw::win32::widen(kName)).has_value());
  const auto approved = read_value(kStartupApprovedKey, tkw::win32::widen(kName));
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ(approved->data, kEnabled);

  // Nothing left to delete: the system's text for a missing value.
  const auto again = registrar.disable();
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("(os error 2)"), std::string::npos) << again.error();
  EXPECT_GT(again.error().size(), std::string(" (os error 2)").size()) << again.error();
}

// The registration the program itself makes: the value named "Tockwell"
// (spelled so), this executable's own path in quotes, and --from-autostart.
TEST(ProgramRegistrar, RegistersTockwellWithItsOwnQuotedPathAndTheAutostartArgument) {
  SavedValues saved(L"Tockwell");
  saved.clear();
  const std::wstring exe = this_executable();
  ASSERT_FALSE(exe.empty());

  RunKeyRegistrar registrar = tkw::win32::program_registrar(exe);
  ASSERT_TRUE(registrar.enable().ok());

  std::vector<std::wstring> named;
  for (const auto& name : value_names(kRunKey)) {
    if (CompareStringOrdinal(name.c_str(), -1, L"Tockwell", -1, TRUE) == CSTR_EQUAL) {
      named.push_back(name);
    }
  }
  EXPECT_EQ(named, std::vector<std::wstring>{L"Tockwell"});
  const auto run = read_value(kRunKey, L"Tockwell");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->type, static_cast<DWORD>(REG_SZ));
  const std::wstring line = L"\"" + exe + L"\" --from-autostart";
  EXPECT_EQ(as_text(run->data), as_text(string_data(line)));
  // The system's own reader shows the same line.
  const Query query = reg_query(kRunPath, "Tockwell");
  EXPECT_EQ(reg_sz_data(query.output), tkw::win32::narrow(line)) << query.output;
  const auto approved = read_value(kStartupApprovedKey, L"Tockwell");
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ(approved->data, kEnabled);

  ASSERT_TRUE(registrar.disable().ok());
  EXPECT_FALSE(read_value(kRunKey, L"Tockwell").has_value());
}

}  // namespace
