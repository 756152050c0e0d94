// A map as the tools take it: a map file, its text form or its JSON, told apart by their bytes.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include "shell/map/switchmap.hpp"

namespace kd714::tools {

// One map as it was given: its form, its bytes as they are, and the map they read to.
struct MapInput {
  enum class Form { kMapFile, kText, kJson } form = Form::kText;
  std::string bytes;
  SwitchMap map{};
};

// The longest input read: far above any map's text (about 170 KB, its JSON about twice that), and small
// enough that an endless input (/dev/zero) ends at once.
inline constexpr std::size_t kMaxMapInput = 4 * 1024 * 1024;

// Reads a map file, its text form or its JSON from path ("-": standard input). An input of exactly 2112
// bytes is a map file unless it starts with the header that show writes or reads as the text form with
// at least one switch or group line, which no map file's bytes do in practice. An empty input is the
// text of the default map (git gives an empty base to a file that both sides added). A text that does not
// read is told on err by its lines ("FILE:LINE: reason"), bytes that are neither a map file nor a text as
// one line with their length; then nothing is given.
std::optional<MapInput> read_map_input(const std::string& path, std::ostream& err);

}  // namespace kd714::tools
