// The reader of the text form (and of the JSON that show prints) on any bytes: it never crashes, every
// error has a line within the text and a reason that is printable and short, and a text that reads holds only
// bytes (as a map file does) and writes back to a text that reads to the same map (a JSON input also through
// the JSON).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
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

  // Back through the writers: the lines (or JSON objects) of what differs from the default map, which is
  // what the reader starts from, read to the same map. Writing only those keeps each run short, so that
  // the fuzzer spends its time on the reader.
  const SwitchMap defaults = default_map();
  std::string written = std::string(text::kTextHeader) + "\n";
  nlohmann::ordered_json panels = nlohmann::ordered_json::array();
  for (int p = 0; p < kPanels; ++p) {
    nlohmann::ordered_json switches = nlohmann::ordered_json::array();
    for (int s = 0; s < kSwitches; ++s) {
      const int a = switch_address(s, p);
      if (result.map.card[a] == defaults.card[a] && result.map.slot[a] == defaults.slot[a]) continue;
      written += text::switch_line(result.map, p, s) + "\n";
      switches.push_back(text::switch_json(result.map, p, s));
    }
    if (!switches.empty()) panels.push_back({{"panel", p + 1}, {"switches", std::move(switches)}});
  }
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (int g = 0; g < kGroups; ++g) {
    if (std::equal(std::begin(result.map.groups[g]), std::end(result.map.groups[g]),
                   std::begin(defaults.groups[g])))
      continue;
    written += text::group_line(result.map, g) + "\n";
    groups.push_back(text::group_json(result.map, g));
  }
  const text::ReadResult again = text::read_map_text(written);
  if (!again.ok() || !(again.map == result.map)) std::abort();
  // The JSON writer too, for a map read from JSON.
  const std::size_t first = input.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && input[first] == '{') {
    const nlohmann::ordered_json doc = {{"panels", std::move(panels)}, {"groups", std::move(groups)}};
    const text::ReadResult from_json = text::read_map_json(doc.dump());
    if (!from_json.ok() || !(from_json.map == result.map)) std::abort();
  }
  return 0;
}
