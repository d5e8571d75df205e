#include "schemes.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "assets.h"
#include "files.h"
#include "identity.h"
#include "picture_header.h"
#include "text.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSniffLength = 8192;
// Larger local files are not read whole into memory but served in pieces,
// after a head long enough for the picture header.
constexpr std::uint64_t kWholeBodyLimit = std::uint64_t{1} << 20;
static_assert(kPictureHeaderScan <= kWholeBodyLimit);

SchemeResponse bodiless(int status) {
  SchemeResponse r;
  r.status = status;
  r.headers = {{"Access-Control-Allow-Origin", identity::kAppOrigin}};
  return r;
}

std::string_view strip_query_and_fragment(std::string_view path) {
  return path.substr(0, path.find_first_of("?#"));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Signature first, so a picture is served with its own type whatever its
// name says.
std::string_view sniff_content_type(std::string_view head, std::string_view path) {
  if (head.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  if (head.starts_with("BM")) return "image/bmp";
  return content_type_for_path(path);
}

// Component-wise: "/a/b-evil" is not inside "/a/b".
bool is_inside(const fs::path& candidate, const fs::path& root) {
  auto c = candidate.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator
    if (c == candidate.end() || *c != *r) return false;
  }
  return true;
}

// Either separator the platform knows ('\\' too on Windows).
bool has_parent_component(const fs::path& path) {
  for (const fs::path& part : path) {
    if (part == "..") return true;
  }
  return false;
}

bool is_drive(const fs::path::string_type& root_name) {
  return root_name.size() == 2 && root_name[1] == ':' &&
         ((root_name[0] >= 'A' && root_name[0] <= 'Z') ||
          (root_name[0] >= 'a' && root_name[0] <= 'z'));
}

// What follows `origin` in `url`: the path with query and fragment, when the
// URL is of that origin ("" for the bare origin); nullopt otherwise.
std::optional<std::string_view> path_of(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return std::nullopt;
  const std::string_view rest = url.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;  // "tockwell://localhost.evil/", "tockwell://localhost:80/"
  }
  return rest;
}

// The path a local-file URL's bytes name: the bytes themselves where paths
// are bytes (POSIX); UTF-8 where they are UTF-16 (Windows), which refuses
// bytes that are not UTF-8.
std::optional<fs::path> path_from_url_bytes(const std::string& bytes) {
  try {
    return path_from_utf8(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string_view origin_of_prefix(std::string_view prefix) {
  return prefix.ends_with('/') ? prefix.substr(0, prefix.size() - 1) : prefix;
}

}  // namespace

SchemeResponse answer_app_request(std::string_view url) {
  const auto path = path_of(url, identity::kAppOrigin);
  if (!path) return bodiless(404);
  return answer_app_scheme(*path);
}

SchemeResponse answer_local_file_request(std::string_view url, const fs::path* data_dir) {
  const auto path = path_of(url, origin_of_prefix(identity::kLocalFileUrlPrefix));
  if (!path) return bodiless(404);
  if (data_dir == nullptr) return bodiless(403);
  return answer_local_file(*path, *data_dir);
}

SchemeResponse answer_request(std::string_view url, const fs::path* data_dir) {
  if (path_of(url, origin_of_prefix(identity::kLocalFileUrlPrefix))) {
    return answer_local_file_request(url, data_dir);
  }
  return answer_app_request(url);
}

std::string percent_decode(std::string_view text) { return utf8_lossy(percent_decode_bytes(text)); }

std::string percent_decode_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

std::string local_file_url(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = identity::kLocalFileUrlPrefix;
  for (const char ch : absolute_path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') ||
                            std::string_view("-_.!~*'()").find(ch) != std::string_view::npos;
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

SchemeResponse answer_app_scheme(std::string_view path) {
  const std::string decoded = percent_decode(strip_query_and_fragment(path));
  // The page has no other routes: every other path gets the document.
  EmbeddedFile chosen{"/index.html", "text/html"};
  for (const EmbeddedFile& file : embedded_files()) {
    if (file.key == decoded) chosen = file;
  }
  std::optional<std::string> body = load_embedded(chosen.key);
  if (!body) return bodiless(500);  // a corrupt table: a build fault
  SchemeResponse r;
  r.content_type = std::string(chosen.content_type);
  r.headers = {{"Content-Type", r.content_type},
               {"Access-Control-Allow-Origin", identity::kAppOrigin}};
  r.body = std::move(*body);
  return r;
}

bool is_local_absolute_path(const fs::path& path) {
  // No UNC or device paths: those may reach the network or a device.
  return path.is_absolute() && (path.root_name().empty() || is_drive(path.root_name().native()));
}

SchemeResponse answer_local_file(std::string_view path, const fs::path& data_dir) {
  std::string_view raw = strip_query_and_fragment(path);
  if (raw.starts_with('/')) raw.remove_prefix(1);
  const std::string decoded = percent_decode_bytes(raw);
  if (decoded.empty() || decoded.find('\0') != std::string::npos) return bodiless(403);
  const auto from_bytes = path_from_url_bytes(decoded);
  if (!from_bytes) return bodiless(403);
  const fs::path& requested = *from_bytes;
  if (has_parent_component(requested) || !is_local_absolute_path(requested)) return bodiless(403);

  std::error_code ec;
  const fs::path root = fs::canonical(data_dir, ec);
  if (ec) return bodiless(403);
  const fs::path resolved = fs::weakly_canonical(requested, ec);
  if (ec || !is_inside(resolved, root)) return bodiless(403);

  // Never waits on a FIFO or device planted in the folder; only regular
  // files are served (the page only ever asks for pictures).
  auto file = open_input_file(resolved, kPictureFileLimit);
  if (!file) {
    std::error_code exists_ec;
    const bool missing = !fs::exists(resolved, exists_ec);
    return bodiless(missing || file.error() == kNotRegularFileText ? 404 : 403);
  }
  // Read through the file that was checked, not the path again. The head
  // chooses the type; a large file's rest goes out in pieces.
  const std::uint64_t size = file.value()->size();
  std::string head;
  const std::size_t want =
      size <= kWholeBodyLimit ? static_cast<std::size_t>(size) + 1 : kPictureHeaderScan;
  head.resize(want);
  std::size_t got = 0;
  while (got < want) {
    auto n = file.value()->read(head.data() + got, want - got);
    if (!n) return bodiless(404);
    if (n.value() == 0) break;
    got += n.value();
  }
  head.resize(got);
  // A picture that declares more pixels than may be decoded is never handed
  // to the page: decoding it would stop the clock and fill the memory
  // (placed by hand, or chosen by an older version).
  if (const auto header = read_picture_header(head);
      header && header->size && !picture_size_allowed(*header->size)) {
    return bodiless(403);
  }

  SchemeResponse r;
  r.content_type = std::string(sniff_content_type(std::string_view(head).substr(0, kSniffLength),
                                                  path_to_utf8(resolved.filename())));
  const bool streamed = size > kWholeBodyLimit;
  if (!streamed && head.size() > size) return bodiless(404);  // grew while read: try again later
  r.headers = {{"Content-Type", r.content_type},
               {"Content-Length", std::to_string(streamed ? size : head.size())},
               {"Access-Control-Allow-Origin", identity::kAppOrigin}};
  r.body = std::move(head);
  if (streamed) {
    r.rest = std::move(file.value());
    r.rest_size = size - r.body.size();
  }
  return r;
}

}  // namespace tkw
