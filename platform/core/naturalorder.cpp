#include "platform/core/naturalorder.h"

#include <cstddef>

namespace tessaroy {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

unsigned char folded(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Compares the runs of digits that start at a[i] and b[j] by value and moves both past
// them. Leading zeros are skipped, so runs of any length compare without overflow: the
// longer rest is the larger number, and rests of one length compare digit by digit.
int compareNumbers(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j) {
    const auto skipZeros = [](std::string_view s, std::size_t& k) {
        while (k < s.size() && s[k] == '0') ++k;
    };
    const auto runEnd = [](std::string_view s, std::size_t k) {
        while (k < s.size() && isDigit(s[k])) ++k;
        return k;
    };
    skipZeros(a, i);
    skipZeros(b, j);
    const std::size_t aEnd = runEnd(a, i);
    const std::size_t bEnd = runEnd(b, j);
    int result = 0;
    if (aEnd - i != bEnd - j) {
        result = aEnd - i < bEnd - j ? -1 : 1;
    } else {
        const int cmp = a.substr(i, aEnd - i).compare(b.substr(j, bEnd - j));
        result = cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
    }
    i = aEnd;
    j = bEnd;
    return result;
}

int compareLoosely(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            if (const int cmp = compareNumbers(a, i, b, j)) return cmp;
            continue;
        }
        const unsigned char ca = folded(a[i]);
        const unsigned char cb = folded(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

int naturalCompare(std::string_view a, std::string_view b) {
    if (const int cmp = compareLoosely(a, b)) return cmp;
    const int cmp = a.compare(b);
    return cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
}

}  // namespace tessaroy
