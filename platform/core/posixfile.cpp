/*
 * Wraps a POSIX descriptor that has one owner at a time, and builds whole-file reading and
 * replacing on top of it. An fd_ of -1 means nothing is held, and each path that gives a
 * descriptor up resets or overwrites that field, so it is closed once. Failures come back as errno
 * values, and reads and writes interrupted by a signal are retried.
 */
#include "platform/core/posixfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/core/securefolder.h"

namespace tessaroy {

// An error from this close is lost, so code that writes should call close() itself first.
PosixFile::~PosixFile() {
    if (fd_ >= 0) ::close(fd_);
}

PosixFile::PosixFile(PosixFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int PosixFile::open(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    // The old file is let go only once the new one is open, so a failed open leaves the object as
    // it was.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return 0;
}

int PosixFile::openAt(const PosixFile& folder, const std::string& name, int flags, mode_t mode) {
    const int fd = ::openat(folder.fd(), name.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return 0;
}

// A count below `size` does not mean the end; callers read on until `got` is 0.
int PosixFile::readSome(char* data, std::size_t size, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int PosixFile::readAt(std::int64_t offset, char* data, std::size_t size, std::size_t& got) const {
    got = 0;
    while (got < size) {
        // If 20 of 50 bytes at offset 100 arrive, the next call asks for 30 at 120.
        const ssize_t n = ::pread(fd_, data + got, size - got, off_t(offset) + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int PosixFile::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this a write that makes no progress would loop forever.
        if (n == 0) return ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int PosixFile::close() {
    if (fd_ < 0) return 0;
    // fd_ is cleared before the result is known, so the destructor cannot close the number again
    // after a failure.
    const int rc = ::close(std::exchange(fd_, -1));
    // After EINTR Linux has closed the descriptor already; nothing is lost by it.
    return rc == 0 || errno == EINTR ? 0 : errno;
}

int replaceFile(const std::string& path, const std::string& bytes, mode_t mode, bool durable) {
    // The name stays in the same folder because rename cannot cross file systems. mkstemp
    // overwrites the X's in place, so temp then holds the real name.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return errno;
    PosixFile file = PosixFile::adopt(fd);
    // mkstemp creates the file for its owner only; fchmod sets `mode` exactly, without the umask.
    int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (!err) err = file.writeAll(bytes.data(), bytes.size());
    if (!err && durable && ::fsync(fd) != 0) err = errno;
    // The file is closed even after a failure, but the earlier error is the one reported.
    if (const int closeErr = file.close(); !err) err = closeErr;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) ::unlink(temp.c_str());
    return err;
}

int openRegularFile(const std::string& path, PosixFile& file, std::int64_t& size, int flags) {
    size = 0;
    if (const int err = openAsOwnLinksAllow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | flags, file))
        return err;
    struct stat st {};
    // The check is made on the open descriptor, so it describes the very file that will be read,
    // even if the path changes meanwhile.
    if (::fstat(file.fd(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    size = st.st_size;
    return 0;
}

int readRegularFile(const std::string& path, std::string& bytes, std::size_t limit, int flags) {
    bytes.clear();
    PosixFile file;
    std::int64_t size = 0;
    if (const int err = openRegularFile(path, file, size, flags)) return err;
    if (static_cast<std::uint64_t>(size) > limit) return EFBIG;
    char block[8192];
    for (;;) {
        std::size_t got = 0;
        if (const int err = file.readSome(block, sizeof block, got)) return err;
        if (got == 0) return 0;
        bytes.append(block, got);
        // The file may grow after its size was taken, so the limit is checked again per block. On
        // this error `bytes` still holds what was read.
        if (bytes.size() > limit) return EFBIG;
    }
}

}  // namespace tessaroy
