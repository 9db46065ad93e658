#include "platform/core/fileerror.h"

#include <sys/stat.h>
#include <cerrno>
#include <optional>

namespace tessaroy {

namespace {

// A missing file and a missing folder on its way are one errno on Linux but two
// messages for the user: look at the parent to tell them apart.
bool parentFolderExists(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return true;  // relative to the current folder
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The run-time's code for the errno values it names; nothing for the others.
std::optional<int> namedCode(int err, const std::string& path) {
    switch (err) {
        case ENOENT:
            return parentFolderExists(path) ? kFileNotFound : kInvalidFilename;
        case ENOTDIR:
        case ENAMETOOLONG:
        case EINVAL:
            return kInvalidFilename;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return kAccessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kDiskFull;
        default:
            return std::nullopt;
    }
}

}  // namespace

int fileErrorCode(int err, const std::string& path) {
    return namedCode(err, path).value_or(err);
}

std::string fileErrorMessage(int code) {
    switch (code) {
        case kFileNotFound:
            return "File not found";
        case kInvalidFilename:
            return "Invalid filename";
        case kTooManyOpenFiles:
            return "Too many open files";
        case kAccessDenied:
            return "File access denied";
        case kReadBeyondEnd:
            return "Read beyond end of file";
        case kDiskFull:
            return "Disk full";
        case kInvalidNumericInput:
            return "Invalid numeric input";
        default:
            return "I/O error " + std::to_string(code);
    }
}

FileError fileError(int err, const std::string& path) {
    if (const auto code = namedCode(err, path)) return {*code, fileErrorMessage(*code)};
    return {err, "I/O error " + std::to_string(err)};
}

}  // namespace tessaroy
