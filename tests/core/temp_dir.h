// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tkw::test {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    // A name already taken is tried again with new random numbers, up to 16 times; other errors
    // from the file system are thrown at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() /
                             ("tkw-test-" + std::to_string(random()) + std::to_string(random()));
      // create_directory is exclusive: false when it exists already.
      if (std::filesystem::create_directory(candidate)) {
        // Resolves symbolic links in the temporary folder's path, so it can be compared with other
        // resolved paths.
        path_ = std::filesystem::canonical(candidate);
        return;
      }
    }
    throw std::runtime_error("cannot make a temporary folder");
  }
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Two copies would both remove the same folder, so the object cannot be copied.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps line ends as given, so tests can compare files byte for byte.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string read_text(const std::filesystem::path& file) {
  // A missing file reads as empty text, not as an error.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tkw::test
