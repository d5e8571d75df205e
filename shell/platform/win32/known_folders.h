// The per-user known folders, from SHGetKnownFolderPath. Any thread.
#pragma once

#include <filesystem>

#include "platform.h"

namespace tkw::win32 {

// FOLDERID_RoamingAppData: where the application-data folder lives.
class Win32KnownFolders final : public KnownFolders {
 public:
  Result<std::filesystem::path> roaming_app_data() override;
};

// FOLDERID_LocalAppData: where the web view keeps its profile (it is large
// and machine-bound, so it does not roam).
Result<std::filesystem::path> local_app_data();

}  // namespace tkw::win32
