// A data folder and a pictures folder for the picture store's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tkw::test {

// Each test gets its own TempDir, and SetUp creates both folders under it, so a test can list
// data() at once, even before anything is stored.
class PictureStore : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return tmp / "data"; }
  std::filesystem::path pictures() const { return tmp / "Pictures"; }
  std::filesystem::path stored(const std::string& ext) const { return data() / ("custom-background." + ext); }

  // directory_iterator promises no order, so the names are sorted and a test can compare the whole
  // list.
  std::vector<std::string> stored_names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Writes the file before returning its path, so the result can be used directly as a source
  // picture.
  std::filesystem::path picture(const std::string& name, const std::string& content) const {
    write_text(pictures() / name, content);
    return pictures() / name;
  }

  void SetUp() override {
    std::filesystem::create_directories(data());
    std::filesystem::create_directories(pictures());
  }

  TempDir tmp;
};

}  // namespace tkw::test
