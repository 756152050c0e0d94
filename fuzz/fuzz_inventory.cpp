// The inventory reader on any bytes: it never crashes (the TOML library's parse included), every fault has
// a line within the text (or none, for a fault of the whole file) and a reason, and an inventory that
// reads has units with good names, a port and a map each, on ports of their own, in line order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "fleet/model/inventory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kd714;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const fleet::InventoryResult result = fleet::parse_inventory(input, "site");
  std::size_t lines = 1;
  for (const char c : input) lines += c == '\n';
  for (const auto& f : result.faults)
    if (f.reason.empty() || f.line < 0 || static_cast<std::size_t>(f.line) > lines) std::abort();
  if (!result.ok()) return 0;
  int last = 0;
  std::set<std::string> ports;
  for (const fleet::Unit& u : result.inventory.units) {
    std::string why;
    if (!fleet::good_unit_name(u.name, why) || u.port.empty() || u.map.empty()) std::abort();
    if (u.line < last || static_cast<std::size_t>(u.line) > lines) std::abort();
    last = u.line;
    if (!ports.insert(u.port).second) std::abort();
    if (u.map_path.empty() || (u.map[0] != '/' && u.map_path != "site/" + u.map)) std::abort();
  }
  return 0;
}
