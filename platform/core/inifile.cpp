/*
 * Splits INI text into lines that each keep their own line end, finds sections and keys by
 * scanning those lines, and joins them again on output. No index is kept: each lookup parses the
 * lines afresh, so an edit only has to change the line list. Reads and edits both go through
 * findSection and then findKey, which work with line indices. An insertion or removal shifts those
 * indices, so a span found before an edit must not be used after it.
 */
#include "platform/core/inifile.h"

#include <algorithm>

namespace tessaroy {

namespace {

constexpr std::string_view kBlanks = " \t";

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The name of a "[name]" line, or nothing when the line is not a section header.
std::optional<std::string_view> sectionName(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    const auto close = t.find(']');
    return trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// Only the first '=' splits the line, so "a = b=c" gives the key "a" and the value "b=c".
std::optional<KeyLine> keyLine(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyLine{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
}

// One pair of matching quotes around a value is not part of it.
std::string_view unquote(std::string_view v) {
    // The size check keeps a lone quote from counting as both ends of a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

bool isBlank(std::string_view line) {
    return trim(line).empty();
}

}  // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNewLineEnd = "\r\n";

// Empty text gives no lines, and a line end at the very end adds no empty line after it. "a\r\nb"
// becomes "a" with CR LF and "b" with an empty end.
IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        doc.byteOrderMark_ = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            doc.lines_.push_back({std::string(text.substr(start)), {}});
            break;
        }
        // CR LF has to be taken as one end, or each such line would be followed by an empty one.
        // At the last character substr just returns less, so a final CR or LF counts as 1.
        const std::size_t endLength = text.substr(end, 2) == kNewLineEnd ? 2 : 1;
        doc.lines_.push_back({std::string(text.substr(start, end - start)),
                              std::string(text.substr(end, endLength))});
        start = end + endLength;
    }
    return doc;
}

std::string IniDocument::text() const {
    std::string out;
    if (byteOrderMark_) out += kByteOrderMark;
    for (const auto& line : lines_) {
        out += line.text;
        // An unended last line gets its CR LF here, which also keeps a line inserted after it from
        // running on from it.
        out += line.end.empty() ? kNewLineEnd : std::string_view(line.end);
    }
    return out;
}

void IniDocument::insertLine(std::size_t at, std::string line) {
    lines_.insert(lines_.begin() + std::ptrdiff_t(at),
                  Line{std::move(line), std::string(kNewLineEnd)});
}

// The first section of that name wins. Its span runs to the next header of whatever name, or to
// the end of the lines.
std::optional<IniDocument::Span> IniDocument::findSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto name = sectionName(lines_[i].text);
        if (!name || !equalsIgnoringAsciiCase(*name, section)) continue;
        std::size_t end = i + 1;
        while (end < lines_.size() && !sectionName(lines_[end].text)) ++end;
        return Span{i, end};
    }
    return std::nullopt;
}

// With duplicate keys the first line wins, for reading, replacing and removing alike.
std::optional<std::size_t> IniDocument::findKey(const Span& span, std::string_view key) const {
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        const auto kl = keyLine(lines_[i].text);
        if (kl && equalsIgnoringAsciiCase(kl->key, key)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> IniDocument::value(std::string_view section,
                                              std::string_view key) const {
    const auto span = findSection(section);
    if (!span) return std::nullopt;
    const auto at = findKey(*span, key);
    if (!at) return std::nullopt;
    // The dereference holds because findKey returns only lines that keyLine could split.
    return std::string(unquote(keyLine(lines_[*at].text)->value));
}

void IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value) {
    // The new line uses the caller's spelling of the key and adds no quotes or blanks, so those of
    // a replaced line are lost.
    std::string line = std::string(key) + "=" + std::string(value);
    const auto span = findSection(section);
    if (!span) {
        insertLine(lines_.size(), "[" + std::string(section) + "]");
        // The size is read again after the header went in, so the key lands below it.
        insertLine(lines_.size(), std::move(line));
        return;
    }
    if (const auto at = findKey(*span, key)) {
        lines_[*at].text = std::move(line);  // the line keeps its own line end
        return;
    }
    // New keys go after the section's last non-blank line, so blank lines that
    // separate it from the next section stay where they are.
    std::size_t insertAt = span->end;
    while (insertAt > span->header + 1 && isBlank(lines_[insertAt - 1].text)) --insertAt;
    insertLine(insertAt, std::move(line));
}

bool IniDocument::removeKey(std::string_view section, std::string_view key) {
    const auto span = findSection(section);
    if (!span) return false;
    const auto at = findKey(*span, key);
    if (!at) return false;
    lines_.erase(lines_.begin() + std::ptrdiff_t(*at));
    return true;
}

bool IniDocument::removeSection(std::string_view section) {
    const auto span = findSection(section);
    if (!span) return false;
    // The range includes the blank lines before the next header.
    lines_.erase(lines_.begin() + std::ptrdiff_t(span->header),
                 lines_.begin() + std::ptrdiff_t(span->end));
    return true;
}

bool IniDocument::hasSection(std::string_view section) const {
    return findSection(section).has_value();
}

std::vector<std::string> IniDocument::keys(std::string_view section) const {
    std::vector<std::string> names;
    const auto span = findSection(section);
    if (!span) return names;
    for (std::size_t i = span->header + 1; i < span->end; ++i)
        if (const auto kl = keyLine(lines_[i].text)) names.emplace_back(kl->key);
    return names;
}

}  // namespace tessaroy
