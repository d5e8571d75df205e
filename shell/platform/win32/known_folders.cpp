/*
 * Asks the shell for a per-user folder, copies the answer into a path and frees the shell's buffer
 * on success and failure alike. Both public functions go through one helper, which turns failures
 * and relative paths into errors.
 */
#include "known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "text_win32.h"

namespace tkw::win32 {

namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr) || path == nullptr) {
    if (path != nullptr) CoTaskMemFree(path);
    return fail(hresult_text(hr));
  }
  std::filesystem::path folder(path);
  CoTaskMemFree(path);
  if (!folder.is_absolute()) return fail("The known folder is not an absolute path.");
  return folder;
}

}  // namespace

Result<std::filesystem::path> Win32KnownFolders::roaming_app_data() {
  return known_folder(FOLDERID_RoamingAppData);
}

Result<std::filesystem::path> local_app_data() { return known_folder(FOLDERID_LocalAppData); }

}  // namespace tkw::win32
