// libFuzzer target: a hand-edited settings or hive file of any content must never
// crash the INI reader, and reading, editing and writing must stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/inifile.h"
#include "platform/core/profile.h"

using tessaroy::IniDocument;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniDocument doc = IniDocument::parse(text);

    // Writing what was read and reading it again changes nothing more.
    const std::string written = doc.text();
    check(IniDocument::parse(written).text() == written);

    for (const char* section : {"form1", "txt", "FORM1"}) {
        for (const char* key : {"top", "left", "Saven", "OpenP"}) {
            if (const auto v = doc.value(section, key)) tessaroy::parseProfileInt(*v, 0);
        }
        doc.keys(section);
    }

    doc.setValue("form1", "top", "-123");
    check(doc.value("FORM1", "TOP") == "-123");
    check(tessaroy::parseProfileInt(*doc.value("form1", "top"), 0) == -123);
    doc.setValue("brand new", "k", "v");
    check(doc.value("brand new", "k") == "v");
    check(doc.removeKey("form1", "top"));
    doc.removeSection("txt");
    tessaroy::parseProfileInt(text.substr(0, 24), 7);
    return 0;
}
