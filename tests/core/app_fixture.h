// An App on the fake platform, with its roaming folder in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app.h"
#include "app_state.h"
#include "fake_platform.h"
#include "temp_dir.h"

namespace tkw::test {

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() { fake.folders.folder = root.path(); }

  std::filesystem::path data() const { return root / "dev.quarn.tockwell"; }

  App& app() {
    if (!app_) app_ = std::make_unique<App>(fake.platform());
    return *app_;
  }
  // Set-up, then a clean log for what follows.
  void start(bool from_autostart = false) {
    Status s = app().setup(from_autostart);
    ASSERT_TRUE(s.ok()) << s.error();
    fake.log.calls.clear();
  }
  void write_prefs(const std::string& text) { write_text(data() / "preferences.json", text); }
  void write_state(const std::string& text) { write_text(data() / "window-state.json", text); }

  // Synchronous command call; the reply must have come.
  Result<std::string> call(const std::string& name, const std::string& args = "{}") {
    return test::call_command(app(), name, args);
  }

  TempDir root;
  FakePlatform fake;

 private:
  std::unique_ptr<App> app_;
};

}  // namespace tkw::test
