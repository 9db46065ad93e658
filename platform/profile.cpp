#include "platform/profile.h"

#include <fcntl.h>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/inifile.h"
#include "platform/posixfile.h"

namespace tessaroy {

namespace {

// The file's bytes; a missing file reads as empty. Returns the errno of a failure.
int readAll(const std::string& file, std::string& out) {
    out.clear();
    PosixFile in;
    if (const int err = in.open(file, O_RDONLY)) return err == ENOENT ? 0 : err;
    char buf[8192];
    for (;;) {
        std::size_t got = 0;
        if (const int err = in.readSome(buf, sizeof buf, got)) return err;
        if (got == 0) return 0;
        out.append(buf, got);
    }
}

// Written in place: the file may sit in a folder that its user cannot write, as in an
// installation where the settings file alone belongs to the user.
int writeAll(const std::string& file, const std::string& bytes) {
    PosixFile out;
    if (const int err = out.open(file, O_WRONLY | O_CREAT | O_TRUNC)) return err;
    if (const int err = out.writeAll(bytes.data(), bytes.size())) return err;
    return out.close();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits in base 10 or 16, all of the text, within `limit`; nothing otherwise.
std::optional<std::uint64_t> parseDigits(std::string_view digits, int base, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0 || d >= base) return std::nullopt;
        value = value * std::uint64_t(base) + std::uint64_t(d);
        if (value > limit) return std::nullopt;
    }
    return value;
}

}  // namespace

std::string profileReadString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view fallback) {
    std::string bytes;
    if (readAll(file, bytes) != 0) return std::string(fallback);
    auto value = IniDocument::parse(bytes).value(section, key);
    if (!value) return std::string(fallback.substr(0, kProfileValueLimit));
    if (value->size() > kProfileValueLimit) value->resize(kProfileValueLimit);
    return *value;
}

int parseProfileInt(std::string_view text, int fallback) {
    bool hex = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        hex = true;
    }
    bool negative = false;
    if (!hex && !text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (!hex && !text.empty() && text[0] == '$') {
        text.remove_prefix(1);
        hex = true;
    }
    // Hexadecimal covers all 32 bits and wraps into the sign, as the old run-time did.
    const auto magnitude = hex ? parseDigits(text, 16, 0xFFFFFFFFu)
                               : parseDigits(text, 10, negative ? 0x80000000u : 0x7FFFFFFFu);
    if (!magnitude) return fallback;
    const auto bits = std::uint32_t(*magnitude);
    const auto value = std::int32_t(bits);
    return negative ? int(std::uint32_t(0) - bits) : value;
}

int profileReadInt(const std::string& file, std::string_view section, std::string_view key,
                   int fallback) {
    return parseProfileInt(profileReadString(file, section, key, ""), fallback);
}

int profileWriteString(const std::string& file, std::string_view section, std::string_view key,
                       std::string_view value) {
    std::string bytes;
    if (const int err = readAll(file, bytes)) return err;
    IniDocument doc = IniDocument::parse(bytes);
    doc.setValue(section, key, value);
    return writeAll(file, doc.text());
}

int profileWriteInt(const std::string& file, std::string_view section, std::string_view key,
                    int value) {
    return profileWriteString(file, section, key, std::to_string(value));
}

}  // namespace tessaroy
