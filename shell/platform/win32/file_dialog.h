// The open-file dialog (IFileOpenDialog). It runs on a thread of its own, so
// the UI thread keeps serving the page while it is open; the answer comes
// back through the dispatcher. The dialog belongs to the owner window and is
// modal to it, one at a time.
#pragma once

#include <windows.h>

#include <memory>

#include "platform.h"

namespace tkw::win32 {

// The answer to an open_file while another dialog is still open.
inline constexpr char kDialogAlreadyOpenText[] = "The file dialog is already open.";

class ShellFileDialog final : public FileDialog {
 public:
  // `owner` (may be null) is the window the dialog belongs to; it must
  // outlive this object. Construct and destroy on the UI thread.
  ShellFileDialog(Dispatcher& dispatcher, HWND owner);
  // Closes an open dialog, as if cancelled, and waits a bounded time for its
  // thread to end. Its `done` is never called: no answer is posted after
  // this returns.
  ~ShellFileDialog() override;
  ShellFileDialog(const ShellFileDialog&) = delete;
  ShellFileDialog& operator=(const ShellFileDialog&) = delete;

  // Any thread. `done` runs on the UI thread. While a dialog is open, a
  // second call brings it to the front and is answered at once with
  // kDialogAlreadyOpenText.
  void open_file(const std::string& title, const std::vector<FileFilter>& filters,
                 std::function<void(Result<std::optional<std::filesystem::path>>)> done) override;

  // What this object and the dialog's thread share (file_dialog.cpp).
  struct Shared;

 private:
  Dispatcher& dispatcher_;
  HWND owner_;
  std::shared_ptr<Shared> shared_;
};

// The dialog's filter pattern: "*.png;*.jpg" for {"png", "jpg"}.
std::wstring filter_pattern(const std::vector<std::string>& extensions);

}  // namespace tkw::win32
