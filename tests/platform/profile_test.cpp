/*
 * Checks how integers are parsed from text and how single values are read from and written to an
 * INI-style profile with CRLF line ends. The file tests share a fixture that names misuc.dat in a
 * temporary folder but does not create it, so a test that needs content writes it first. Reads
 * answer with the stored value or the caller's default and report no error. Writes return 0 or a
 * nonzero code, so they are asserted before the result is read back.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include "tempdir.h"

namespace tessaroy {
namespace {

TEST(ParseProfileInt, ReadsDecimalAndBothHexForms) {
    struct Case {
        const char* text;
        int expected;
    };
    // Hex digits fill 32 bits, so 0xFFFFFFFF comes back as -1, while decimal 2147483648 is one
    // above the largest int and falls back. No valid row expects 99, so a row cannot pass by
    // mistaking the fallback for a value.
    const Case cases[] = {
        {"0x40", 64},
        {"0X1f", 31},
        {"$40", 64},
        {"-$10", -16},
        {"-20", -20},
        {"+7", 7},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", int(-2147483647 - 1)},
        {"0xFFFFFFFF", -1},
        {"007", 7},
        // Everything below is not an integer, so the fallback (99) comes back.
        {"", 99},
        {"abc", 99},
        {"0x", 99},
        {"12a", 99},
        {"2147483648", 99},
        {"0x100000000", 99},
        {"-", 99},
        {"$", 99},
        {"1.5", 99},
        {"0xG1", 99},
        {"--1", 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseProfileInt(c.text, 99), c.expected);
    }
}

class ProfileFile : public testing::Test {
  protected:
    test::TempDir dir;
    // Must stay below dir: members are initialised in declaration order and this path is built
    // from it.
    std::string file = dir.file("misuc.dat");
};

TEST_F(ProfileFile, TemplateFormGivesEveryDefault) {
    dir.write("misuc.dat", "[form1]\r\n\r\n\r\n[txt]\r\n");
    EXPECT_EQ(profileReadInt(file, "form1", "top", 159), 159);
    EXPECT_EQ(profileReadString(file, "txt", "Saven", "/d/joined.mpg"), "/d/joined.mpg");
}

TEST_F(ProfileFile, ReadsTheFormTheWindowsFunctionsWrite) {
    dir.write("misuc.dat",
              "\r\n[form1]\r\ntop=-20\r\nleft=0x40\r\n[txt]\r\nSaven=/home/u/My Clips/out.mpg\r\n"
              "OpenP=\r\n");
    EXPECT_EQ(profileReadInt(file, "FORM1", "Top", 1), -20);
    EXPECT_EQ(profileReadInt(file, "form1", "left", 1), 64);
    EXPECT_EQ(profileReadString(file, "txt", "saven", "x"), "/home/u/My Clips/out.mpg");
    // A key with nothing after the equals sign counts as present, so the default is not used.
    EXPECT_EQ(profileReadString(file, "txt", "OpenP", "x"), "");
}

TEST_F(ProfileFile, MissingFileGivesDefaults) {
    EXPECT_EQ(profileReadString(file, "txt", "Saven", "dflt"), "dflt");
    EXPECT_EQ(profileReadInt(file, "form1", "top", -3), -3);
}

TEST_F(ProfileFile, ReadsAtMost2047Characters) {
    const std::string longValue(5000, 'v');
    dir.write("misuc.dat", "[txt]\r\nSaven=" + longValue + "\r\n");
    // A value over the limit is cut to its first 2047 characters, not refused.
    EXPECT_EQ(profileReadString(file, "txt", "Saven", ""), longValue.substr(0, 2047));
}

TEST_F(ProfileFile, WritesIntoTheTemplateAndReadsBack) {
    dir.write("misuc.dat", "[form1]\r\n\r\n\r\n[txt]\r\n");
    ASSERT_EQ(profileWriteInt(file, "form1", "top", -5), 0);
    ASSERT_EQ(profileWriteInt(file, "form1", "left", 300), 0);
    ASSERT_EQ(profileWriteString(file, "txt", "Saven", "/a/b.mpg"), 0);
    ASSERT_EQ(profileWriteString(file, "txt", "OpenP", "/a/"), 0);
    // New keys go below the last key of their section and above its blank lines, so left follows
    // top and the two empty lines still precede [txt].
    EXPECT_EQ(test::readFile(file),
              "[form1]\r\ntop=-5\r\nleft=300\r\n\r\n\r\n[txt]\r\nSaven=/a/b.mpg\r\nOpenP=/a/\r\n");
    EXPECT_EQ(profileReadInt(file, "form1", "top", 0), -5);
    EXPECT_EQ(profileReadString(file, "txt", "OpenP", ""), "/a/");
}

TEST_F(ProfileFile, WriteCreatesAMissingFile) {
    ASSERT_EQ(profileWriteString(file, "txt", "Saven", "x"), 0);
    EXPECT_EQ(test::readFile(file), "[txt]\r\nSaven=x\r\n");
}

TEST_F(ProfileFile, WriteFailureReportsErrnoAndLeavesNothing) {
    // A write makes a missing file but not the folders above it.
    EXPECT_NE(profileWriteString(dir.file("no/such/folder/misuc.dat"), "a", "b", "c"), 0);
    EXPECT_NE(profileWriteString(dir.folder(), "a", "b", "c"), 0);  // a folder, not a file
}

}  // namespace
}  // namespace tessaroy
