// The file facility: every read and write of the program's own files goes
// through here. Two halves:
//   - the system calls, one implementation per operating system
//     (shell/platform/posix/files_posix.cpp, shell/platform/win32/files_win32.cpp),
//     picked by CMake: os_error_text, open_input_file, replace_file,
//     remove_file, process_is_running, current_process_id;
//   - the portable rules on top (files.cpp): size limits, whole-file reads,
//     atomic writes and copies, the sweep of temporaries left by killed writers.
// Any thread; callers serialise writes to the same target.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace tkw {

// The stores hold a few hundred bytes; anything near this is not theirs.
inline constexpr std::uint64_t kStoreFileLimit = std::uint64_t{1} << 20;  // 1 MiB
// Background pictures: a photo from any camera fits, a disk image does not.
inline constexpr std::uint64_t kPictureFileLimit = std::uint64_t{64} << 20;  // 64 MiB

inline constexpr char kNotRegularFileText[] = "Not a regular file.";
// "File too large: more than 1 MiB."
std::string too_large_text(std::uint64_t limit);

// ---------------------------------------------------------------- system half

// The system's message for the error code, then " (os error N)" (errno on
// POSIX, GetLastError() on Windows).
std::string os_error_text(int code);

// An open regular file, read from the start in pieces.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // The size when it was opened; a file that grows meanwhile is read up to
  // this size plus one byte, so growth past a limit is seen.
  virtual std::uint64_t size() const = 0;
  // Up to `capacity` bytes; 0 at the end of the file.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

// Opens `file` for reading without ever waiting for a writer or a device
// (FIFOs, sockets, devices do not block the open), following links. Anything
// that is not a regular file fails with kNotRegularFileText, a file larger
// than `max_size` with too_large_text(max_size).
Result<std::unique_ptr<InputFile>> open_input_file(const std::filesystem::path& file,
                                                   std::uint64_t max_size);

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual Status write(const char* data, std::size_t size) = 0;
};

// Creates the temporary `temporary` (exclusively; it must not exist), gives it
// the permissions of the file at `target` when there is one, fills it through
// `fill`, flushes it to the disk and moves it over `target`, durably. On any
// failure the temporary is removed and `target` is untouched.
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                    const std::function<Status(OutputFile&)>& fill);

// Removes a file whatever its read-only mark; fails on a folder.
Status remove_file(const std::filesystem::path& file);

std::uint32_t current_process_id();
// False only when no process with this id runs now.
bool process_is_running(std::uint32_t pid);

// ---------------------------------------------------------------- portable half

// The whole file, at most `max_size` bytes (see open_input_file).
Result<std::string> read_file(const std::filesystem::path& file, std::uint64_t max_size);

// Writes `bytes` to a temporary file beside `target`, flushes it and moves it
// over `target`: a crash leaves the old content or the new one, never a mix.
// The replaced file's permissions stay. Afterwards removes the temporaries of
// the same target that killed writers left behind.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Copies `source` over `target` the same way; `source` must be a regular file
// of at most `max_size` bytes. Fails without touching `target`.
Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target,
                        std::uint64_t max_size);

// Removes the temporaries of `target` that no live writer owns (what a
// writer killed mid-way left behind).
void remove_abandoned_temporaries(const std::filesystem::path& target);

// Temporaries are named ".<target name>.<8 random>.<writer's pid>.tmp".
struct TemporaryName {
  std::optional<std::uint32_t> pid;  // absent in the older ".<name>.<8 random>.tmp"
};
std::optional<TemporaryName> parse_temporary_name(std::string_view file_name,
                                                  std::string_view target_name);
std::string temporary_name(std::string_view target_name, std::string_view random8,
                           std::uint32_t pid);

// A temporary no live writer can own: its writer is known and no longer runs,
// or it has not changed for kAbandonedTemporaryAge (a writer flushes and
// renames within seconds; a pid may have been reused).
inline constexpr std::chrono::minutes kAbandonedTemporaryAge{10};
bool is_abandoned_temporary(const TemporaryName& name, std::chrono::nanoseconds unchanged_for,
                            std::uint32_t own_pid,
                            const std::function<bool(std::uint32_t)>& is_running);

}  // namespace tkw
