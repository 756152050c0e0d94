// The reader of the names file on any bytes: it never crashes, every error has a line within the text and
// a reason, and a file that reads gives names that are UTF-8 without control characters, at most 32
// characters, without blanks around them; written back one a line they read to the same names, and a
// switch line with their comment still reads as the line without it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mapfile/names/names.hpp"
#include "mapfile/text/maptext.hpp"
#include "mapfile/text/named.hpp"
#include "shell/map/switchmap.hpp"

namespace {

// The characters of a name, or -1 when it is not UTF-8 without control characters.
int characters(std::string_view name) {
  int n = 0;
  for (std::size_t i = 0; i < name.size(); ++n) {
    const auto b = static_cast<unsigned char>(name[i]);
    const std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > name.size()) return -1;
    if (b < 0x20 || b == 0x7F || (b == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)) return -1;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return -1;
    i += length;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kd714;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const names::NamesResult result = names::read_names(input);
  std::size_t lines = 1;
  for (const char c : input) lines += c == '\n';
  for (const auto& e : result.errors)
    if (e.reason.empty() || e.line < 1 || static_cast<std::size_t>(e.line) > lines) std::abort();
  if (!result.ok()) return 0;

  std::string again;
  for (int p = 0; p < kPanels; ++p) {
    const std::string& name = result.names.of[p];
    if (name.empty()) continue;
    const int n = characters(name);
    if (n < 1 || n > names::kMaxNameLength) std::abort();
    if (name.front() == ' ' || name.back() == ' ') std::abort();
    again += std::to_string(p + 1) + " " + name + "\n";
  }
  const names::NamesResult back = names::read_names(again);
  if (!back.ok() || back.names.of != result.names.of) std::abort();

  // Every panel's first switch, with its comment, reads as the switch line alone.
  SwitchMap map = default_map();
  for (int p = 0; p < kPanels; ++p) map.slot[switch_address(0, p)] = static_cast<std::uint16_t>((p * 7) % 32);
  std::string text;
  for (int p = 0; p < kPanels; ++p) text += text::named_switch_line(map, p, 0, result.names) + "\n";
  const text::ReadResult read = text::read_map_text(text);
  if (!read.ok() || !(read.map == map)) std::abort();
  return 0;
}
