// The local-file scheme on arbitrary request paths, against a real data folder
// with files, symbolic links that stay inside it and links that leave it.
//
// The first input byte picks what the rest is appended to, so short inputs can
// reach the temporary folder, whose name changes from run to run:
//   'D'  "/" + the data folder + "/"
//   'E'  "/" + the data folder percent-encoded as the page would, + "%2F"
//   'P'  "/" + the folder that holds the data folder + "/"
//   any other byte: nothing (the rest is the whole request path)
//
// Properties: a 200 answer serves exactly the bytes of a file whose canonical
// path lies inside the data folder, and the request path resolves to it; a
// path with a ".." component is refused with 403; every refusal is bodiless.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "schemes.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
  fs::path top;        // holds everything below; removed at exit
  fs::path data;       // the data folder, canonical
  std::string data_encoded;
  std::map<std::string, fs::path> inside;  // file bytes -> canonical path
};

Fixture* fixture = nullptr;

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  FUZZ_REQUIRE(out.good(), "fixture file written");
}

void remove_fixture() {
  if (fixture == nullptr) return;
  std::error_code ec;
  fs::remove_all(fixture->top, ec);
}

bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    if (path.substr(start, end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool inside_data(const std::string& canonical) {
  const std::string root = fixture->data.string();
  return canonical == root || (canonical.starts_with(root) && canonical[root.size()] == '/');
}

void build_fixture() {
  char pattern[] = "/tmp/tkw-fuzz-local-XXXXXX";
  FUZZ_REQUIRE(::mkdtemp(pattern) != nullptr, "temporary folder");
  fixture = new Fixture;
  fixture->top = fs::canonical(pattern);
  std::atexit(remove_fixture);

  const fs::path data = fixture->top / "data";
  const fs::path outside = fixture->top / "outside";
  const fs::path evil = fixture->top / "data-evil";  // shares the data folder's prefix
  for (const fs::path& dir : {data, data / "sub", data / "sub" / "deeper", outside, evil}) {
    fs::create_directories(dir);
  }

  // Every file's bytes name it, so a body tells which file was served.
  const std::pair<fs::path, std::string> inside_files[] = {
      {data / "custom-background.png", std::string("\x89PNG\r\n\x1A\n", 8) + "inside:png"},
      {data / "preferences.json", "inside:preferences"},
      {data / "a b \xC3\xBC.gif", "GIF89a inside:spaced"},
      {data / "sub" / "deep.jpg", "\xFF\xD8\xFF inside:deep"},
      {data / "sub" / "deeper" / "x.webp", "RIFF0000WEBP inside:webp"},
      {data / "%41.txt", "inside:percent-named"},
  };
  for (const auto& [file, bytes] : inside_files) {
    write_file(file, bytes);
    fixture->inside[bytes] = fs::canonical(file);
  }
  write_file(outside / "secret.txt", "outside:secret");
  write_file(evil / "secret.txt", "outside:prefix-sibling");
  write_file(fixture->top / "top.txt", "outside:top");

  // Links inside the folder that stay inside, and links that leave it.
  fs::create_symlink("custom-background.png", data / "alias.png");
  fs::create_symlink("..", data / "sub" / "up");
  fs::create_symlink("../outside/secret.txt", data / "escape.txt");
  fs::create_symlink(outside / "secret.txt", data / "escape-absolute.txt");
  fs::create_symlink("../outside", data / "escape-dir");
  fs::create_symlink("../../data-evil", data / "sub" / "evil");
  fs::create_symlink("/etc/passwd", data / "passwd");
  fs::create_symlink("loop", data / "loop");
  fs::create_symlink("../outside/missing.txt", data / "dangling");

  fixture->data = fs::canonical(data);
  // The folder as the page's URLs carry it: the local-file URL without its prefix.
  const std::string url = tkw::local_file_url(fixture->data.string());
  fixture->data_encoded = url.substr(url.find("localhost/") + std::string_view("localhost/").size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  build_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  std::string path;
  switch (bytes[0]) {
    case 'D': path = "/" + fixture->data.string() + "/"; break;
    case 'E': path = "/" + fixture->data_encoded + "%2F"; break;
    case 'P': path = "/" + fixture->data.parent_path().string() + "/"; break;
    default: break;
  }
  path += rest;

  const tkw::SchemeResponse r = tkw::answer_local_file(path, fixture->data);
  FUZZ_REQUIRE(r.status == 200 || r.status == 403 || r.status == 404, "status");

  std::string_view request = std::string_view(path).substr(0, path.find_first_of("?#"));
  if (request.starts_with('/')) request.remove_prefix(1);
  const std::string decoded = tkw::percent_decode_bytes(request);
  if (has_parent_component(decoded)) FUZZ_REQUIRE(r.status == 403, "'..' is refused");

  if (r.status != 200) {
    FUZZ_REQUIRE(r.body.empty(), "refusals are bodiless");
    return 0;
  }

  // The invariant: only files inside the data folder are ever served.
  const auto served = fixture->inside.find(r.body);
  FUZZ_REQUIRE(served != fixture->inside.end(), "a 200 body is a file of the data folder");
  FUZZ_REQUIRE(inside_data(served->second.string()), "its canonical path is inside");
  // And it is the file the request names, resolved independently.
  char resolved[PATH_MAX];
  FUZZ_REQUIRE(decoded.find('\0') == std::string::npos, "no NUL in a served path");
  FUZZ_REQUIRE(::realpath(decoded.c_str(), resolved) != nullptr, "the served path exists");
  FUZZ_REQUIRE(inside_data(resolved), "the request resolves inside the data folder");
  FUZZ_REQUIRE(served->second == fs::path(resolved), "the request names the served file");
  return 0;
}
