/*
 * Pins how NumberEqualNames tells devices of one name apart, in place and with case counting.
 */
#include "engine/DACBuffer.h"

#include <gtest/gtest.h>

namespace tonarium {

TEST(DeviceNames, EqualNamesAreNumberedInIndexOrder) {
    using Names = std::vector<std::string>;
    // A new number can make a name equal to a later one, and both are numbered again, as in the
    // third row.
    const struct {
        Names in, out;
    } cases[] = {
        {{"X", "Y", "X"}, {"X [1]", "Y", "X [2]"}},
        {{"X", "X", "X"}, {"X [1]", "X [2]", "X [3]"}},
        {{"X", "X", "X [1]"}, {"X [1] [1]", "X [2]", "X [1] [2]"}},
        {{"X [1]", "X", "X"}, {"X [1]", "X [1]", "X [2]"}},
        {{"Speakers", "speakers"}, {"Speakers", "speakers"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        Names names = c.in;
        NumberEqualNames(names);
        EXPECT_EQ(names, c.out);
    }
}

}  // namespace tonarium
