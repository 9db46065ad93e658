#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/resources.h"

namespace tessaroy::test {

// The installer's four payloads as small strings, found by "TYPE/NAME"; a test may change
// or remove any of them.
class MapResources final : public Resources {
  public:
    std::optional<std::string_view> find(std::string_view type,
                                         std::string_view name) const override {
        const auto it = bytes.find(std::string(type) + "/" + std::string(name));
        if (it == bytes.end()) return std::nullopt;
        return std::string_view(it->second);
    }
    std::map<std::string, std::string> bytes{
        {"APPFILE/MAPP", std::string("\x7f"
                                     "ELF joiner\0bytes",
                                     17)},
        {"FACE/MFACE", "[form1]\r\n\r\n\r\n[txt]\r\n"},
        {"README/MREADME", "ITSF help"},
        {"XML/MXML", "<XML_DIZ_INFO/>"},
    };
};

}  // namespace tessaroy::test
