#pragma once

#include <optional>
#include <string_view>

namespace tessaroy {

// The named resources that a program carries inside its own executable.
class Resources {
  public:
    virtual ~Resources() = default;
    // The resource's bytes where they lie in the running image, found by type and name
    // regardless of ASCII case; nothing when it is missing.
    virtual std::optional<std::string_view> find(std::string_view type,
                                                 std::string_view name) const = 0;
};

}  // namespace tessaroy
