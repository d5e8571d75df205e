// Answers for the two custom URL schemes: the application origin, which
// serves the embedded page, and the local-file scheme, which serves files
// from the application-data folder and nothing else. Pure functions: safe to
// call from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tkw {

struct SchemeResponse {
  int status = 200;
  std::string content_type;  // empty for bodiless error answers
  // Every header to send, Content-Type included (fetch() only sees headers
  // that are in the HTTP header list).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answers to a request URL exactly as the web view hands it over
// ("tockwell://localhost/styles.css?v=1" on Linux, "http://tockwell.localhost/..."
// on Windows). A URL not of the scheme's origin (another host, another
// scheme) is answered 404 with an empty body. `data_dir` null: the folder is
// not known yet, every local file is refused (403).
SchemeResponse answer_app_request(std::string_view url);
SchemeResponse answer_local_file_request(std::string_view url,
                                         const std::filesystem::path* data_dir);

// `path` is the request URL's path with any query and fragment still attached
// ("/styles.css?v=1", "/", "").
SchemeResponse answer_app_scheme(std::string_view path);

// `path` is the request URL's path, leading "/" included, still
// percent-encoded. `data_dir` is the absolute application-data folder.
SchemeResponse answer_local_file(std::string_view path, const std::filesystem::path& data_dir);

// The local-file URL of an absolute path: prefix + encodeURIComponent(path).
std::string local_file_url(std::string_view absolute_path);

// Percent-decoding as the schemes use it; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace tkw
