// A map as the tools take it: a map file, its text form or its JSON, told apart by their bytes.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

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

// What an input with nothing in it is: a failed command before a pipe, a save cut short by a full disc.
enum class EmptyInput {
  kRefuse,      // no map: told as such
  kDefaultMap,  // the default map: git gives an empty base to a file that both sides added
};

// Why bytes hold nothing to read a map from, or nothing when they hold something: "empty" (no byte),
// "only a byte-order mark", "only blank lines" (white space, after a byte-order mark or not). A text of
// comments alone, such as the header that show writes, is something: the default map.
std::optional<std::string> nothing_in(std::string_view bytes);

// The map that bytes hold, named in messages as name. Bytes that hold a control character that no text
// has (every map file made by the editors or read from a unit holds many) are a map file when they are
// exactly 2112, else not a map; so are 2112 bytes that are not UTF-8 (a unit's erased memory, all
// 0xFF). Other bytes are the text form, or its JSON when their first character other than white space
// is "{", so that a text of a map file's length with a bad line is told by its line. An input with
// nothing in it (nothing_in) is no map, unless empty says otherwise. A text that does not read is told
// on err by its lines ("NAME:LINE: reason"), every other refusal as one line naming the input; then
// nothing is given.
std::optional<MapInput> read_map_bytes(std::string bytes, const std::string& name, std::ostream& err,
                                       EmptyInput empty = EmptyInput::kRefuse);

// The same of the bytes of the file that path names ("-": standard input), read to at most
// kMaxMapInput bytes; a file that cannot be read is told with the system's reason.
std::optional<MapInput> read_map_input(const std::string& path, std::ostream& err,
                                       EmptyInput empty = EmptyInput::kRefuse);

}  // namespace kd714::tools
