// open_external's opener: the user's default handler for web addresses.
// UI thread (ShellExecute may need a COM apartment on the calling thread).
#pragma once

#include "platform.h"

namespace tkw::win32 {

class ShellUrlOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override;
};

}  // namespace tkw::win32
