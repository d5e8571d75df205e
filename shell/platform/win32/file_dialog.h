// The open-file dialog (IFileOpenDialog). It runs on a thread of its own, so
// the UI thread keeps serving the page while it is open; the answer comes
// back through the dispatcher.
#pragma once

#include "platform.h"

namespace tkw::win32 {

class ShellFileDialog final : public FileDialog {
 public:
  explicit ShellFileDialog(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  // Any thread. `done` runs on the UI thread.
  void open_file(const std::string& title, const std::vector<FileFilter>& filters,
                 std::function<void(Result<std::optional<std::filesystem::path>>)> done) override;

 private:
  Dispatcher& dispatcher_;
};

// The dialog's filter pattern: "*.png;*.jpg" for {"png", "jpg"}.
std::wstring filter_pattern(const std::vector<std::string>& extensions);

}  // namespace tkw::win32
