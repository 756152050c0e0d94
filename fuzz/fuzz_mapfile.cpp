// The map file loader's decoding of any bytes a file may hold: a short input is refused and leaves the
// map untouched; an accepted one takes exactly its first 2112 bytes, which encode back to themselves.
// Then the other way round, for inputs of any length: the input, repeated, taken as a map whose values
// fit the file (8 bits an entry) encodes to a file that decodes to that map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mapfile/codec/format.hpp"
#include "shell/map/switchmap.hpp"

namespace {

void round_trip(const std::uint8_t* data, std::size_t size) {
  using namespace kd714;
  SwitchMap map{};
  std::size_t at = 0;
  const auto next = [&]() -> std::uint8_t { return size == 0 ? 0 : data[at++ % size]; };
  for (auto& w : map.card) w = next();
  for (auto& w : map.slot) w = next();
  for (auto& group : map.groups)
    for (auto& slot : group) slot = next();
  const MapFileBytes bytes = encode_mapfile(map);
  SwitchMap back{};
  if (!decode_mapfile(bytes.data(), bytes.size(), back) || !(back == map)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kd714;
  round_trip(data, size);
  SwitchMap map = default_map();
  const SwitchMap before = map;
  const bool decoded = decode_mapfile(data, size, map);
  if (decoded != (size >= kMapFileSize)) std::abort();
  if (!decoded) {
    if (!(map == before)) std::abort();
    return 0;
  }
  const MapFileBytes bytes = encode_mapfile(map);
  if (std::memcmp(bytes.data(), data, kMapFileSize) != 0) std::abort();
  SwitchMap again{};
  if (!decode_mapfile(bytes.data(), bytes.size(), again) || !(again == map)) std::abort();
  return 0;
}
