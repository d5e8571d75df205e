// The WebKit context of the main window: the persistent profile and the two
// custom schemes (the application origin and the local-file scheme).
// UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "schemes.h"

namespace tkw::gtk {

struct LocalFileRoot;

struct WebProfile {
  // Where the page's local storage and other site data live; nullopt keeps
  // them in memory (used only when set-up is going to fail anyway).
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;
};

// The per-user profile folders: <data folder>/webview for site data and
// $XDG_CACHE_HOME/<identifier> (or ~/.cache/<identifier>) for the cache.
WebProfile default_profile(const std::optional<std::filesystem::path>& app_data_dir);

// Answers a request of either custom scheme with `response`.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

class WebContext {
 public:
  explicit WebContext(const WebProfile& profile);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_; }

  // Fixes the folder that the local-file scheme serves. Until then every
  // local-file request is refused.
  void set_local_file_root(std::filesystem::path root);

 private:
  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<LocalFileRoot> root_;
};

}  // namespace tkw::gtk
