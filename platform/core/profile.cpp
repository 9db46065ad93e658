#include "platform/core/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/core/inifile.h"
#include "platform/core/posixfile.h"

namespace tessaroy {

namespace {

// The file's bytes; a missing file reads as empty. Returns the errno of a failure. A
// named pipe or a device in the file's place is not waited for: it is no settings file.
int readAll(const std::string& file, std::string& out) {
    const int err = readRegularFile(file, out, std::numeric_limits<std::size_t>::max());
    return err == ENOENT ? 0 : err;
}

// Every byte, at the file's start; the count written goes to `done`. Returns the errno.
int writeAt(int fd, const std::string& bytes, std::size_t& done) {
    done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += std::size_t(n);
    }
    return 0;
}

// Where the folder takes no new file (the installed settings file belongs to its user in
// a folder that does not), the file is rewritten where it is. The old text is never cut
// before the new one is all in: room for a longer text is taken first, and a write that
// fails half-way puts the old bytes back. Returns the errno of a failure.
int rewriteInPlace(const std::string& file, const std::string& old, const std::string& bytes) {
    PosixFile out;
    if (const int err = out.open(file, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)) {
        // A link: its target is the settings file.
        if (err != ELOOP) return err;
        if (const int again = out.open(file, O_WRONLY | O_NONBLOCK | O_NOCTTY)) return again;
    }
    struct stat st {};
    if (::fstat(out.fd(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (bytes.size() > old.size() &&
        ::fallocate(out.fd(), FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        return errno;
    }
    std::size_t done = 0;
    if (const int err = writeAt(out.fd(), bytes, done)) {
        if (done > 0 && writeAt(out.fd(), old, done) == 0) {
            [[maybe_unused]] const int cut = ::ftruncate(out.fd(), off_t(old.size()));
        }
        return err;
    }
    if (bytes.size() < old.size() && ::ftruncate(out.fd(), off_t(bytes.size())) != 0) return errno;
    if (::fsync(out.fd()) != 0) return errno;
    return out.close();
}

// A new file of `bytes` beside `file`, with the old file's mode and owner (or the mode a
// new file gets), made durable. Its name goes to `temp`. Returns the errno of a failure.
int writeBeside(const std::string& file, const struct stat* old, const std::string& bytes,
                std::string& temp) {
    PosixFile out;
    for (unsigned attempt = 0;; ++attempt) {
        temp = file + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int err = out.open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (err == 0) break;
        if (err != EEXIST || attempt == 100) {
            temp.clear();
            return err;
        }
    }
    int err = 0;
    if (old) {
        if (::fchmod(out.fd(), old->st_mode & 07777) != 0) err = errno;
        if (!err && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
            ::fchown(out.fd(), old->st_uid, old->st_gid) != 0) {
            err = EPERM;  // the new file would change hands: write the old one instead
        }
    }
    if (!err) err = out.writeAll(bytes.data(), bytes.size());
    if (!err && ::fsync(out.fd()) != 0) err = errno;
    if (const int closeErr = out.close(); !err) err = closeErr;
    return err;
}

void syncFolderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    PosixFile dir;
    if (dir.open(folder, O_RDONLY | O_DIRECTORY) == 0) ::fsync(dir.fd());
}

// Replaces the file's text so that no failure (a full disk, say) leaves a cut file: the
// new text is written beside it and renamed over it where the folder allows, and written
// in place otherwise. A link or a file with other names (hard links) is written in place
// too, so that it stays what it is.
int saveText(const std::string& file, const std::string& old, const std::string& bytes) {
    struct stat st {};
    const bool exists = ::lstat(file.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1))
        return rewriteInPlace(file, old, bytes);
    std::string temp;
    const int err = writeBeside(file, exists ? &st : nullptr, bytes, temp);
    if (!err && ::rename(temp.c_str(), file.c_str()) == 0) {
        syncFolderOf(file);
        return 0;
    }
    const int failed = err ? err : errno;
    if (!temp.empty()) ::unlink(temp.c_str());
    // The folder takes no new file, or the new one could not keep the old one's owner.
    if (exists && (failed == EACCES || failed == EPERM || failed == EROFS))
        return rewriteInPlace(file, old, bytes);
    return failed;
}

// The run-time drops the trailing blanks of a default.
std::string_view withoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool splitsALine(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits in base 10 or 16, all of the text, within `limit`; nothing otherwise.
std::optional<std::uint64_t> parseDigits(std::string_view digits, int base, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0 || d >= base) return std::nullopt;
        value = value * std::uint64_t(base) + std::uint64_t(d);
        if (value > limit) return std::nullopt;
    }
    return value;
}

}  // namespace

std::string profileReadString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view fallback) {
    fallback = withoutTrailingBlanks(fallback);
    std::string bytes;
    if (readAll(file, bytes) != 0) return std::string(fallback.substr(0, kProfileValueLimit));
    auto value = IniDocument::parse(bytes).value(section, key);
    if (!value) return std::string(fallback.substr(0, kProfileValueLimit));
    if (value->size() > kProfileValueLimit) value->resize(kProfileValueLimit);
    return *value;
}

int parseProfileInt(std::string_view text, int fallback) {
    bool hex = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        hex = true;
    }
    bool negative = false;
    if (!hex && !text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (!hex && !text.empty() && text[0] == '$') {
        text.remove_prefix(1);
        hex = true;
    }
    // Hexadecimal covers all 32 bits and wraps into the sign, as the old run-time did.
    const auto magnitude = hex ? parseDigits(text, 16, 0xFFFFFFFFu)
                               : parseDigits(text, 10, negative ? 0x80000000u : 0x7FFFFFFFu);
    if (!magnitude) return fallback;
    const auto bits = std::uint32_t(*magnitude);
    const auto value = std::int32_t(bits);
    return negative ? int(std::uint32_t(0) - bits) : value;
}

int profileReadInt(const std::string& file, std::string_view section, std::string_view key,
                   int fallback) {
    return parseProfileInt(profileReadString(file, section, key, ""), fallback);
}

int profileWriteString(const std::string& file, std::string_view section, std::string_view key,
                       std::string_view value) {
    // A line end in any of them would split the file into stray lines.
    if (splitsALine(section) || splitsALine(key) || splitsALine(value)) return EINVAL;
    std::string bytes;
    if (const int err = readAll(file, bytes)) return err;
    IniDocument doc = IniDocument::parse(bytes);
    doc.setValue(section, key, value);
    const std::string text = doc.text();
    if (text == bytes) return 0;
    return saveText(file, bytes, text);
}

int profileWriteInt(const std::string& file, std::string_view section, std::string_view key,
                    int value) {
    return profileWriteString(file, section, key, std::to_string(value));
}

}  // namespace tessaroy
