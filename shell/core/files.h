// File access for the stores: whole-file reads, crash-safe whole-file writes
// and copies. Any thread; callers serialise writes to the same target.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace tkw {

// The system's message for `err`, then " (os error N)".
std::string os_error_text(int err);

Result<std::string> read_file(const std::filesystem::path& file);

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`: a crash leaves the old content or the new one,
// never a mix. On failure the temporary file is removed.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Copies `source` over `target` the same way. Fails when `source` cannot be
// read, without touching `target`.
Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

// unlink(2): removes a file whatever its mode bits; fails on a directory.
Status remove_file(const std::filesystem::path& file);

}  // namespace tkw
