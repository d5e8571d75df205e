// The application scheme on arbitrary request paths: every path is answered
// 200 with one of the embedded files, and its Content-Type is that file's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assets.h"
#include "fuzz_check.h"
#include "schemes.h"

namespace {

struct Known {
  std::string body;
  std::string content_type;
};

// Built on the first call and kept for the whole run, so the embedded files are decompressed once
// and not again for every fuzz input.
const std::vector<Known>& known_files() {
  static const std::vector<Known> files = [] {
    std::vector<Known> out;
    for (const tkw::EmbeddedFile& f : tkw::embedded_files()) {
      const auto body = tkw::load_embedded(f.key);
      FUZZ_REQUIRE(body.has_value(), "every table entry decompresses");
      out.push_back({*body, std::string(f.content_type)});
    }
    return out;
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The length is passed explicitly, so NUL bytes within the input stay part of the path.
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const tkw::SchemeResponse r = tkw::answer_app_scheme(path);
  FUZZ_REQUIRE(r.status == 200, "no path yields an error");

  const Known* served = nullptr;
  for (const Known& k : known_files()) {
    if (k.body == r.body) served = &k;
  }
  // Must come before the type check, which dereferences the match.
  FUZZ_REQUIRE(served != nullptr, "the body is one of the embedded files");
  FUZZ_REQUIRE(r.content_type == served->content_type, "the type belongs to the body");
  // Counting catches both a missing header and a repeated one, which checking the value alone
  // would let through.
  int content_type_headers = 0;
  for (const auto& [name, value] : r.headers) {
    if (name == "Content-Type") {
      ++content_type_headers;
      FUZZ_REQUIRE(value == r.content_type, "the header carries the type");
    }
  }
  FUZZ_REQUIRE(content_type_headers == 1, "exactly one Content-Type header");

  // Query and fragment never change the answer.
  if (path.find_first_of("?#") == std::string_view::npos) {
    // Done only for paths without a ? or # of their own, so the added ? is what starts the query:
    // "/a" is asked again as "/a?/a" and must give the same body.
    const std::string with_query = std::string(path) + "?" + std::string(path);
    FUZZ_REQUIRE(tkw::answer_app_scheme(with_query).body == r.body, "a query is ignored");
  }
  return 0;
}
