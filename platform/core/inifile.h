#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaroy {

// An INI text held as its lines, edited with the Windows profile rules: section and
// key names match regardless of ASCII case, and lines that an edit does not name stay
// byte for byte as they were, line ends included. CR, LF and CR LF all end a line; a
// UTF-8 byte-order mark at the start is skipped and kept. Lines an edit writes end in
// CR LF, and so does a last line that had no line end.
class IniDocument {
  public:
    static IniDocument parse(std::string_view text);

    // The raw value of `key` in `section` (blanks around it removed, one pair of
    // enclosing quotes stripped), or nothing when the section or key is missing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    // Replaces the key's value, adds the key after the last non-blank line of its
    // section, or appends the section with the key at the end.
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    // Removes the key's line; false when it was not there.
    bool removeKey(std::string_view section, std::string_view key);
    // Removes the section's header and every line up to the next section.
    bool removeSection(std::string_view section);
    bool hasSection(std::string_view section) const;
    // The key names of a section, in file order.
    std::vector<std::string> keys(std::string_view section) const;

    std::string text() const;

  private:
    struct Span {
        std::size_t header;  // index of the "[name]" line
        std::size_t end;     // one past the section's last line
    };
    std::optional<Span> findSection(std::string_view section) const;
    std::optional<std::size_t> findKey(const Span& span, std::string_view key) const;
    void insertLine(std::size_t at, std::string line);

    struct Line {
        std::string text;  // without its line end
        std::string end;   // "\r\n", "\n", "\r", or empty for a last line without one
    };
    std::vector<Line> lines_;
    bool byteOrderMark_ = false;
};

// True when a and b are equal ignoring the case of ASCII letters.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace tessaroy
