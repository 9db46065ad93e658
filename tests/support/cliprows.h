/*
 * Copies one column of a ClipList into a vector, element i coming from row i, so a test can
 * compare it whole; an empty list gives an empty vector.
 */
#pragma once

#include <string>
#include <vector>

#include "joiner/core/cliplist.h"

namespace tessaroy::test {

// The list's paths and marks, row by row.
inline std::vector<std::string> paths(const joiner::ClipList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.count(); ++i) out.push_back(list.path(i));
    return out;
}

inline std::vector<int> marks(const joiner::ClipList& list) {
    std::vector<int> out;
    for (std::size_t i = 0; i < list.count(); ++i) out.push_back(list.mark(i));
    return out;
}

}  // namespace tessaroy::test
