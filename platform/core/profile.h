#pragma once

#include <string>
#include <string_view>

namespace tessaroy {

// The profile functions over an INI file on disk, with the Windows rules: a missing
// file, section or key gives the default; at most 2047 characters of a value are read.
inline constexpr std::size_t kProfileValueLimit = 2047;

std::string profileReadString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view fallback);

// Reads the key as text; "0x"/"0X" (when longer than 2 characters) and a leading "$"
// mark hexadecimal, otherwise a decimal integer with an optional sign. Empty or
// invalid text gives the fallback.
int profileReadInt(const std::string& file, std::string_view section, std::string_view key,
                   int fallback);

// Parses an integer with the rules above; empty or invalid text gives the fallback.
int parseProfileInt(std::string_view text, int fallback);

// Writes the key (creating the file and section if needed). Returns the errno of the
// failed file operation, or 0 on success.
int profileWriteString(const std::string& file, std::string_view section, std::string_view key,
                       std::string_view value);
int profileWriteInt(const std::string& file, std::string_view section, std::string_view key,
                    int value);

}  // namespace tessaroy
