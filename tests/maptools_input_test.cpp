// The one reader of a map in any of its forms, which every map tool, send, verify and the fleet use: which
// bytes are a map file, a text or JSON, and which are no map at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "mapfile/codec/format.hpp"
#include "mapfile/tools/map_input.hpp"

namespace kd714::tools {
namespace {

namespace fs = std::filesystem;
using Form = MapInput::Form;

std::string map_file_bytes(const SwitchMap& map) {
  const MapFileBytes bytes = encode_mapfile(map);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The default map with panel 1's switch 2 keying destination 4 from source 3.
SwitchMap edited_map() {
  SwitchMap map = default_map();
  map.card[switch_address(1, 0)] = 3;
  map.slot[switch_address(1, 0)] = 2;
  return map;
}

// The map of a map file of every byte b: a unit's erased memory is all 0xFF.
SwitchMap map_of_bytes(char b) {
  const std::string bytes(kMapFileSize, b);
  SwitchMap map{};
  decode_mapfile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), map);
  return map;
}

constexpr const char* kLine = "panel 1 switch 2 plain source 3 destination 4\n";

// A text of exactly the size of a map file: first, then comment lines filling it up.
std::string text_of_map_file_size(const std::string& first) {
  std::string text = first;
  while (text.size() < kMapFileSize) text += "# a comment that fills the text up\n";
  text.resize(kMapFileSize - 1);
  return text + "\n";
}

struct Case {
  const char* what;
  std::string bytes;
  std::optional<Form> form;  // nullopt: no map
  SwitchMap map;             // the map given, when one is
  std::string message;       // what err holds, when no map is given
};

TEST(MapInput, TellsTheFormFromTheBytesAndRefusesAnInputWithNothingInIt) {
  const std::string none = "x.map: ";
  const std::string no_map = ", no map file and no line of the text form or of JSON\n";
  const Case cases[] = {
      {"nothing at all", "", std::nullopt, {}, none + "empty" + no_map},
      {"blank lines", "\n  \t\r\n\f\n", std::nullopt, {}, none + "only blank lines" + no_map},
      {"a byte-order mark alone", "\xEF\xBB\xBF", std::nullopt, {}, none + "only a byte-order mark" + no_map},
      {"a byte-order mark and a line end",
       "\xEF\xBB\xBF\r\n",
       std::nullopt,
       {},
       none + "only blank lines" + no_map},
      {"a map file's size of line ends",
       std::string(kMapFileSize, '\n'),
       std::nullopt,
       {},
       none + "only blank lines" + no_map},
      {"the header alone", "# kd714 map text 1\n", Form::kText, default_map(), ""},
      {"a comment without a line end", "# the default map", Form::kText, default_map(), ""},
      {"a line", kLine, Form::kText, edited_map(), ""},
      {"a line after a byte-order mark", std::string("\xEF\xBB\xBF") + kLine, Form::kText, edited_map(), ""},
      {"an empty JSON object", " \n{}\n", Form::kJson, default_map(), ""},
      {"a map file", map_file_bytes(edited_map()), Form::kMapFile, edited_map(), ""},
      {"a map file of zero bytes", std::string(kMapFileSize, '\0'), Form::kMapFile, map_of_bytes('\0'), ""},
      {"a map file of 0xFF bytes", std::string(kMapFileSize, '\xFF'), Form::kMapFile, map_of_bytes('\xFF'),
       ""},
      {"a text of a map file's size", text_of_map_file_size(kLine), Form::kText, edited_map(), ""},
      {"a text of a map file's size with a bad line",
       text_of_map_file_size("panel 1 switch 2 plain source 99\n"),
       std::nullopt,
       {},
       "x.map:1: "},
      {"a map file cut short",
       std::string(kMapFileSize - 1, '\0'),
       std::nullopt,
       {},
       "x.map: not a map file (2111 bytes; a map file has 2112), nor its text form or JSON\n"},
      {"a map file and a byte more",
       std::string(kMapFileSize + 1, '\x07'),
       std::nullopt,
       {},
       "x.map: not a map file (2113 bytes; a map file has 2112), nor its text form or JSON\n"},
      {"a bad line", "panel 1 switch 2 plain source 99\n", std::nullopt, {}, "x.map:1: "},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    const std::optional<MapInput> input = read_map_bytes(c.bytes, "x.map", err);
    ASSERT_EQ(input.has_value(), c.form.has_value()) << c.what << ": " << err.str();
    if (input) {
      EXPECT_EQ(input->form, *c.form) << c.what;
      EXPECT_TRUE(input->map == c.map) << c.what;
      EXPECT_EQ(input->bytes, c.bytes) << c.what;
      EXPECT_EQ(err.str(), "") << c.what;
    } else {
      EXPECT_EQ(err.str().substr(0, c.message.size()), c.message) << c.what;
    }
  }
}

// Only a merge's base takes an input with nothing in it, as the default map: git gives an empty base to a
// file that both sides added.
TEST(MapInput, AnEmptyInputIsTheDefaultMapOnlyWhereTheCallerSaysSo) {
  for (const std::string bytes : {"", "\n\n", "\xEF\xBB\xBF"}) {
    std::ostringstream err;
    const std::optional<MapInput> input = read_map_bytes(bytes, "base", err, EmptyInput::kDefaultMap);
    ASSERT_TRUE(input) << err.str();
    EXPECT_TRUE(input->map == default_map());
    EXPECT_EQ(input->form, Form::kText);
  }
}

// From a path: the file's own bytes, and a file that cannot be read or is far too long told as such.
TEST(MapInput, ReadsTheFileAPathNames) {
  std::string pattern = (fs::temp_directory_path() / "kd714-input.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  struct PathCase {
    std::string path;
    bool map;
    std::string message;
  };
  const PathCase cases[] = {
      {write("edited.map", map_file_bytes(edited_map())), true, ""},
      {write("empty.map", ""), false, "empty.map: empty, no map file"},
      {"/dev/null", false, "/dev/null: empty, no map file"},
      {write("huge.txt", std::string(kMaxMapInput + 10, '#')), false,
       "huge.txt: not a map file (4194314 bytes; a map file has 2112)"},
      {dir.string(), false, ": cannot be read: Is a directory"},
      {(dir / "missing.map").string(), false, "missing.map: No such file or directory"},
  };
  for (const PathCase& c : cases) {
    std::ostringstream err;
    const std::optional<MapInput> input = read_map_input(c.path, err);
    EXPECT_EQ(input.has_value(), c.map) << c.path << ": " << err.str();
    EXPECT_NE(err.str().find(c.message), std::string::npos) << c.path << ": " << err.str();
    if (input) {
      EXPECT_TRUE(input->map == edited_map());
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kd714::tools
