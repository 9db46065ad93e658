/*
 * Pins down how an errno value, together with the path it occurred on, becomes a numeric code and
 * a readable text. One table feeds the same inputs to fileError and fileErrorCode, so both have to
 * agree on the code. The other test passes codes straight to fileErrorMessage, with no errno or
 * path involved.
 */
#include "platform/core/fileerror.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "tempdir.h"

namespace tessaroy {
namespace {

TEST(FileError, MapsErrnoOntoTheRunTimesCodesAndTexts) {
    test::TempDir dir;
    const std::string existingFolderFile = dir.file("missing.mpg");
    const std::string missingFolderFile = dir.file("nofolder/missing.mpg");
    struct Case {
        int err;
        std::string path;
        int code;
        const char* message;
    };
    // ENOENT gives 2 when the folder exists or the path names none, and 3 when the folder is
    // missing. Unmapped values keep errno as the code, so EIO shares 5 with EACCES and only the
    // message differs.
    const Case cases[] = {
        {ENOENT, existingFolderFile, 2, "File not found"},
        {ENOENT, missingFolderFile, 3, "Invalid filename"},
        {ENOENT, "relative.mpg", 2, "File not found"},
        {ENOTDIR, existingFolderFile, 3, "Invalid filename"},
        {ENAMETOOLONG, existingFolderFile, 3, "Invalid filename"},
        {EMFILE, existingFolderFile, 4, "Too many open files"},
        {EACCES, existingFolderFile, 5, "File access denied"},
        {EROFS, existingFolderFile, 5, "File access denied"},
        {EISDIR, existingFolderFile, 5, "File access denied"},
        {ENOSPC, existingFolderFile, 101, "Disk full"},
        {EDQUOT, existingFolderFile, 101, "Disk full"},
        {EIO, existingFolderFile, EIO, "I/O error 5"},
        {EBUSY, existingFolderFile, EBUSY, "I/O error 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const FileError e = fileError(c.err, c.path);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(fileErrorCode(c.err, c.path), c.code);
    }
}

TEST(FileError, MessagesOfTheCodesThatAreNotErrno) {
    EXPECT_EQ(fileErrorMessage(100), "Read beyond end of file");
    EXPECT_EQ(fileErrorMessage(101), "Disk full");
    EXPECT_EQ(fileErrorMessage(106), "Invalid numeric input");
    EXPECT_EQ(fileErrorMessage(32), "I/O error 32");
}

}  // namespace
}  // namespace tessaroy
