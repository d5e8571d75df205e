// Opens web addresses with the user's default handler (GIO). UI thread.
#pragma once

#include "platform.h"

namespace tkw::gtk {

class GioUrlOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override;
};

}  // namespace tkw::gtk
