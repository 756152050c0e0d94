// libFuzzer target: the map block decoder, over whatever the line might deliver.
//
// Checks that decoding never reads or writes outside its tables, that the one-call decoder and the
// character-by-character decoder agree, and that a map is delivered only with a passed checksum. Then the
// other way round: the input taken as a map whose values fit the line (card and slot entries of 8 bits,
// group slots below 80 or empty) is encoded, and the block must be upper-case hex and decode to that map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/codec/mapblock.hpp"
#include "shell/map/switchmap.hpp"

namespace {

bool is_upper_hex(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The input, repeated as far as needed, as a map that the line carries whole.
kd714::SwitchMap map_of(const std::uint8_t* data, std::size_t size) {
  kd714::SwitchMap m{};
  std::size_t at = 0;
  const auto next = [&]() -> std::uint8_t { return size == 0 ? 0 : data[at++ % size]; };
  for (auto& w : m.card) w = next();
  for (auto& w : m.slot) w = next();
  for (auto& group : m.groups)
    for (auto& slot : group) {
      const std::uint8_t b = next();
      slot = b >= 80 ? kd714::kEmptySlot : b;
    }
  return m;
}

void round_trip(const std::uint8_t* data, std::size_t size) {
  const kd714::SwitchMap map = map_of(data, size);
  const kd714::MapBlock block = kd714::encode_mapblock(map);
  for (const std::uint8_t c : block)
    if (!is_upper_hex(c)) std::abort();
  kd714::SwitchMap back{};
  if (kd714::decode_mapblock(block.data(), block.size(), back) != kd714::MapBlockResult::kOk) std::abort();
  if (!(back == map)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kd714::MapBlockDecoder;
  using kd714::MapBlockResult;

  static kd714::SwitchMap map;
  map = kd714::default_map();
  map.card[0] = 0xBEEF;  // a value no block can deliver unless it passed
  const MapBlockResult result = kd714::decode_mapblock(data, size, map);

  MapBlockDecoder decoder;
  std::size_t fed = 0;
  while (fed < size && !decoder.finished()) decoder.feed(data[fed++]);
  if (decoder.position() != fed) std::abort();

  switch (decoder.state()) {
    case MapBlockDecoder::State::kAccepted:
      if (result != MapBlockResult::kOk || (decoder.csum() & 0xFF) != 0) std::abort();
      break;
    case MapBlockDecoder::State::kControlChar:
      if (result != MapBlockResult::kControlChar || data[fed - 1] >= 0x10) std::abort();
      break;
    case MapBlockDecoder::State::kBadChecksum:
      if (result != MapBlockResult::kBadChecksum) std::abort();
      break;
    default:
      if (result != MapBlockResult::kShort || fed != size) std::abort();
      break;
  }
  // The map is written only when the block passed.
  if (result != MapBlockResult::kOk && map.card[0] != 0xBEEF) std::abort();

  round_trip(data, size);
  return 0;
}
