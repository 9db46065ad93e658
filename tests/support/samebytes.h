#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tessaroy::test {

// Compares contents without printing megabytes of bytes when they differ.
inline ::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first;
    return ::testing::AssertionFailure()
           << got.size() << " bytes where " << want.size()
           << " were expected, first different at byte " << (at - got.begin());
}

}  // namespace tessaroy::test
