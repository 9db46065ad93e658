/*
 * Builds JSON text by appending to one string, with no tree kept in memory. Keys, values and
 * opening brackets first pass through separate(), which decides on a comma from a flag per open
 * bracket and from whether a key was just written. Closing brackets skip that step and drop their
 * flag, so the caller must pair each opening with its closing and follow each key with a value.
 */
#include "joiner/cli/jsonwriter.h"

#include <cmath>
#include <cstdio>

namespace tessaroy::joiner {

namespace {

// The length of the valid UTF-8 sequence at the start of `s` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when there is none.
std::size_t utf8Length(std::string_view s) {
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The first byte is read unchecked, so `s` must not be empty; jsonString calls this only with
    // a byte at hand.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The range allowed for the second byte. Four leads narrow it: E0 and F0 raise the lower end
    // to shut out longer-than-needed forms, ED lowers the upper end to shut out surrogates, and F4
    // to stop at U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its absent bytes are read.
    if (s.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

void appendEscape(std::string& out, unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", c);
    out += text;
}

}  // namespace

std::string jsonString(std::string_view bytes) {
    std::string out = "\"";
    // The step is left to the body, since a valid sequence moves on by two to four bytes.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            if (const std::size_t n = utf8Length(bytes.substr(i))) {
                out.append(bytes.substr(i, n));
                i += n;
            } else {
                appendEscape(out, c);
                ++i;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            appendEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    text_ += jsonString(name) + ":";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    separate();
    text_ += jsonString(text);
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    separate();
    text_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(double number, int decimals) {
    // JSON has no infinity or NaN. This comes before separate() because null() calls it too, and a
    // second call after a key would put in a comma.
    if (!std::isfinite(number)) return null();
    separate();
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    std::string digits = text;
    // Zeros are dropped only behind a point, or 100 with no decimals would become 1. 12.500 ends
    // as 12.5 and 3.000 as 3.
    if (digits.find('.') != std::string::npos) {
        while (digits.back() == '0') digits.pop_back();
        if (digits.back() == '.') digits.pop_back();
    }
    text_ += digits;
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    separate();
    text_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    text_ += "null";
    return *this;
}

JsonWriter& JsonWriter::open(char bracket) {
    // The bracket is itself an element or value of the enclosing level, so the comma is settled
    // before the new level's flag is pushed.
    separate();
    text_ += bracket;
    firsts_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    text_ += bracket;
    firsts_.pop_back();
    return *this;
}

// A value after its key follows the colon; anything else after the first in its bracket
// follows a comma.
void JsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (firsts_.empty()) return;
    if (!firsts_.back()) text_ += ',';
    firsts_.back() = false;
}

}  // namespace tessaroy::joiner
