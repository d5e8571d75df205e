/*
 * Keeps the user's chosen background as one checked copy in the data folder and describes it to
 * the page as JSON. A choice passes the extension and pixel-size checks, is copied and compared
 * with its source, and only then are copies under other extensions removed. That order can leave
 * two copies if a run ends midway, which the settling step reduces to the newest. The fixed
 * extension list drives acceptance, removal and settling alike, so the three must keep sharing it.
 */
#include "background.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "files.h"
#include "picture_header.h"
#include "schemes.h"
#include "text.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;

fs::path stored_copy(const fs::path& data_dir, std::string_view ext) {
  return data_dir / ("custom-background." + std::string(ext));
}

// Same file: the same path component by component, or (through links) the
// same inode, so a copy never truncates its own source.
bool same_file(const fs::path& a, const fs::path& b) {
  // The lexical test needs nothing on disk, so it also works before a copy exists. If equivalent
  // reports an error, the files count as different and the copy goes ahead.
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// Swaps general file errors for wording about pictures. The match is on the exact text, so the
// size message must be built with the same limit that was given to the copy.
std::string picture_error_text(const std::string& file_error) {
  if (file_error == kNotRegularFileText) return kNotAPictureFileText;
  if (file_error == too_large_text(kPictureFileLimit)) return kPictureTooLargeText;
  return file_error;
}

// The stored copy is a regular file of the source's size.
Status check_copy(const fs::path& source, const fs::path& copy) {
  auto in = open_input_file(source, kPictureFileLimit);
  auto out = open_input_file(copy, kPictureFileLimit);
  if (!out) return fail(out.error());
  // A source that no longer opens is not an error here: the comparison is skipped and a copy that
  // opens is accepted.
  if (in && in.value()->size() != out.value()->size()) return fail(kPictureChangedText);
  return {};
}

// Refuses a picture whose header declares more pixels than may be decoded.
// A file that cannot be opened is left to the copy, which reports why.
Status check_pixel_size(const fs::path& source) {
  auto in = open_input_file(source, kPictureFileLimit);
  if (!in) return {};
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(in.value()->size(),
                                                                    kPictureHeaderScan)),
                   '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the head is full. An error
  // or early end stops it, and the resize below drops the unread zero padding before the header is
  // parsed.
  while (got < head.size()) {
    auto n = in.value()->read(head.data() + got, head.size() - got);
    if (!n || n.value() == 0) break;
    got += n.value();
  }
  head.resize(got);
  const auto header = read_picture_header(head);
  // Only a size that was actually found can refuse the picture; an unrecognised header, or one
  // without a size, passes.
  if (header && header->size && !picture_size_allowed(*header->size)) {
    return fail(picture_size_refused_text(*header->size));
  }
  return {};
}

}  // namespace

std::optional<std::string> file_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(file_name.substr(dot + 1));
}

Status remove_stored_backgrounds(const fs::path& data_dir, const std::optional<fs::path>& keep) {
  for (std::string_view ext : kImageExtensions) {
    const fs::path candidate = stored_copy(data_dir, ext);
    // Compared as paths, not as files, so keep has to be spelled the way stored_copy builds it.
    if (keep && candidate == *keep) continue;
    std::error_code ec;
    (void)fs::symlink_status(candidate, ec);
    // The status is that of the entry itself, not of a link's target, so a dangling link is still
    // removed. An entry whose status gives an error is skipped without ending the sweep.
    if (ec) continue;
    if (Status removed = remove_file(candidate); !removed) return removed;
  }
  return {};
}

Result<BackgroundImage> store_background(const fs::path& data_dir, const fs::path& chosen) {
  const std::string file_name = path_to_utf8(chosen.filename());
  const auto ext = file_extension(file_name);
  if (!ext || ext->empty() || !is_valid_utf8(*ext)) return fail(kUnsupportedImageText);
  // Lower case serves both the list check and the stored name: "Photo.PNG" becomes
  // "custom-background.png".
  const std::string lower = ascii_lower(*ext);
  bool accepted = false;
  for (std::string_view e : kImageExtensions) accepted = accepted || e == lower;
  if (!accepted) return fail(kUnsupportedImageText);

  // The new copy is made and checked before any old one goes: a choice that
  // fails leaves the user's picture as it was.
  const fs::path destination = stored_copy(data_dir, lower);
  if (Status size = check_pixel_size(chosen); !size) return fail(size.error());
  if (!same_file(chosen, destination)) {
    if (Status copied = copy_file_atomic(chosen, destination, kPictureFileLimit); !copied) {
      return fail(picture_error_text(copied.error()));
    }
    if (Status checked = check_copy(chosen, destination); !checked) return fail(checked.error());
  }
  // A failure here is reported although the new copy is already in place; an old copy may remain
  // beside it until settle_stored_background runs.
  if (Status removed = remove_stored_backgrounds(data_dir, destination); !removed) {
    return fail(removed.error());
  }
  return stored_background_image(is_valid_utf8(file_name) ? file_name : "Background image",
                                 destination);
}

std::optional<fs::path> settle_stored_background(const fs::path& data_dir) {
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (std::string_view ext : kImageExtensions) {
    const fs::path candidate = stored_copy(data_dir, ext);
    remove_abandoned_temporaries(candidate);
    std::error_code ec;
    // A link is not a regular file under symlink_status, so it can't be the newest; it is removed
    // once a regular copy is found.
    if (!fs::is_regular_file(fs::symlink_status(candidate, ec))) continue;
    const auto time = fs::last_write_time(candidate, ec);
    if (ec) continue;
    // The strict comparison lets the earlier extension win a tie: with equal times, png stays and
    // jpg goes.
    if (!newest || time > newest_time) {
      newest = candidate;
      newest_time = time;
    }
  }
  // With no regular copy found, nothing is deleted. A failed removal is ignored, and the newest
  // copy is still returned.
  if (newest) (void)remove_stored_backgrounds(data_dir, newest);
  return newest;
}

BackgroundImage stored_background_image(std::string name, const fs::path& copy) {
  // path_to_utf8 hands a POSIX path's bytes over unchanged.
  const std::string bytes = path_to_utf8(copy);
  return BackgroundImage{std::move(name), bytes, local_file_url(bytes)};
}

std::string background_json(const BackgroundImage& image) {
  nlohmann::ordered_json j;
  j["name"] = image.name;
  j["path"] = image.path;
  j["url"] = image.url;
  // Writes compact JSON with non-ASCII text left as UTF-8. Without the replace handler, dump would
  // throw on a path that is not UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tkw
