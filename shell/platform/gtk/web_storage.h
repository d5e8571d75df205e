// The page's local storage, as WebKit keeps it in the profile folder: SQLite
// databases. WebKit cannot write to a database it cannot read, and then
// nothing the page stores survives a restart; a database that is damaged is
// moved aside (kept, its name stamped with the date and time) before the web
// view opens it, so WebKit starts a new one. UI thread, before the web
// context exists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tkw::gtk {

// Checks every local-storage database under `profile`; returns where each
// damaged one was moved. `stamp` goes into the new names ("20261216-074512").
std::vector<std::filesystem::path> set_aside_damaged_storage(const std::filesystem::path& profile,
                                                             const std::string& stamp);

}  // namespace tkw::gtk
