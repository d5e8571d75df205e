// The background picture the page shows behind the clock, kept as one copy
// "custom-background.<ext>" in the application-data folder. The files are the
// whole state. No lock: callers on different threads may race, and the later
// operation decides what remains.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace tkw {

// Dialog filter order and removal order.
inline constexpr std::array<std::string_view, 6> kImageExtensions{"png",  "jpg", "jpeg",
                                                                  "webp", "bmp", "gif"};
inline constexpr char kChooseImageTitle[] = "Choose a background image";
inline constexpr char kImageFilterName[] = "Images";
inline constexpr char kUnsupportedImageText[] = "Unsupported image format.";
inline constexpr char kNotAPictureFileText[] =
    "The chosen file cannot be used as a picture: it is not a regular file.";
inline constexpr char kPictureTooLargeText[] =
    "The chosen picture is too large: pictures up to 64 MiB can be used.";
inline constexpr char kPictureChangedText[] =
    "The chosen picture changed while it was copied; please choose it again.";

struct BackgroundImage {
  std::string name;  // the chosen file's own name
  std::string path;  // absolute path of the stored copy
  // Its local-file URL, made from the path's own bytes: exact where the
  // path is not UTF-8 and `path` in JSON has U+FFFD in its place.
  std::string url;
};

BackgroundImage stored_background_image(std::string name, const std::filesystem::path& copy);

// The part of `file_name` after its last dot; nullopt when there is no dot
// or the only dot leads the name; "" when the name ends in a dot.
std::optional<std::string> file_extension(std::string_view file_name);

// Deletes every stored copy except `keep`, in kImageExtensions order,
// stopping at the first deletion that fails.
Status remove_stored_backgrounds(const std::filesystem::path& data_dir,
                                 const std::optional<std::filesystem::path>& keep);

// Validates `chosen` by its extension, copies it into `data_dir` (nothing is
// copied when it already is the stored copy) and only then removes the other
// copies. The source must be a regular file of at most kPictureFileLimit
// bytes. Slow for a large picture: run it off the UI thread.
Result<BackgroundImage> store_background(const std::filesystem::path& data_dir,
                                         const std::filesystem::path& chosen);

// The stored copy as it stands on disk, whatever moment an earlier run
// ended at: when a choice was cut short between its copy and the removal of
// the old copy, the newest copy wins and the others go, and temporaries of
// copies that a killed run left behind go too. nullopt: no picture stored.
std::optional<std::filesystem::path> settle_stored_background(
    const std::filesystem::path& data_dir);

// Compact JSON {"name":...,"path":...,"url":...}; invalid UTF-8 becomes
// U+FFFD (never in the URL, which is ASCII).
std::string background_json(const BackgroundImage& image);

}  // namespace tkw
