/*
 * Checks that an INI text can be parsed, queried, edited and written back without disturbing the
 * lines an edit does not name. Lookups are compared with an optional, which keeps a missing key
 * apart from an empty one. Edits are checked by comparing the whole of text() with the expected
 * output, so a stray change anywhere in the document fails the test. A table of before and after
 * texts covers setValue for present, missing and differently spelled sections and keys.
 */
#include "platform/core/inifile.h"

#include <gtest/gtest.h>

namespace tessaroy {
namespace {

// Two sections without keys, separated by blank lines, to show where a first key lands.
constexpr std::string_view kTemplate = "[form1]\r\n\r\n\r\n[txt]\r\n";

TEST(IniDocument, KeepsEveryLineItDoesNotTouch) {
    const std::string hand =
        "; my notes\r\n[Other]\r\nx = 1\r\nnot a key line\r\n\r\n[txt]\r\nSaven=a\r\n";
    EXPECT_EQ(IniDocument::parse(hand).text(), hand);
    EXPECT_EQ(IniDocument::parse(kTemplate).text(), kTemplate);
}

TEST(IniDocument, KeepsEachLinesOwnLineEndAndEndsTheLastLine) {
    EXPECT_EQ(IniDocument::parse("[a]\nk=v").text(), "[a]\nk=v\r\n");
    // Two CRs in a row end two lines, leaving an empty one between d and e. The unterminated last
    // line gains CR LF.
    EXPECT_EQ(IniDocument::parse("a\rb\nc\r\nd\r\re").text(), "a\rb\nc\r\nd\r\re\r\n");
    // Replacing k keeps that line's LF, while the added y=2 gets CR LF although its neighbours end
    // in CR.
    auto doc = IniDocument::parse("[a]\nk=old\n[b]\rx=1\r");
    doc.setValue("a", "k", "new");
    doc.setValue("b", "y", "2");
    EXPECT_EQ(doc.text(), "[a]\nk=new\n[b]\rx=1\ry=2\r\n");
}

// CR, LF and CR LF all end a line, as the Windows profile functions read them.
TEST(IniDocument, ReadsCrOnlyAndCrCrLfLineEnds) {
    const std::string crOnly =
        "[section1]\rname1=val1\rname2=\"val2\"\rname3\rname4=a\r[section2]\r";
    auto doc = IniDocument::parse(crOnly);
    EXPECT_EQ(doc.value("section1", "name1"), "val1");
    EXPECT_EQ(doc.value("section1", "name2"), "val2");
    EXPECT_EQ(doc.value("section1", "name4"), "a");
    // name3 has no equals sign, so it is not listed as a key, yet its line survives the edit
    // below.
    EXPECT_EQ(doc.keys("section1"), (std::vector<std::string>{"name1", "name2", "name4"}));
    EXPECT_TRUE(doc.hasSection("section2"));
    doc.setValue("section1", "name1", "v");
    EXPECT_EQ(doc.text(), "[section1]\rname1=v\rname2=\"val2\"\rname3\rname4=a\r[section2]\r");

    // CR CR LF reads as a CR end followed by a CR LF end. The empty line this leaves after the
    // header must not close the section.
    const auto crCrLf = IniDocument::parse("[txt]\r\r\nOpenP=/a/\r\r\nSaven=b\r\r\n");
    EXPECT_EQ(crCrLf.value("txt", "OpenP"), "/a/");
    EXPECT_EQ(crCrLf.value("txt", "Saven"), "b");
}

TEST(IniDocument, SkipsAByteOrderMarkAndKeepsIt) {
    const std::string bom = "\xEF\xBB\xBF";
    auto doc = IniDocument::parse(bom + "[form1]\r\ntop=5\r\n");
    EXPECT_EQ(doc.value("form1", "top"), "5");
    // The header is found behind the mark and regardless of case, so left joins the existing
    // section instead of starting a second one.
    doc.setValue("FORM1", "left", "7");
    EXPECT_EQ(doc.text(), bom + "[form1]\r\ntop=5\r\nleft=7\r\n");
    // With nothing but the mark present, the new header follows it directly, with no line end
    // between them.
    auto empty = IniDocument::parse(bom);
    empty.setValue("a", "k", "v");
    EXPECT_EQ(empty.text(), bom + "[a]\r\nk=v\r\n");
    // Only at the very start: elsewhere the bytes are part of a line.
    EXPECT_EQ(IniDocument::parse("\r\n" + bom + "[form1]\r\ntop=5\r\n").value("form1", "top"),
              std::nullopt);
}

TEST(IniDocument, FindsSectionsAndKeysRegardlessOfCase) {
    // Blanks around the equals sign and after the closing quote are dropped along with the quotes,
    // but the space inside the path stays.
    const auto doc =
        IniDocument::parse("[FORM1]\r\nTop=12\r\n[Txt]\r\nsAVEN = \"/a b/c.mpg\" \r\n");
    EXPECT_EQ(doc.value("form1", "top"), "12");
    EXPECT_EQ(doc.value("txt", "Saven"), "/a b/c.mpg");
    EXPECT_EQ(doc.value("txt", "top"), std::nullopt);
    EXPECT_EQ(doc.value("nope", "top"), std::nullopt);
}

TEST(IniDocument, FirstOfDuplicatesWinsAndKeysOutsideSectionsDoNotCount) {
    // top=1 stands before any header and is ignored; 2 then wins over 3 in the same section and 4
    // in the repeated one.
    const auto doc =
        IniDocument::parse("top=1\r\n[form1]\r\ntop=2\r\ntop=3\r\n[form1]\r\ntop=4\r\n");
    EXPECT_EQ(doc.value("form1", "top"), "2");
}

TEST(IniDocument, EmptyValueIsPresent) {
    const auto doc = IniDocument::parse("[txt]\r\nOpenP=\r\n");
    EXPECT_EQ(doc.value("txt", "OpenP"), "");
}

struct SetCase {
    // Used as the suffix of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::string_view before;
    const char* section;
    const char* key;
    std::string_view after;
};

class IniSetValue : public testing::TestWithParam<SetCase> {};

TEST_P(IniSetValue, EditsOnlyWhatItNames) {
    const auto& c = GetParam();
    auto doc = IniDocument::parse(c.before);
    doc.setValue(c.section, c.key, "v");
    EXPECT_EQ(doc.text(), c.after);
}

// A new key goes ahead of the section's trailing blank lines: in the template, top=v lands right
// under [form1]. A replaced line is rewritten whole, so K = old becomes k=v in the caller's
// spelling.
INSTANTIATE_TEST_SUITE_P(Cases, IniSetValue,
                         testing::Values(SetCase{"template_first_section", kTemplate, "form1",
                                                 "top", "[form1]\r\ntop=v\r\n\r\n\r\n[txt]\r\n"},
                                         SetCase{"template_last_section", kTemplate, "TXT", "Saven",
                                                 "[form1]\r\n\r\n\r\n[txt]\r\nSaven=v\r\n"},
                                         SetCase{"replace_keeps_neighbours",
                                                 "[a]\r\nx=1\r\nK = old\r\ny=2\r\n", "a", "k",
                                                 "[a]\r\nx=1\r\nk=v\r\ny=2\r\n"},
                                         SetCase{"missing_section_appended", "[a]\r\nx=1\r\n", "b",
                                                 "k", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
                                         SetCase{"empty_file", "", "b", "k", "[b]\r\nk=v\r\n"},
                                         SetCase{"single_empty_line", "\r\n", "form1", "top",
                                                 "\r\n[form1]\r\ntop=v\r\n"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(IniDocument, RemovesKeysAndSections) {
    auto doc = IniDocument::parse("[a]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n[c]\r\n");
    EXPECT_TRUE(doc.removeKey("A", "X"));
    // The result tells whether a key was removed, so repeating the call gives false.
    EXPECT_FALSE(doc.removeKey("a", "x"));
    EXPECT_TRUE(doc.removeSection("b"));
    EXPECT_FALSE(doc.hasSection("b"));
    EXPECT_EQ(doc.text(), "[a]\r\ny=2\r\n[c]\r\n");
    EXPECT_EQ(doc.keys("a"), std::vector<std::string>{"y"});
}

}  // namespace
}  // namespace tessaroy
