// The nine preset scales, in list order. The list index of a name is its row.
// The engine starts on the default row; the panel and tonarium-cli offer them all.
#pragma once

#include "engine/Counts.h"

namespace tonarium {

struct ScaleRow {
    const char* name;
    double frequency[kToneCount];
};

inline constexpr int kScaleCount = 9;
inline constexpr int kDefaultScaleRow = 6;  // "[7] ... Earthly Scale"

inline constexpr ScaleRow kScaleTable[kScaleCount] = {
    {"[1] ... Angelic Scale", {111, 222, 333, 444, 555, 666, 777, 888, 999}},
    {"[2] ... Second Scale", {123, 234, 345, 456, 567, 678, 789, 891, 912}},
    {"[3] ... Third Scale", {135, 246, 357, 468, 579, 681, 792, 813, 924}},
    {"[4] ... Fourth Scale", {147, 258, 369, 471, 582, 693, 714, 825, 936}},
    {"[5] ... Universal Scale", {159, 261, 372, 483, 594, 615, 726, 837, 948}},
    {"[6] ... Sixth Scale", {162, 273, 384, 495, 516, 627, 738, 849, 951}},
    {"[7] ... Earthly Scale", {174, 285, 396, 417, 528, 639, 741, 852, 963}},
    {"[8] ... Divine Scale", {186, 297, 318, 429, 531, 642, 753, 864, 975}},
    {"[9] ... Natural Scale (432 Hz)", {198, 219, 321, 432, 543, 654, 765, 876, 987}},
};

}  // namespace tonarium
