// The reader of the text form (and of the JSON that show prints) on any bytes: it never crashes, every
// error has a line within the text and a reason that is printable and short, and a text that reads holds only bytes (as a map file
// does) and writes back to a text that reads to the same map (a JSON input also through the JSON).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mapfile/text/mapjson.hpp"
#include "mapfile/text/maptext.hpp"
#include "shell/map/switchmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kd714;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const text::ReadResult result = text::read_map_source(input);
  std::size_t lines = 1;
  for (const char c : input) lines += c == '\n';
  for (const auto& e : result.errors) {
    if (e.reason.empty() || e.line < 0 || static_cast<std::size_t>(e.line) > lines) std::abort();
    // A message goes to a terminal: printable and short, whatever the input holds.
    if (e.reason.size() > 400) std::abort();
    for (const char c : e.reason)
      if (c < 0x20 || c > 0x7E) std::abort();
  }
  if (!result.ok()) return 0;
  for (int a = 0; a < kAddresses; ++a)
    if (result.map.card[a] > 0xFF || result.map.slot[a] > 0xFF) std::abort();
  for (const auto& group : result.map.groups)
    for (const auto slot : group)
      if (slot > 0xFF) std::abort();

  const text::ReadResult again = text::read_map_text(text::write_map_text(result.map));
  if (!again.ok() || !(again.map == result.map)) std::abort();
  // The JSON writer too, for a map read from JSON (the costlier round trip, kept to those inputs).
  const std::size_t first = input.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && input[first] == '{') {
    const text::ReadResult from_json = text::read_map_json(text::map_json(result.map).dump());
    if (!from_json.ok() || !(from_json.map == result.map)) std::abort();
  }
  return 0;
}
