/*
 * Checks which data and autostart folders follow from the environment, how an Exec line is quoted,
 * and what enabling and disabling autostart does on disk. Cases that depend on variables change
 * the real process environment through EnvScope, so each builds and queries its object before that
 * scope closes and the old values return. The file cases work under a temporary folder and compare
 * exact bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "temp_dir.h"
#include "xdg.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

// Sets or unsets environment variables for one scope.
class EnvScope {
 public:
  void set(const char* name, const char* value) {
    // Only the first change of a name saves its value. Saving again on a second call would record
    // the test's own value and restore that at the end.
    if (saved_.count(name) == 0) {
      const char* old = std::getenv(name);
      // An empty optional means the variable was unset, which differs from set to "". The text is
      // copied because the pointer from getenv may not survive the setenv below.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(XdgKnownFolders, DataHomeWhenAbsoluteElseHomeLocalShare) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  // An empty or relative XDG_DATA_HOME counts as unset, and HOME must be absolute too: "home/u"
  // gives no folder. An absolute XDG_DATA_HOME needs no HOME.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data"},       {"relative/data", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"}, {nullptr, "/home/u", "/home/u/.local/share"},
      {nullptr, nullptr, std::nullopt},        {nullptr, "", std::nullopt},
      {nullptr, "home/u", std::nullopt},       {"/x/data", nullptr, "/x/data"},
  };
  for (const Case& c : cases) {
    EnvScope env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto r = xdg::XdgKnownFolders().roaming_app_data();
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "<unset>") + " " + (c.home ? c.home : "<unset>"));
    // Stops here on a mismatch, so the branch below never dereferences an empty expected value.
    ASSERT_EQ(r.ok(), c.expected.has_value());
    if (r.ok()) {
      EXPECT_EQ(r.value(), fs::path(*c.expected));
    } else {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST(DesktopExec, QuotesTheProgramAndEscapesForBothLayers) {
  // A quote first becomes \" for the quoted argument, then its backslash is doubled for the file's
  // string layer, giving \\". A single backslash therefore ends as four, while a tab needs just
  // the outer layer and becomes \t.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/tockwell", R"("/usr/bin/tockwell" --from-autostart)"},
      {"/opt/My Apps/tockwell", R"("/opt/My Apps/tockwell" --from-autostart)"},
      {R"(/opt/My "App"/tockwell)", R"("/opt/My \\"App\\"/tockwell" --from-autostart)"},
      {"/opt/a$b`c/tockwell", R"("/opt/a\\$b\\`c/tockwell" --from-autostart)"},
      {R"(/opt/back\slash/tockwell)", R"("/opt/back\\\\slash/tockwell" --from-autostart)"},
      {"/opt/100%/tockwell", R"("/opt/100%%/tockwell" --from-autostart)"},
      {"/opt/tab\there/tockwell", R"("/opt/tab\there/tockwell" --from-autostart)"},
  };
  for (const auto& [program, exec] : cases) {
    EXPECT_EQ(xdg::desktop_exec_line(program, {"--from-autostart"}), exec) << program;
  }
  // The program is quoted even when plain; an argument is quoted if it needs it, as "a b" does for
  // its space.
  EXPECT_EQ(xdg::desktop_exec_line("/t", {"a b", "plain"}), R"("/t" "a b" plain)");
}

TEST(AutostartEntry, EnableWritesTheEntryAndDisableRemovesIt) {
  test::TempDir tmp;
  xdg::AutostartEntry entry(tmp / "config", "Tockwell", R"(/opt/My "Tock" Apps/tockwell)",
                            {"--from-autostart"});
  const fs::path file = tmp / "config/autostart/Tockwell.desktop";
  ASSERT_NE(entry.entry_path(), nullptr);
  EXPECT_EQ(*entry.entry_path(), file);

  // Nothing has been enabled yet, so removal reports the missing file as an error instead of
  // succeeding quietly.
  auto missing = entry.disable();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  ASSERT_TRUE(entry.enable().ok());
  EXPECT_EQ(test::read_text(file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tockwell\n"
            "Exec=\"/opt/My \\\\\"Tock\\\\\" Apps/tockwell\" --from-autostart\n"
            "Icon=dev.quarn.tockwell\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(entry.enable().ok());  // again: replaced whole
  // One file after two enables shows that no temporary or second entry stays beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++files;
  EXPECT_EQ(files, 1u);

  ASSERT_TRUE(entry.disable().ok());
  EXPECT_FALSE(fs::exists(file));
}

TEST(AutostartEntry, ConfigFolderFromTheEnvironment) {
  test::TempDir tmp;
  {
    EnvScope env;
    env.set("XDG_CONFIG_HOME", (tmp / "xdg").c_str());
    xdg::AutostartEntry entry(std::nullopt, "Tockwell", "/t", {"--from-autostart"});
    ASSERT_TRUE(entry.enable().ok());
    EXPECT_TRUE(fs::exists(tmp / "xdg/autostart/Tockwell.desktop"));
  }
  {
    EnvScope env;
    // A relative folder is passed over, and the path falls back to .config under HOME.
    env.set("XDG_CONFIG_HOME", "relative");
    env.set("HOME", tmp.path().c_str());
    xdg::AutostartEntry entry(std::nullopt, "Tockwell", "/t", {"--from-autostart"});
    ASSERT_NE(entry.entry_path(), nullptr);
    EXPECT_EQ(*entry.entry_path(), tmp / ".config/autostart/Tockwell.desktop");
  }
  {
    EnvScope env;
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", nullptr);
    xdg::AutostartEntry entry(std::nullopt, "Tockwell", "/t", {"--from-autostart"});
    EXPECT_EQ(entry.entry_path(), nullptr);
    EXPECT_FALSE(entry.enable().ok());
    EXPECT_FALSE(entry.disable().ok());
  }
}

}  // namespace
}  // namespace tkw
