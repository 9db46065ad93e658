#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaroy::joiner {

// `bytes` as a JSON string, quotes included. File names are bytes, not text: what is valid
// UTF-8 is kept as it is, and each byte that is not is read as Latin-1 and written \u00XX
// ("caf\xe9" becomes "caf\u00e9"), so that any name gives a document every parser takes.
std::string jsonString(std::string_view bytes);

// Writes one JSON document into a string, with the commas between members and elements
// put in by itself. Members are key() then a value; elements are values.
class JsonWriter {
  public:
    JsonWriter& beginObject() { return open('{'); }
    JsonWriter& endObject() { return close('}'); }
    JsonWriter& beginArray() { return open('['); }
    JsonWriter& endArray() { return close(']'); }
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
    // Written with up to `decimals` digits after the point, trailing zeros dropped.
    JsonWriter& value(double number, int decimals);
    JsonWriter& value(bool flag);
    JsonWriter& null();

    const std::string& text() const { return text_; }

  private:
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    void separate();

    std::string text_;
    std::vector<bool> firsts_;  // per open bracket: nothing written in it yet
    bool afterKey_ = false;
};

}  // namespace tessaroy::joiner
