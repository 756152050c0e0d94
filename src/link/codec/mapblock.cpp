/*
 * Turns a switch map into the characters of a map block and back. Encoding writes the sections in
 * block order, each helper returning the place after what it wrote, and takes the checksum from a
 * separate pass over the same map. Decoding is a state machine fed one character at a time: digits
 * pair up into entries that are summed as they complete, and the group words wait in a table of
 * their own until the checksum has passed.
 */
#include "link/codec/mapblock.hpp"

namespace kd714 {

namespace {

// Writes the low byte of a table entry as a hex pair.
std::uint8_t* put_pair(std::uint8_t* out, unsigned byte) {
  *out++ = hex_digit((byte >> 4) & 0x0F);
  *out++ = hex_digit(byte & 0x0F);
  return out;
}

// Writes the member word of a slot value and adds its share to the checksum counter.
std::uint8_t* put_member(std::uint8_t* out, std::uint16_t s, std::uint16_t& csum) {
  if (s == kEmptySlot) {
    for (int i = 0; i < 4; ++i) *out++ = 'F';
    csum = static_cast<std::uint16_t>(csum + 255 + 255);
    return out;
  }
  const unsigned high = (s >> 3) & 0x1F;
  *out++ = '0';
  *out++ = static_cast<std::uint8_t>(0x30 + high);
  *out++ = hex_digit((s & 7u) * 2);
  *out++ = '0';
  // The counter's low byte must match what the receiver adds from the two pairs. For s = 29 the
  // text is "03A0", pairs 0x03 and 0xA0; here 3 + 928 = 931 = 0x3A3, whose low byte 0xA3 is the
  // same.
  csum = static_cast<std::uint16_t>(csum + high);
  csum = static_cast<std::uint16_t>(csum + static_cast<std::uint16_t>(s << 5));
  return out;
}

// The checksum counter after the three sections.
std::uint16_t data_sum(const SwitchMap& map) {
  std::uint16_t csum = 0;
  // Whole entries are added although only low bytes are sent: the higher bits are multiples of 256
  // and leave the low byte alone.
  for (const std::uint16_t entry : map.card) csum = static_cast<std::uint16_t>(csum + entry);
  for (const std::uint16_t entry : map.slot) csum = static_cast<std::uint16_t>(csum + entry);
  // put_member is called here for the sum alone; its text is overwritten each time.
  std::uint8_t scratch[4];
  for (const auto& group : map.groups)
    for (const std::uint16_t s : group) put_member(scratch, s, csum);
  return csum;
}

}  // namespace

std::uint8_t hex_digit(unsigned nibble) {
  return static_cast<std::uint8_t>(nibble < 10 ? 0x30 + nibble : 0x37 + nibble);
}

std::uint16_t digit_value(std::uint8_t c) {
  return static_cast<std::uint16_t>(c < 0x3A ? c - 0x30 : c - 0x37);
}

// The negative of the sum modulo 256: a low byte of 0x7F gives 0x80 + 1 = 0x81, and 0x7F + 0x81 =
// 0x100.
unsigned mapblock_checksum(const SwitchMap& map) { return ((data_sum(map) ^ 0xFFu) & 0xFFu) + 1; }

MapBlock encode_mapblock(const SwitchMap& map) {
  MapBlock block{};
  std::uint8_t* out = block.data();
  for (const std::uint16_t entry : map.card) out = put_pair(out, entry & 0xFFu);
  for (const std::uint16_t entry : map.slot) out = put_pair(out, entry & 0xFFu);
  std::uint16_t unused = 0;
  for (const auto& group : map.groups)
    for (const std::uint16_t s : group) out = put_member(out, s, unused);
  const unsigned checksum = mapblock_checksum(map);
  // 256 goes out as "00": only bits 7-4 and 3-0 are sent.
  put_pair(out, checksum & 0xFFu);
  return block;
}

void MapBlockDecoder::reset() {
  state_ = State::kData;
  position_ = 0;
  csum_ = 0;
  map_ = SwitchMap{};
  for (std::uint16_t& entry : temppat_) entry = 0;
}

void MapBlockDecoder::store(std::uint8_t c) {
  // The position selects the section, the entry within it and which digit of the pair this is.
  std::uint16_t* entry = nullptr;
  const std::size_t at = position_;
  if (at < kSlotOffset) {
    entry = &map_.card[at / 2];
  } else if (at < kGroupOffset) {
    entry = &map_.slot[(at - kSlotOffset) / 2];
  } else {
    entry = &temppat_[(at - kGroupOffset) / 2];
  }
  const std::uint16_t value = digit_value(c);
  // Section offsets are even, so an even position is a high digit in each section. The sum waits
  // for the second digit, so no half entry is counted: '3' then 'A' gives 48, then 58.
  if (at % 2 == 0) {
    *entry = static_cast<std::uint16_t>(value * 16u);
  } else {
    *entry = static_cast<std::uint16_t>(*entry + value);
    csum_ = static_cast<std::uint16_t>(csum_ + *entry);
  }
}

void MapBlockDecoder::decode_members() {
  for (int k = 0; k < kGroups * kSlots; ++k) {
    const unsigned b1 = temppat_[2 * k] & 0xFFu;
    const unsigned b2 = temppat_[2 * k + 1];
    // The pairs 0x03 and 0xA0 give 3 * 8 + 5 = 29.
    map_.groups[k / kSlots][k % kSlots] =
        b1 == 0xFF ? kEmptySlot : static_cast<std::uint16_t>(b1 * 8 + ((b2 >> 5) & 7u));
  }
}

MapBlockDecoder::State MapBlockDecoder::feed(std::uint8_t c) {
  switch (state_) {
    case State::kData:
      // Tested before store, so the character reaches neither the tables nor the counter.
      if (c < 0x10) {
        ++position_;
        state_ = State::kControlChar;
        break;
      }
      store(c);
      if (++position_ == kChecksumOffset) state_ = State::kChecksumHigh;
      break;
    case State::kChecksumHigh:
      ++position_;
      csum_ = static_cast<std::uint16_t>(csum_ + digit_value(c) * 16u);
      state_ = State::kChecksumLow;
      break;
    case State::kChecksumLow:
      ++position_;
      csum_ = static_cast<std::uint16_t>(csum_ + digit_value(c));
      if ((csum_ & 0xFFu) == 0) {
        decode_members();
        state_ = State::kAccepted;
      } else {
        state_ = State::kBadChecksum;
      }
      break;
    default:
      break;
  }
  return state_;
}

MapBlockResult decode_mapblock(const std::uint8_t* data, std::size_t size, SwitchMap& map) {
  MapBlockDecoder decoder;
  for (std::size_t i = 0; i < size && !decoder.finished(); ++i) decoder.feed(data[i]);
  switch (decoder.state()) {
    case MapBlockDecoder::State::kAccepted:
      map = decoder.map();
      return MapBlockResult::kOk;
    case MapBlockDecoder::State::kControlChar:
      return MapBlockResult::kControlChar;
    case MapBlockDecoder::State::kBadChecksum:
      return MapBlockResult::kBadChecksum;
    // The unfinished states end here, as after empty input.
    default:
      return MapBlockResult::kShort;
  }
}

}  // namespace kd714
