/*
 * Shows a native open-file dialog without blocking and reports the outcome through a callback.
 * open_file() returns once the dialog is shown; the dialog and a heap copy of the callback then
 * live until on_response(), which releases both and calls back with a path, an empty optional or
 * an error.
 */
#include "file_dialog.h"

#include <cctype>
#include <utility>

namespace tkw::gtk {
namespace {

using Done = std::function<void(Result<std::optional<std::filesystem::path>>)>;

// An empty optional means nothing was chosen, which is not an error; a file without a local path
// is one. The GFile is released before the path is tested, so both outcomes free it.
Result<std::optional<std::filesystem::path>> chosen_path(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return std::optional<std::filesystem::path>();
  char* path = g_file_get_path(file);
  g_object_unref(file);
  if (path == nullptr) return fail("The chosen file is not on a local disk.");
  std::filesystem::path result(path);
  g_free(path);
  return std::optional<std::filesystem::path>(std::move(result));
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  Done* done = static_cast<Done*>(data);
  // Starts as a successful empty result, so cancelling or closing the dialog reports "no file" and
  // not a failure.
  Result<std::optional<std::filesystem::path>> result = std::optional<std::filesystem::path>();
  if (response == GTK_RESPONSE_ACCEPT) result = chosen_path(GTK_FILE_CHOOSER(dialog));
  // Done before the callback, which may open the next dialog.
  Done callback = std::move(*done);
  // `data` is the copy allocated in open_file(), and this handler is its only owner, so it must
  // run once per dialog.
  delete done;
  g_object_unref(dialog);
  callback(std::move(result));
}

}  // namespace

// Spells out both cases of each letter, as glob patterns are case-sensitive: "mp3" becomes
// "*.[mM][pP]3". The extension is given without its dot.
std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // Read as unsigned char because isalpha() and its relatives are undefined for negative values
  // other than EOF.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Glob metacharacters match themselves inside a bracket expression.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void GtkFileDialog::open_file(const std::string& title, const std::vector<FileFilter>& filters,
                              Done done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    // A file passes the filter if it matches at least one of these patterns.
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);  // takes ownership
  }
  // Ownership of the copied callback passes to on_response(), since `done` itself is gone by the
  // time the user answers.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tkw::gtk
