// What several tests spell alike: a file's bytes read back from disc, and the empty slot of a group.
// Here once, so that the tests that use them can also be compiled together in one unit.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/map/switchmap.hpp"

namespace kd714::test {

using Bytes = std::vector<std::uint8_t>;

// The whole file at path; empty when it cannot be read.
inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty slot, short for the tables of group contents.
inline constexpr std::uint16_t E = kEmptySlot;

}  // namespace kd714::test
