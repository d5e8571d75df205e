#include "url_opener.h"

#include <gio/gio.h>

#include "engine_environment.h"

namespace tkw::gtk {

Status GioUrlOpener::open(const std::string& url) {
  GAppLaunchContext* context = g_app_launch_context_new();
  // The browser gets the desktop's environment, not this program's tuning
  // of its own web engine.
  strip_engine_environment(context);
  GError* error = nullptr;
  // Starts the handler and returns; it does not wait for the browser.
  const bool opened = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (opened) return {};
  std::string text = error != nullptr ? error->message : "The address could not be opened.";
  g_clear_error(&error);
  return fail(std::move(text));
}

}  // namespace tkw::gtk
