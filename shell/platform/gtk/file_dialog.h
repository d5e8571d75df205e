// The open-file dialog: GtkFileChooserNative, so a desktop portal is used
// where one exists. Asynchronous on the UI thread: GTK is single-threaded,
// and every other command keeps being answered while the dialog is open.
#pragma once

#include <gtk/gtk.h>

#include "platform.h"

namespace tkw::gtk {

class GtkFileDialog final : public FileDialog {
 public:
  // `parent` (may be null) is the window the dialog belongs to.
  explicit GtkFileDialog(GtkWindow* parent) : parent_(parent) {}

  void open_file(const std::string& title, const std::vector<FileFilter>& filters,
                 std::function<void(Result<std::optional<std::filesystem::path>>)> done) override;

 private:
  GtkWindow* parent_;
};

// "png" -> "*.[pP][nN][gG]": GTK's glob patterns are case-sensitive, and a
// picture named PHOTO.JPG must be offered too.
std::string case_insensitive_pattern(const std::string& extension);

}  // namespace tkw::gtk
