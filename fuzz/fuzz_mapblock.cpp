// libFuzzer target: the map block decoder, over whatever the line might deliver.
//
// Checks that decoding never reads or writes outside its tables, that the one-call decoder and the
// character-by-character decoder agree, and that a map is delivered only with a passed checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/codec/mapblock.hpp"
#include "shell/map/switchmap.hpp"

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
      for (const auto& group : map.groups)
        for (const std::uint16_t slot : group)
          if (slot != kd714::kEmptySlot && slot > 254 * 8 + 7) std::abort();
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
  return 0;
}
