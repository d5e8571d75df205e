// Pure pieces of the GTK backend; the window and web view are exercised by
// the end-to-end tests under tests/e2e.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>

#include "automation.h"
#include "file_dialog.h"
#include "inhibit.h"

namespace tkw::gtk {
namespace {

TEST(InspectorAddress, OnlyLoopbackWithAPortCounts) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:4444", true},
      {"[::1]:4444", true},
      {"127.0.0.1:1", true},
      {"127.0.0.1:65535", true},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:", false},
      {"127.0.0.1", false},
      {"127.0.0.1:+80", false},
      {"127.0.0.1:80x", false},
      {"127.0.0.1:4444 ", false},
      {"0.0.0.0:4444", false},
      {"192.168.1.5:4444", false},
      {"localhost:4444", false},
      {"127.0.0.10:4444", false},
      {"127.0.0.1.evil.example:4444", false},
      {"[::]:4444", false},
      {"::1:4444", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_loopback_inspector_address(c.address), c.loopback) << '"' << c.address << '"';
  }
}

// The order of the routes is part of the expectation, since comparing vectors compares positions
// too.
TEST(InhibitRoutes, EachDesktopGetsTheCallItAnswers) {
  using enum InhibitRoute;
  using Routes = std::vector<InhibitRoute>;
  struct Case {
    const char* desktop;
    bool sandboxed;
    Routes routes;
  };
  // The desktop is a colon-separated list compared entry by entry in any letter case:
  // GNOME-Classic:GNOME counts through its second entry, while GNOME-Flashback alone does not. A
  // sandbox leaves only the portal, whatever the desktop.
  const Case cases[] = {
      {"GNOME", false, {Portal, ScreenSaver}},
      {"ubuntu:GNOME", false, {Portal, ScreenSaver}},
      {"gnome", false, {Portal, ScreenSaver}},
      {"GNOME-Classic:GNOME", false, {Portal, ScreenSaver}},
      {"GNOME-Flashback", false, {ScreenSaver, Portal}},
      {"KDE", false, {ScreenSaver, Portal}},
      {"XFCE", false, {ScreenSaver, Portal}},
      {"sway", false, {ScreenSaver, Portal}},
      {"", false, {ScreenSaver, Portal}},
      {"KDE", true, {Portal}},
      {"", true, {Portal}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inhibit_routes(c.desktop, c.sandboxed), c.routes)
        << c.desktop << (c.sandboxed ? " sandboxed" : "");
  }
}

// Checks what a pattern matches and not how it is spelled, so its form may change freely.
TEST(FilePattern, MatchesTheExtensionInAnyLetterCaseAndNothingElse) {
  struct Case {
    const char* extension;
    const char* name;
    bool matches;
  };
  // In the a*b rows the star belongs to the extension: it must match only itself, so f.axxb fails.
  const Case cases[] = {
      {"png", "photo.png", true},      {"png", "PHOTO.PNG", true},   {"png", "a.PnG", true},
      {"png", "photo.png.txt", false}, {"png", "photo.pngx", false}, {"png", "photopng", false},
      {"jpeg", "x.JPEG", true},        {"jpeg", "x.jpg", false},     {"webp", "y z.WebP", true},
      {"a*b", "f.a*b", true},          {"a*b", "f.axxb", false},
  };
  for (const Case& c : cases) {
    // fnmatch returns 0 for a match, hence the comparison below.
    const std::string pattern = case_insensitive_pattern(c.extension);
    EXPECT_EQ(fnmatch(pattern.c_str(), c.name, 0) == 0, c.matches)
        << pattern << " against " << c.name;
  }
}

}  // namespace
}  // namespace tkw::gtk
