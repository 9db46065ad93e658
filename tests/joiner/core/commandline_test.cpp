/*
 * Feeds a table of argument lists to the command-line parser and compares the request and the
 * names it returns, byte for byte, so no re-encoding or trimming goes unnoticed.
 */
#include "joiner/core/commandline.h"

#include <gtest/gtest.h>

namespace tessaroy::joiner {
namespace {

using Request = JoinerCommandLine::Request;

TEST(JoinerCommandLine, NamesAsBytesOptionsAndRequests) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        Request request;
        std::vector<std::string> names;
    } cases[] = {
        {"nothing", {}, Request::Run, {}},
        {"absolute and relative names",
         {"/clips/a.mpg", "b.mp3", "sub/c.dat"},
         Request::Run,
         {"/clips/a.mpg", "/home/u/b.mp3", "/home/u/sub/c.dat"}},
        {"bytes that are not UTF-8",
         {"/clips/\xe9t\xe9.mpg"},
         Request::Run,
         {"/clips/\xe9t\xe9.mpg"}},
        {"a name with a line end",
         {"/clips/two\nlines.mpg"},
         Request::Run,
         {"/clips/two\nlines.mpg"}},
        {"names after --",
         {"--", "-x.mpg", "--help"},
         Request::Run,
         {"/home/u/-x.mpg", "/home/u/--help"}},
        {"a lone dash is a name", {"-"}, Request::Run, {"/home/u/-"}},
        {"help", {"/a.mpg", "--help"}, Request::Help, {}},
        {"short help", {"-h"}, Request::Help, {}},
        {"version", {"--version", "/a.mpg"}, Request::Version, {}},
        {"help wins over an unknown option", {"-platform", "--help"}, Request::Help, {}},
        {"unknown option", {"/a.mpg", "-x"}, Request::BadOption, {"/a.mpg"}},
    };
    for (const auto& c : cases) {
        // Relative names are resolved against this fixed folder, so "b.mp3" must come back as
        // "/home/u/b.mp3", whatever directory the test runs in.
        const JoinerCommandLine line = parseJoinerCommandLine(c.args, "/home/u");
        EXPECT_EQ(line.request, c.request) << c.what;
        // Names are left unchecked for help and version; a bad option still has to keep those
        // before it, as "/a.mpg" ahead of "-x".
        if (c.request != Request::Help && c.request != Request::Version) {
            EXPECT_EQ(line.names, c.names) << c.what;
        }
    }
    // With two unknown options, the first is the one reported.
    EXPECT_EQ(parseJoinerCommandLine({"-x", "-y"}, "/").badOption, "-x");
    // A folder that already ends in a slash must not yield "//a.mpg".
    EXPECT_EQ(parseJoinerCommandLine({"a.mpg"}, "/").names, std::vector<std::string>{"/a.mpg"});
}

}  // namespace
}  // namespace tessaroy::joiner
