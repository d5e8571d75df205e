#include "file_dialog.h"

#include <windows.h>
#include <shobjidl.h>

#include <thread>
#include <utility>

#include "text_win32.h"

namespace tkw::win32 {

namespace {

using Answer = Result<std::optional<std::filesystem::path>>;

template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p != nullptr) p->Release();
  }
};

Answer run_dialog(const std::string& title, const std::vector<FileFilter>& filters) {
  Released<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog.p));
  if (FAILED(hr)) return fail(hresult_text(hr));

  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  for (const auto& filter : filters) {
    names.push_back(widen(filter.name));
    patterns.push_back(filter_pattern(filter.extensions));
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!specs.empty()) dialog.p->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  dialog.p->SetTitle(widen(title).c_str());
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  dialog.p->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);

  hr = dialog.p->Show(nullptr);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::filesystem::path>();
  if (FAILED(hr)) return fail(hresult_text(hr));

  Released<IShellItem> item;
  hr = dialog.p->GetResult(&item.p);
  if (FAILED(hr)) return fail(hresult_text(hr));
  wchar_t* path = nullptr;
  hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr) || path == nullptr) return fail(hresult_text(hr));
  std::filesystem::path chosen(path);
  CoTaskMemFree(path);
  return std::optional<std::filesystem::path>(std::move(chosen));
}

}  // namespace

std::wstring filter_pattern(const std::vector<std::string>& extensions) {
  std::wstring pattern;
  for (const auto& ext : extensions) {
    if (!pattern.empty()) pattern += L';';
    pattern += L"*." + widen(ext);
  }
  return pattern;
}

void ShellFileDialog::open_file(const std::string& title, const std::vector<FileFilter>& filters,
                                std::function<void(Answer)> done) {
  std::thread([this, title, filters, done = std::move(done)]() mutable {
    // The dialog is an STA object: this thread gets its own apartment.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Answer answer = SUCCEEDED(init) ? run_dialog(title, filters) : Answer(fail(hresult_text(init)));
    if (SUCCEEDED(init)) CoUninitialize();
    dispatcher_.post([done = std::move(done), answer = std::move(answer)]() mutable {
      done(std::move(answer));
    });
  }).detach();
}

}  // namespace tkw::win32
