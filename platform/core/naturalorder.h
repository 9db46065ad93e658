#pragma once

#include <string_view>

namespace tessaroy {

// The order in which a file manager lists a folder: names compared with letter case aside
// and runs of digits compared by value, so "part2" comes before "part10" and "MVI_0003"
// between "mvi_2" and "MVI_4". Names that this leaves equal ("a01" and "a1", "A" and "a")
// are ordered by their bytes, so the order is total and the same on every run.
// Letter case is that of ASCII; other bytes, UTF-8 or not, compare by their value.
int naturalCompare(std::string_view a, std::string_view b);

inline bool naturalLess(std::string_view a, std::string_view b) {
    return naturalCompare(a, b) < 0;
}

}  // namespace tessaroy
