/*
 * Decides from the bytes of an input whether it is a map file, text or JSON, and decodes it.
 * Length and control characters settle clear binaries first; the rest is parsed as text, and for
 * an input of a map file's length the outcome of that parse helps to choose. A failure is told on
 * err and gives no map.
 */
#include "mapfile/tools/map_input.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string_view>

#include "mapfile/codec/format.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/lines/lines.hpp"
#include "mapfile/merge/merge.hpp"
#include "mapfile/text/maptext.hpp"

namespace kd714::tools {

namespace {

// Whether text holds a line that names a switch or a group.
bool names_a_switch_or_group(std::string_view text) {
  // Once a line has matched, the later ones are passed over without being parsed.
  bool named = false;
  lines::for_each_line(text, [&](int, std::string_view line) { named = named || merge::line_subject(line); });
  return named;
}

// Whether bytes hold a control character that no text has (NUL and the like; tab, line ends and form
// feed aside).
bool binary(std::string_view bytes) {
  return std::ranges::any_of(bytes, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f';
  });
}

}  // namespace

std::optional<MapInput> read_map_input(const std::string& path, std::ostream& err) {
  std::ostringstream why;
  std::optional<std::string> bytes = read_input(path, why, kMaxMapInput);
  if (!bytes) {
    err << why.str();
    return std::nullopt;
  }
  MapInput input;
  input.bytes = std::move(*bytes);
  // Moves input out, so a call must be the last step: text points into its bytes.
  const auto as_map_file = [&] {
    input.form = MapInput::Form::kMapFile;
    decode_mapfile(reinterpret_cast<const std::uint8_t*>(input.bytes.data()), input.bytes.size(), input.map);
    return std::move(input);
  };
  const std::string_view text = lines::without_byte_order_mark(input.bytes);
  const bool too_long = input.bytes.size() > kMaxMapInput;
  if (too_long || binary(text)) {
    if (input.bytes.size() == kMapFileSize) return as_map_file();
    err << input_name(path) << ": not a map file (" << input_length(path, input.bytes.size())
        << "; a map file has " << kMapFileSize << "), nor its text form or JSON\n";
    return std::nullopt;
  }
  text::ReadResult read = text::read_map_source(text);
  // A good parse alone is not enough: 2112 bytes of blank lines or comments name no switch, and
  // without the header they count as a map file.
  const bool as_text = text.substr(0, text::kTextHeader.size()) == text::kTextHeader ||
                       (read.ok() && names_a_switch_or_group(text));
  if (input.bytes.size() == kMapFileSize && !as_text) return as_map_file();
  // An empty input has no first character and so counts as text.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  input.form =
      first != std::string_view::npos && text[first] == '{' ? MapInput::Form::kJson : MapInput::Form::kText;
  if (!read.ok()) {
    for (const text::LineError& e : read.errors) {
      err << input_name(path);
      if (e.line > 0) err << ":" << e.line;
      err << ": " << e.reason << "\n";
    }
    return std::nullopt;
  }
  input.map = read.map;
  return input;
}

}  // namespace kd714::tools
