#pragma once

#include <string>

namespace tessaroy {

// The run-time's file error codes, as the users' messages know them.
inline constexpr int kFileNotFound = 2;
inline constexpr int kInvalidFilename = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kReadBeyondEnd = 100;
inline constexpr int kDiskFull = 101;
inline constexpr int kInvalidNumericInput = 106;

// Maps an errno value from an operation on `path` onto the code above. A missing
// file is kFileNotFound, but a missing (or non-folder) parent is kInvalidFilename.
// Any errno not named keeps its own number.
int fileErrorCode(int err, const std::string& path);

// "File not found", "Disk full", ..., or "I/O error N" for any other code. No full stop.
std::string fileErrorMessage(int code);

struct FileError {
    int code = 0;
    std::string message;  // no full stop
};

// The code and message for an errno value. Unlike fileErrorMessage(fileErrorCode(..)),
// an errno that is not named keeps its own text even where its number is one of the
// codes above (EIO is 5, yet it is "I/O error 5", not "File access denied").
FileError fileError(int err, const std::string& path);

}  // namespace tessaroy
