// The known folders against what the environment of the session names.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "known_folders.h"

namespace {

// Looks up the folders through the program's own functions and compares them with the paths in the
// session's environment variables. An unset variable yields an empty path.
std::filesystem::path env_path(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

TEST(KnownFolders, RoamingAndLocalAppDataAreTheUsersOwn) {
  tkw::win32::Win32KnownFolders folders;
  auto roaming = folders.roaming_app_data();
  auto local = tkw::win32::local_app_data();
  ASSERT_TRUE(roaming.ok()) << roaming.error();
  ASSERT_TRUE(local.ok()) << local.error();
  EXPECT_TRUE(roaming.value().is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(roaming.value()));
  // equivalent() asks whether both paths lead to the same directory, so a different spelling of
  // one folder still passes.
  EXPECT_TRUE(std::filesystem::equivalent(roaming.value(), env_path(L"APPDATA")));
  EXPECT_TRUE(std::filesystem::equivalent(local.value(), env_path(L"LOCALAPPDATA")));
  EXPECT_FALSE(std::filesystem::equivalent(roaming.value(), local.value()));
}

}  // namespace
