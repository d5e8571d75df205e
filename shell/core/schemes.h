// Answers for the two custom URL schemes: the application origin, which
// serves the embedded page, and the local-file scheme, which serves files
// from the application-data folder and nothing else. Pure functions: safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files.h"

namespace tkw {

struct SchemeResponse {
  int status = 200;
  std::string content_type;  // empty for bodiless error answers
  // Every header to send, Content-Type included (fetch() only sees headers
  // that are in the HTTP header list).
  std::vector<std::pair<std::string, std::string>> headers;
  // The whole body, or its first part when `rest` is set.
  std::string body;
  // A large file's remaining `rest_size` bytes, for the backend to send in
  // pieces (any thread, one reader at a time). Content-Length counts both.
  std::shared_ptr<InputFile> rest;
  std::uint64_t rest_size = 0;
};

// The answers to a request URL exactly as the web view hands it over
// ("tockwell://localhost/styles.css?v=1" on Linux, "http://tockwell.localhost/..."
// on Windows). A URL not of the scheme's origin (another host, another
// scheme) is answered 404 with an empty body. `data_dir` null: the folder is
// not known yet, every local file is refused (403).
SchemeResponse answer_app_request(std::string_view url);
SchemeResponse answer_local_file_request(std::string_view url,
                                         const std::filesystem::path* data_dir);

// Either of the two, by the URL's origin: for a web view that hands requests
// of both origins to one handler (WebView2).
SchemeResponse answer_request(std::string_view url, const std::filesystem::path* data_dir);

// `path` is the request URL's path with any query and fragment still attached
// ("/styles.css?v=1", "/", "").
SchemeResponse answer_app_scheme(std::string_view path);

// `path` is the request URL's path, leading "/" included, still
// percent-encoded. `data_dir` is the absolute application-data folder.
SchemeResponse answer_local_file(std::string_view path, const std::filesystem::path& data_dir);

// An absolute path of the platform's own form that names a local disk: on
// Windows a drive letter with either slash ("C:\\x", "C:/x"), never a UNC or
// device path; elsewhere a path from "/".
bool is_local_absolute_path(const std::filesystem::path& path);

// The local-file URL of an absolute path: prefix + encodeURIComponent(path).
std::string local_file_url(std::string_view absolute_path);

// Percent-decoding as the schemes use it; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Percent-decoding to the bytes themselves: a local-file URL carries a
// path's own bytes, and a Linux path need not be UTF-8 (an old Latin-1 home
// folder).
std::string percent_decode_bytes(std::string_view text);

}  // namespace tkw
