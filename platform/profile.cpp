#include "platform/profile.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/inifile.h"

namespace tessaroy {

namespace {

// Closes the descriptor on every path out.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failure to close (data not stored) can be reported.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

// The file's bytes; a missing file reads as empty. Returns the errno of a failure.
int readAll(const std::string& file, std::string& out) {
    out.clear();
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? 0 : errno;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        out.append(buf, std::size_t(n));
    }
}

int writeAll(const std::string& file, const std::string& bytes) {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        done += std::size_t(n);
    }
    return fd.close() == 0 ? 0 : errno;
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
    std::string bytes;
    if (readAll(file, bytes) != 0) return std::string(fallback);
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
    std::string bytes;
    if (const int err = readAll(file, bytes)) return err;
    IniDocument doc = IniDocument::parse(bytes);
    doc.setValue(section, key, value);
    return writeAll(file, doc.text());
}

int profileWriteInt(const std::string& file, std::string_view section, std::string_view key,
                    int value) {
    return profileWriteString(file, section, key, std::to_string(value));
}

}  // namespace tessaroy
