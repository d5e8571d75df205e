// The system's error codes that the tests expect, per operating system: the
// texts themselves come from os_error_text, as in the program.
#pragma once

#include <string>

#include "files.h"

namespace tkw::test {

#ifdef _WIN32
inline constexpr int kErrDeleteFolder = 5;   // ERROR_ACCESS_DENIED
inline constexpr int kErrRenameOntoFolder = 5;
inline constexpr int kErrNoSuchFile = 2;     // ERROR_FILE_NOT_FOUND
inline constexpr int kErrNoSuchFolder = 3;   // ERROR_PATH_NOT_FOUND
#else
inline constexpr int kErrDeleteFolder = 21;  // EISDIR
inline constexpr int kErrRenameOntoFolder = 21;
inline constexpr int kErrNoSuchFile = 2;     // ENOENT
inline constexpr int kErrNoSuchFolder = 2;   // ENOENT
#endif

inline std::string os_text(int code) { return os_error_text(code); }

}  // namespace tkw::test
