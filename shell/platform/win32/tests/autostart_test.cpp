// The Run-key registrar, read back with the system's own reg.exe.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "autostart.h"
#include "text_win32.h"

namespace {

using tkw::win32::RunKeyRegistrar;

// A name of its own, so the test never touches a real registration.
constexpr char kName[] = "TockwellRegistrarTest";
const std::string kRun = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kApproved =
    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

struct Query {
  int status = -1;
  std::string output;
};

// `reg query KEY /v NAME`: its exit status and what it printed.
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

void reg_delete(const std::string& key, const std::string& name) {
  const std::string command = "reg delete \"" + key + "\" /v " + name + " /f >NUL 2>&1";
  std::system(command.c_str());
}

class Registrar : public testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override {
    reg_delete(kRun, kName);
    reg_delete(kApproved, kName);
  }
};

TEST_F(Registrar, EnableWritesTheQuotedCommandAndTheApprovedFlag) {
  RunKeyRegistrar registrar(kName, "C:\\Program Files\\Tockwell\\tockwell.exe", {"--from-autostart"});
  ASSERT_TRUE(registrar.enable().ok());

  const Query run = reg_query(kRun, kName);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("REG_SZ"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"C:\\Program Files\\Tockwell\\tockwell.exe\" --from-autostart"),
            std::string::npos)
      << run.output;

  const Query approved = reg_query(kApproved, kName);
  ASSERT_EQ(approved.status, 0) << approved.output;
  EXPECT_NE(approved.output.find("REG_BINARY"), std::string::npos) << approved.output;
  EXPECT_NE(approved.output.find("020000000000000000000000"), std::string::npos) << approved.output;

  // Enabling again is no error and changes nothing.
  EXPECT_TRUE(registrar.enable().ok());
  EXPECT_EQ(reg_query(kRun, kName).output, run.output);
}

TEST_F(Registrar, NonAsciiPathsAreStoredAsUtf16) {
  const std::string exe = "C:\\Users\\J\xc3\xb8" "rn\\Apps\\T\xc3\xb6" "ckwell\\tockwell.exe";
  RunKeyRegistrar registrar(kName, tkw::win32::widen(exe), {"--from-autostart"});
  ASSERT_TRUE(registrar.enable().ok());
  wchar_t data[512] = {};
  DWORD size = sizeof data;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, tkw::win32::kRunKey, tkw::win32::widen(kName).c_str(),
                         RRF_RT_REG_SZ, nullptr, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(tkw::win32::narrow(data), "\"" + exe + "\" --from-autostart");
}

TEST_F(Registrar, DisableDeletesTheRunValueAndKeepsTheApprovedOne) {
  RunKeyRegistrar registrar(kName, "C:\\tockwell.exe", {"--from-autostart"});
  ASSERT_TRUE(registrar.enable().ok());
  ASSERT_TRUE(registrar.disable().ok());
  EXPECT_NE(reg_query(kRun, kName).status, 0);
  EXPECT_EQ(reg_query(kApproved, kName).status, 0);

  // Nothing left to delete: the system's text for a missing value.
  const auto again = registrar.disable();
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("(os error 2)"), std::string::npos) << again.error();
  EXPECT_GT(again.error().size(), std::string(" (os error 2)").size()) << again.error();
}

}  // namespace
