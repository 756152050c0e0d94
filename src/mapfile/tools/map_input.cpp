/*
 * Turns raw bytes into a map by judging their content, not a file name. read_map_input fetches the
 * bytes under the size limit and hands them to read_map_bytes, which first settles whether they
 * are binary, then whether they hold anything, and last whether they are JSON or the text form.
 * Each refusal writes its reason to err and gives nullopt.
 */
#include "mapfile/tools/map_input.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string_view>

#include "mapfile/codec/format.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/lines/lines.hpp"
#include "mapfile/lines/utf8.hpp"
#include "mapfile/text/maptext.hpp"

namespace kd714::tools {

namespace {

// Whether bytes hold a control character that no text has (NUL and the like; tab, line ends and form
// feed aside).
bool binary(std::string_view bytes) {
  return std::ranges::any_of(bytes, [](char c) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control
    // character, so UTF-8 text would count as binary.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f';
  });
}

// Whether bytes are well-formed UTF-8 throughout, as every text is.
bool utf8(std::string_view bytes) {
  char32_t cp = 0;
  // n is set in the body before the loop's step uses it; a length of 0 returns at once, so each
  // step shortens bytes.
  for (std::size_t n = 0; !bytes.empty(); bytes.remove_prefix(n))
    if ((n = lines::utf8_sequence(bytes, cp)) == 0) return false;
  return true;
}

void tell_not_a_map(const std::string& name, const std::string& length, std::ostream& err) {
  err << name << ": not a map file (" << length << "; a map file has " << kMapFileSize
      << "), nor its text form or JSON\n";
}

}  // namespace

std::optional<std::string> nothing_in(std::string_view bytes) {
  if (bytes.empty()) return "empty";
  const std::string_view text = lines::without_byte_order_mark(bytes);
  if (text.empty()) return "only a byte-order mark";
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return "only blank lines";
  return std::nullopt;
}

std::optional<MapInput> read_map_bytes(std::string bytes, const std::string& name, std::ostream& err,
                                       EmptyInput empty) {
  MapInput input;
  input.bytes = std::move(bytes);
  // The view is taken after the move, since it must point into the string that input now owns.
  const std::string_view text = lines::without_byte_order_mark(input.bytes);
  const bool map_file_size = input.bytes.size() == kMapFileSize;
  if (binary(text) || (map_file_size && !utf8(text))) {
    if (!map_file_size) {
      tell_not_a_map(name, std::to_string(input.bytes.size()) + " bytes", err);
      return std::nullopt;
    }
    input.form = MapInput::Form::kMapFile;
    decode_mapfile(reinterpret_cast<const std::uint8_t*>(input.bytes.data()), input.bytes.size(), input.map);
    return input;
  }
  // With kDefaultMap an empty input goes on to the text reader as kText.
  if (const std::optional<std::string> nothing = nothing_in(input.bytes);
      nothing && empty == EmptyInput::kRefuse) {
    err << name << ": " << *nothing << ", no map file and no line of the text form or of JSON\n";
    return std::nullopt;
  }
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // npos is tested first, as blank input has no character to index.
  input.form =
      first != std::string_view::npos && text[first] == '{' ? MapInput::Form::kJson : MapInput::Form::kText;
  text::ReadResult read = text::read_map_source(text);
  if (!read.ok()) {
    for (const text::LineError& e : read.errors) {
      err << name;
      if (e.line > 0) err << ":" << e.line;
      err << ": " << e.reason << "\n";
    }
    return std::nullopt;
  }
  input.map = read.map;
  return input;
}

std::optional<MapInput> read_map_input(const std::string& path, std::ostream& err, EmptyInput empty) {
  // Held back so that err gets read_input's words only when it fails.
  std::ostringstream why;
  std::optional<std::string> bytes = read_input(path, why, kMaxMapInput);
  if (!bytes) {
    err << why.str();
    return std::nullopt;
  }
  // Exactly kMaxMapInput bytes still pass; one more is refused before any parsing.
  if (bytes->size() > kMaxMapInput) {
    tell_not_a_map(input_name(path), input_length(path, bytes->size()), err);
    return std::nullopt;
  }
  return read_map_bytes(std::move(*bytes), input_name(path), err, empty);
}

}  // namespace kd714::tools
