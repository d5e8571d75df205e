/*
 * Walks the profile folder for storage databases, asks SQLite about each one and renames those it
 * reports as corrupt. Candidates are collected first and renamed afterwards, so the directory walk
 * never runs over entries that are changing. Failures are skipped, not reported: the returned list
 * holds only successful moves.
 */
#include "web_storage.h"

#include <sqlite3.h>

#include <cstring>
#include <system_error>

namespace tkw::gtk {
namespace {

namespace fs = std::filesystem;

// A file already set aside ends in ".damaged-" plus the stamp, so it matches neither test on a
// later run.
bool is_storage_database(const fs::path& file) {
  const std::string name = file.filename().string();
  return name == "localstorage.sqlite3" || file.extension() == ".localstorage";
}

// Only a definite verdict counts: a database that is busy, locked or cannot
// be opened for lack of rights is left to WebKit, never moved.
bool is_damaged(const fs::path& file) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE, a file that has vanished fails to open instead of being created
  // empty.
  const int opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  bool damaged = opened == SQLITE_CORRUPT || opened == SQLITE_NOTADB;
  if (opened == SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    const int prepared = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr);
    if (prepared == SQLITE_CORRUPT || prepared == SQLITE_NOTADB) {
      damaged = true;
    } else if (prepared == SQLITE_OK) {
      const int step = sqlite3_step(check);
      // A sound database yields the single row "ok"; otherwise the first row already describes a
      // problem.
      if (step == SQLITE_ROW) {
        const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        damaged = verdict == nullptr || std::strcmp(verdict, "ok") != 0;
      } else {
        damaged = step == SQLITE_CORRUPT || step == SQLITE_NOTADB;
      }
    }
    sqlite3_finalize(check);
  }
  // A failed open can still leave a handle to release.
  sqlite3_close(db);
  return damaged;
}

}  // namespace

std::vector<fs::path> set_aside_damaged_storage(const fs::path& profile, const std::string& stamp) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(profile, ec), end; !ec && it != end; it.increment(ec)) {
    // Direct children have depth 0, so folders at depth 7 are listed but not entered.
    if (it.depth() > 6) it.disable_recursion_pending();
    if (it->is_regular_file(ec) && is_storage_database(it->path())) found.push_back(it->path());
  }
  std::vector<fs::path> moved;
  for (const fs::path& database : found) {
    if (!is_damaged(database)) continue;
    const fs::path aside = database.string() + ".damaged-" + stamp;
    if (std::error_code rename_ec; fs::rename(database, aside, rename_ec), rename_ec) continue;
    // Its journal files belong to the damaged database, not to the new one.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::error_code companion_ec;
      // Absent companions are normal, so this error is ignored.
      fs::rename(database.string() + suffix, aside.string() + suffix, companion_ec);
    }
    moved.push_back(aside);
  }
  return moved;
}

}  // namespace tkw::gtk
