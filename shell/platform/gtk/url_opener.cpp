#include "url_opener.h"

#include <gio/gio.h>

namespace tkw::gtk {

Status GioUrlOpener::open(const std::string& url) {
  GError* error = nullptr;
  // Starts the handler and returns; it does not wait for the browser.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "The address could not be opened.";
  g_clear_error(&error);
  return fail(std::move(text));
}

}  // namespace tkw::gtk
