#pragma once

#include <optional>
#include <string_view>

#include "platform/system/resources.h"

namespace tessaroy {

// Qt resources ":/TYPE/NAME", stored uncompressed so that their bytes are the image's own.
class QtResources final : public Resources {
  public:
    std::optional<std::string_view> find(std::string_view type,
                                         std::string_view name) const override;
};

}  // namespace tessaroy
