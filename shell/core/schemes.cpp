#include "schemes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>

#include "assets.h"
#include "files.h"
#include "identity.h"
#include "text.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSniffLength = 8192;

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

bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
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

std::string percent_decode(std::string_view text) {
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
  return utf8_lossy(bytes);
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

SchemeResponse answer_local_file(std::string_view path, const fs::path& data_dir) {
  std::string_view raw = strip_query_and_fragment(path);
  if (raw.starts_with('/')) raw.remove_prefix(1);
  const std::string decoded = percent_decode(raw);

  if (has_parent_component(decoded)) return bodiless(403);
  if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos) {
    return bodiless(403);
  }

  std::error_code ec;
  const fs::path root = fs::canonical(data_dir, ec);
  if (ec) return bodiless(403);
  const fs::path resolved = fs::weakly_canonical(fs::path(decoded), ec);
  if (ec || !is_inside(resolved, root)) return bodiless(403);

  // O_NONBLOCK: a FIFO or device planted in the folder must not stall the
  // request; anything that is not a regular file is refused below.
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return bodiless(errno == ENOENT || errno == ENOTDIR ? 404 : 403);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Folders are not files to serve: the page only ever asks for pictures.
  if (!regular) {
    ::close(fd);
    return bodiless(404);
  }
  // Read through the descriptor that was checked, not the path again.
  std::optional<std::string> body(std::in_place);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      body.reset();
      break;
    }
    if (n == 0) break;
    body->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!body) return bodiless(404);

  SchemeResponse r;
  const std::string_view head = std::string_view(body.value()).substr(0, kSniffLength);
  r.content_type = std::string(sniff_content_type(head, resolved.native()));
  r.headers = {{"Content-Type", r.content_type},
               {"Content-Length", std::to_string(body.value().size())},
               {"Access-Control-Allow-Origin", identity::kAppOrigin}};
  r.body = std::move(*body);
  return r;
}

}  // namespace tkw
