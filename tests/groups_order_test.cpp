// The ordering of a group's eight slots after a member change.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>

#include "groups/groupy.hpp"
#include "shell/map/switchmap.hpp"
#include "support/test_values.hpp"

namespace kd714 {
namespace {

using Slots = std::array<std::uint16_t, kSlots>;
using test::E;

// Checks order_group(), which rearranges a group's eight slots in place: ascending, one copy of
// each value, freed places filled with E. A table pairs chosen inputs with exact results, and a
// second test holds 5000 generated groups against the rules alone. Each case passes its own array,
// so no console or global table takes part. The order is purely numeric: E (255) follows the
// members because they are smaller, and 256 ends up behind it.
struct OrderCase {
  const char* what;
  Slots in;
  Slots out;
};

const OrderCase kOrderCases[] = {
    {"all empty stays empty", {E, E, E, E, E, E, E, E}, {E, E, E, E, E, E, E, E}},
    {"ordered members stay", {0, 4, 9, 31, E, E, E, E}, {0, 4, 9, 31, E, E, E, E}},
    {"a changed first slot with its twin further on", {5, 3, E, 5, E, E, E, E}, {3, 5, E, E, E, E, E, E}},
    {"neighbouring twins", {2, 2, 6, E, E, E, E, E}, {2, 6, E, E, E, E, E, E}},
    {"one value eight times", {7, 7, 7, 7, 7, 7, 7, 7}, {7, E, E, E, E, E, E, E}},
    {"twins far apart", {9, 1, 4, 6, 8, 2, 3, 9}, {1, 2, 3, 4, 6, 8, 9, E}},
    {"empty slots in the middle sink", {2, E, 4, E, E, 6, E, 1}, {1, 2, 4, 6, E, E, E, E}},
    {"an empty first slot", {E, 3, 5, 7, E, E, E, E}, {3, 5, 7, E, E, E, E, E}},
    {"descending members", {31, 30, 20, 10, 5, 2, 1, 0}, {0, 1, 2, 5, 10, 20, 30, 31}},
    {"a member in slot 7 moves into view", {1, 2, 3, 4, 5, 6, 20, 0}, {0, 1, 2, 3, 4, 5, 6, 20}},
    {"a member alone in slot 7", {E, E, E, E, E, E, E, 12}, {12, E, E, E, E, E, E, E}},
    {"the largest member moves into slot 7", {0, 1, 2, 3, 4, 5, 31, 6}, {0, 1, 2, 3, 4, 5, 6, 31}},
    {"values from a file above the members", {40, 3, 254, 32, E, 0, E, E}, {0, 3, 32, 40, 254, E, E, E}},
    {"a repeated value from a file", {32, 32, 1, E, E, E, E, E}, {1, 32, E, E, E, E, E, E}},
    {"a value above 255 sorts behind the empty slots",
     {256, 3, E, E, E, E, E, E},
     {3, E, E, E, E, E, E, 256}},
};

TEST(GroupOrder, OrdersTheEightSlots) {
  for (const OrderCase& c : kOrderCases) {
    Slots s = c.in;
    order_group(s.data());
    EXPECT_EQ(s, c.out) << c.what;
  }
}

// Over many groups of repeated and empty values: the result is ascending, holds no value other than 255
// twice, and keeps every distinct value that came in.
TEST(GroupOrder, AnyInputEndsAscendingWithoutRepeats) {
  // The fixed seed repeats the same groups on each run, so a failure can be reproduced.
  std::mt19937 rng(714);
  // Nine values for eight slots make repeats frequent. None exceeds E, so a sorted result also has
  // its empty slots at the end.
  const std::uint16_t alphabet[] = {0, 1, 2, 3, 30, 31, 40, 254, E};
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(alphabet)) - 1);
  for (int round = 0; round < 5000; ++round) {
    Slots s;
    for (auto& v : s) v = alphabet[pick(rng)];
    const std::set<std::uint16_t> before(s.begin(), s.end());
    order_group(s.data());
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    std::set<std::uint16_t> after;
    for (std::uint16_t v : s) {
      if (v != E) {
        EXPECT_TRUE(after.insert(v).second) << "repeated " << v;
      }
    }
    std::set<std::uint16_t> expected = before;
    // E is no member and may fill several slots, so it is left out on both sides.
    expected.erase(E);
    EXPECT_EQ(after, expected);
  }
}

}  // namespace
}  // namespace kd714
