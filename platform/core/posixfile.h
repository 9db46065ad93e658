#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaroy {

// A file descriptor that is closed when it goes out of scope, whatever path the code
// takes. Operations return 0 or the errno of the failed call.
class PosixFile {
  public:
    PosixFile() = default;
    ~PosixFile();
    PosixFile(PosixFile&& other) noexcept;
    PosixFile& operator=(PosixFile&& other) noexcept;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    // Takes over a descriptor opened elsewhere.
    static PosixFile adopt(int fd) {
        PosixFile file;
        file.fd_ = fd;
        return file;
    }
    // Opens with O_CLOEXEC added, so that no program started later inherits the file.
    int open(const std::string& path, int flags, mode_t mode = 0666);
    // The same, for `name` relative to the folder open as `folder` (openat).
    int openAt(const PosixFile& folder, const std::string& name, int flags, mode_t mode = 0666);
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads up to `size` bytes into `data`; the count read goes to `got` (0 at the end).
    int readSome(char* data, std::size_t size, std::size_t& got);
    // Reads up to `size` bytes from `offset` without moving the file position; the count read
    // goes to `got`, short only at the end of the file.
    int readAt(std::int64_t offset, char* data, std::size_t size, std::size_t& got) const;
    // Writes every byte, going on after partial writes. A write that stores nothing
    // while bytes remain is reported as ENOSPC: the device took no more.
    int writeAll(const char* data, std::size_t size);
    // Closes now, so that an error of the last write the system held back is seen.
    int close();

  private:
    int fd_ = -1;
};

// Writes `bytes` into a new file beside `path` and renames it over `path`, so that a
// failed write never leaves half a file and a link at `path` is replaced, not followed.
// With `durable`, the bytes reach the disk before the rename. Returns 0 or the errno.
int replaceFile(const std::string& path, const std::string& bytes, mode_t mode, bool durable);

// Opens a regular file for reading, its size going to `size`. The open never blocks: a
// folder is refused as EISDIR, a named pipe or a device as EACCES, and neither is waited
// on. `flags` adds open flags such as O_NOFOLLOW. Returns 0 or the errno.
int openRegularFile(const std::string& path, PosixFile& file, std::int64_t& size, int flags = 0);

// Reads a whole regular file of at most `limit` bytes into `bytes`, opened as openRegularFile
// opens it. Returns 0 or the errno; EFBIG for a longer file.
int readRegularFile(const std::string& path, std::string& bytes, std::size_t limit, int flags = 0);

}  // namespace tessaroy
