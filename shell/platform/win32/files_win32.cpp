// The system half of the file facility on Windows: wide-character Win32
// calls throughout, so every path the user can have works.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <utility>

#include "files.h"

namespace tkw {
namespace {

// Owns one kernel handle and closes it once. Null and INVALID_HANDLE_VALUE both count as empty,
// because OpenProcess reports failure with the first and CreateFileW with the second. Copying is
// off, since two owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// Call it directly after the call that failed: another system call in between may overwrite the
// thread's error code.
Error last_error() { return fail(os_error_text(static_cast<int>(::GetLastError()))); }

// The first conversion only measures, the second fills the string. The length is explicit, so no
// terminator ends up in the result, and a length of 0 gives an empty string.
std::string narrow(const wchar_t* text, int length) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// Takes over the handle and closes it when destroyed. The size is the one measured at opening; the
// file is shared for writing, so the bytes read can add up to another total.
class Win32Input final : public InputFile {
 public:
  Win32Input(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    DWORD got = 0;
    // ReadFile counts in 32 bits, so one call asks for at most 1 GiB. A short read is no error.
    const DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    if (!::ReadFile(h_.get(), buffer, want, &got, nullptr)) return last_error();
    return static_cast<std::size_t>(got);
  }

 private:
  Handle h_;
  std::uint64_t size_;
};

// Borrows its handle: replace_file owns it and still has to flush and close it after the last
// write.
class Win32Output final : public OutputFile {
 public:
  explicit Win32Output(HANDLE h) : h_(h) {}
  Status write(const char* data, std::size_t size) override {
    while (size > 0) {
      // WriteFile counts in 32 bits too: 4 GiB cast straight to DWORD would become 0. In pieces,
      // 2.5 GiB goes out as 1, 1 and 0.5 GiB.
      const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!::WriteFile(h_, data, chunk, &written, nullptr)) return last_error();
      data += written;
      size -= written;
    }
    return {};
  }

 private:
  HANDLE h_;
};

}  // namespace

// Code 2 gives "The system cannot find the file specified. (os error 2)" on an English system. A
// code the system has no text for still keeps its number, after "Unknown error".
std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast; LocalFree
  // gives it back. Inserts are ignored because no arguments are passed for placeholders such as
  // %1.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    message = narrow(buffer, static_cast<int>(length));
    // The system's text ends in ".\r\n" or similar: no line break in ours.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

// Opens twice: once without blocking, to check kind and size, and once for the reading. Only a
// regular disk file of at most max_size bytes is accepted.
Result<std::unique_ptr<InputFile>> open_input_file(const std::filesystem::path& file,
                                                   std::uint64_t max_size) {
  // Overlapped: opening a pipe never waits for its other end. Without
  // FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
  Handle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                         FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!h.valid()) {
    // A folder fails with "access denied", which would mislead the user, so it gets its own text.
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the directory test, hence the second
    // comparison.
    if (::GetLastError() == ERROR_ACCESS_DENIED &&
        (::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return fail(kNotRegularFileText);
    }
    return last_error();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return fail(kNotRegularFileText);
  }
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes. Without the cast
  // the shift would lose the high half.
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_size) return fail(too_large_text(max_size));
  // Reopened for plain synchronous reads, from the same file: the checks
  // above hold for what is read.
  h.reset();
  // The first handle is overlapped and would need an OVERLAPPED structure for each read;
  // Win32Input passes none.
  Handle plain(::CreateFileW(file.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!plain.valid()) return last_error();
  // The path may name another file by now. Volume serial number and file index together identify a
  // file, so a swap between the two opens is refused.
  BY_HANDLE_FILE_INFORMATION again{};
  if (::GetFileType(plain.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(plain.get(), &again) ||
      again.nFileIndexHigh != info.nFileIndexHigh || again.nFileIndexLow != info.nFileIndexLow ||
      again.dwVolumeSerialNumber != info.dwVolumeSerialNumber) {
    return fail(kNotRegularFileText);
  }
  return std::unique_ptr<InputFile>(new Win32Input(plain.release(), size));
}

// Writes the new content to the temporary file first and touches the target only once that is
// filled, flushed and closed. If filling fails, the old target is still whole.
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                    const std::function<Status(OutputFile&)>& fill) {
  // CREATE_NEW fails if the temporary already exists. That file is not ours, so this early return
  // leaves it in place.
  Handle h(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return last_error();
  // The handle shares nothing, so it must be closed before the file can be deleted. The error
  // arrives already built, and the cleanup cannot change it.
  const auto discard = [&](Error error) -> Status {
    h.reset();
    ::DeleteFileW(temporary.c_str());
    return error;
  };
  Win32Output out(h.get());
  if (Status s = fill(out); !s) return discard(fail(s.error()));
  // The data must be on disk before the rename, or a power loss could leave the target's name on
  // incomplete content.
  if (!::FlushFileBuffers(h.get())) return discard(last_error());
  h.reset();
  // ReplaceFileW keeps the replaced file's attributes and security; it
  // needs a file to replace, so a first write moves the temporary in place.
  const DWORD old_attributes = ::GetFileAttributesW(target.c_str());
  // A missing target or a folder goes on to MoveFileExW below, which does not replace folders.
  if (old_attributes != INVALID_FILE_ATTRIBUTES &&
      (old_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // A read-only mark would refuse the replace; the new file gets it back.
    if (old_attributes & FILE_ATTRIBUTE_READONLY) {
      ::SetFileAttributesW(target.c_str(), old_attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const BOOL replaced =
        ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                       nullptr);
    // Kept here because restoring the attributes may overwrite the thread's error code.
    const DWORD error = ::GetLastError();
    if (old_attributes & FILE_ATTRIBUTE_READONLY) {
      ::SetFileAttributesW(target.c_str(), old_attributes);
    }
    if (replaced) {
      // Write-through for the rename itself, as MoveFileExW does below.
      Handle flush(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (flush.valid()) ::FlushFileBuffers(flush.get());
      return {};
    }
    // The target can vanish after its attributes were read. Then there is nothing to replace, and
    // the plain move below finishes the job.
    if (error != ERROR_FILE_NOT_FOUND) {
      ::SetLastError(error);
      return discard(last_error());
    }
  }
  if (!::MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return discard(last_error());
  }
  return {};
}

// DeleteFileW refuses read-only files, so the mark is cleared first. A file that does not exist is
// reported as an error.
Status remove_file(const std::filesystem::path& file) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::SetFileAttributesW(file.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!::DeleteFileW(file.c_str())) {
    // Taken before the attributes are put back, as that call may change the error code.
    const Error error = last_error();
    if (attributes != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(file.c_str(), attributes);
    return error;
  }
  return {};
}

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

bool process_is_running(std::uint32_t pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // Access denied means that the process exists but may not be queried, so it counts as running.
  // Other failures count as not running.
  if (!process.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  return ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

}  // namespace tkw
