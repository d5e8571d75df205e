#include "web_context.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "identity.h"
#include "page_bridge.h"
#include "schemes.h"

namespace tkw::gtk {
namespace fs = std::filesystem;

struct LocalFileRoot {
  std::optional<fs::path> folder;
};

}  // namespace tkw::gtk

// A response body read in pieces: the head the core read, then the rest of
// the file. WebKit reads it asynchronously; GInputStream's default
// read_async runs read_fn on a worker thread, so a large picture never
// stalls the UI thread and is never held whole in memory.
struct TkwChunkStream {
  GInputStream parent;
  std::string* head;
  std::size_t head_pos;
  std::shared_ptr<tkw::InputFile>* rest;
  std::uint64_t rest_left;
};
struct TkwChunkStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(TkwChunkStream, tkw_chunk_stream, G_TYPE_INPUT_STREAM)

static gssize tkw_chunk_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                                    GError** error) {
  auto* self = reinterpret_cast<TkwChunkStream*>(stream);
  if (self->head_pos < self->head->size()) {
    const std::size_t n = std::min<std::size_t>(count, self->head->size() - self->head_pos);
    std::memcpy(buffer, self->head->data() + self->head_pos, n);
    self->head_pos += n;
    return static_cast<gssize>(n);
  }
  if (self->rest_left == 0 || !*self->rest) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, self->rest_left));
  auto n = (*self->rest)->read(static_cast<char*>(buffer), want);
  if (!n) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, n.error().c_str());
    return -1;
  }
  // A file that shrank while served ends early; WebKit sees a short body.
  self->rest_left = n.value() == 0 ? 0 : self->rest_left - n.value();
  return static_cast<gssize>(n.value());
}

static void tkw_chunk_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<TkwChunkStream*>(object);
  delete self->head;
  delete self->rest;
  G_OBJECT_CLASS(tkw_chunk_stream_parent_class)->finalize(object);
}

static void tkw_chunk_stream_class_init(TkwChunkStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tkw_chunk_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = tkw_chunk_stream_read;
}

static void tkw_chunk_stream_init(TkwChunkStream* self) {
  self->head = new std::string();
  self->head_pos = 0;
  self->rest = new std::shared_ptr<tkw::InputFile>();
  self->rest_left = 0;
}

namespace tkw::gtk {
namespace {

constexpr double kMemoryCheckIntervalSeconds = 120;

GInputStream* body_stream(SchemeResponse& response) {
  if (!response.rest) {
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
  }
  auto* stream = static_cast<TkwChunkStream*>(g_object_new(tkw_chunk_stream_get_type(), nullptr));
  *stream->head = std::move(response.body);
  *stream->rest = std::move(response.rest);
  stream->rest_left = response.rest_size;
  return G_INPUT_STREAM(stream);
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  if (PageBridge::serve(request)) return;
  // The assets are small and in memory; answering here costs less than a
  // thread hop.
  finish_scheme_request(request, answer_app_request(webkit_uri_scheme_request_get_uri(request)));
}

// A local file can be a large picture: it is read on a worker thread and the
// request is finished back on the UI thread, where the task's callback runs.
struct LocalFileJob {
  std::string url;
  std::optional<fs::path> root;
  SchemeResponse response;
};

void read_local_file(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<LocalFileJob*>(data);
  job->response = answer_local_file_request(job->url, job->root ? &*job->root : nullptr);
  g_task_return_boolean(task, TRUE);
}

void local_file_read(GObject* source, GAsyncResult* result, gpointer) {
  auto* job = static_cast<LocalFileJob*>(g_task_get_task_data(G_TASK(result)));
  finish_scheme_request(WEBKIT_URI_SCHEME_REQUEST(source), std::move(job->response));
}

void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& root = *static_cast<std::shared_ptr<LocalFileRoot>*>(data);
  auto* job = new LocalFileJob{webkit_uri_scheme_request_get_uri(request), root->folder, {}};
  GTask* task = g_task_new(request, nullptr, local_file_read, nullptr);
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<LocalFileJob*>(p); });
  g_task_run_in_thread(task, read_local_file);
  g_object_unref(task);
}

std::optional<fs::path> user_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && fs::path(xdg).is_absolute()) return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && fs::path(home).is_absolute()) return fs::path(home) / ".cache";
  return std::nullopt;
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  const auto length = static_cast<gint64>(response.body.size() + response.rest_size);
  GInputStream* stream = body_stream(response);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  }
  // fetch() only sees what is in the header list, Content-Type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

WebProfile default_profile(const std::optional<fs::path>& app_data_dir) {
  WebProfile profile;
  if (app_data_dir) profile.data_dir = *app_data_dir / "webview";
  if (auto cache = user_cache_dir()) profile.cache_dir = *cache / identity::kIdentifier;
  return profile;
}

WebContext::WebContext(const WebProfile& profile) : root_(std::make_shared<LocalFileRoot>()) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (profile.data_dir) {
    const std::string data = profile.data_dir->string();
    const std::string cache = profile.cache_dir ? profile.cache_dir->string() : data + "/cache";
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  // The web process measures its own memory to release caches before it
  // outgrows its limit. Each measurement walks /proc/self/smaps, a thousand
  // reads; every 30 s (WebKit's default) that is most of what the program
  // costs while hidden. A page of one clock changes its size slowly, so
  // every two minutes is often enough.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckIntervalSeconds);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                             manager, "memory-pressure-settings", memory,
                                             nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(manager);

  // One small local document: no page cache, no large memory caches.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Both schemes are secure (so pictures from one are not mixed content on
  // the other) and CORS-enabled (so fetch() works across them). The
  // local-file scheme must be neither local nor display-isolated: the page
  // could not load from it then.
  for (const char* scheme : {identity::kAppScheme, identity::kLocalFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  webkit_web_context_register_uri_scheme(context_, identity::kAppScheme, serve_app_scheme, nullptr,
                                         nullptr);
  // The context may outlive this object (a view still holds it), so the
  // handler shares the root instead of pointing into us.
  webkit_web_context_register_uri_scheme(
      context_, identity::kLocalFileScheme, serve_local_file, new std::shared_ptr(root_),
      [](gpointer p) { delete static_cast<std::shared_ptr<LocalFileRoot>*>(p); });
}

WebContext::~WebContext() { g_object_unref(context_); }

void WebContext::set_local_file_root(fs::path root) { root_->folder = std::move(root); }

}  // namespace tkw::gtk
