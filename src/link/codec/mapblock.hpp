// The map block: the hexadecimal image of the switch map that travels on the serial line, in both
// directions. It follows the opening STX (0x02), which is not part of it:
//
//   offset 0     2048 characters  card information: the low byte of card[a] as a hex pair, a = 0..1023
//   offset 2048  2048 characters  slot information: the low byte of slot[a] as a hex pair
//   offset 4096   256 characters  group information: the member word of groups[g][k], g = 0..7, k = 0..7
//   offset 4352     2 characters  the checksum byte as a hex pair
//
// Hex pair: the high nibble first; 0..9 become '0'..'9', 10..15 become 'A'..'F' (upper case only).
// Member word of a slot value s: 255 (empty) is "FFFF"; any other s is '0', the character
// 0x30 + ((s >> 3) & 0x1F), the hex digit of (s & 7) * 2, and '0' -- for s below 80 the 16-bit value
// s * 32 as two hex pairs, high byte first.
// Checksum byte: a 16-bit counter, wrapping, adds every whole card and slot entry, then for each group
// slot 255 twice when it is empty, else (s >> 3) & 0x1F and (s << 5) cut to 16 bits; the byte sent is
// ((sum ^ 0xFF) & 0xFF) + 1, 1..256, of which only the low 8 bits go out (256 as "00"). The data bytes
// and the checksum byte then add up to 0 modulo 256. For the default map it is 0x80, "80".
//
// Receiving: each character is taken as its low byte c and has the digit value c - 0x30 when c < 0x3A,
// otherwise c - 0x37, modulo 65536 (so lower-case 'a' is 42 and raises nothing by itself). In the three
// data sections a character below 0x10 ends the block as a failure; that is also how a receive that
// timed out (character 0) shows. Characters 0 and 1 of a section make entry 0, 2 and 3 entry 1, and so
// on: the first sets the entry to its value * 16, the second adds its value, in 16-bit unsigned
// arithmetic, and the completed entry is added whole to the checksum counter. The two checksum
// characters are not tested for control characters; the first adds its value * 16, the second its
// value. The block is accepted when the low 8 bits of the counter are then 0. The 128 group entries
// become the 64 slots: with b1 = entry[2k] & 0xFF and b2 = entry[2k + 1], slot k is 255 when b1 is 0xFF,
// else b1 * 8 + ((b2 >> 5) & 7).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "link/codec/protocol.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714 {

inline constexpr std::size_t kCardChars = 2 * kAddresses;         // 2048
inline constexpr std::size_t kSlotChars = 2 * kAddresses;         // 2048
inline constexpr std::size_t kGroupChars = 4 * kGroups * kSlots;  // 256
inline constexpr std::size_t kCardOffset = 0;
inline constexpr std::size_t kSlotOffset = kCardOffset + kCardChars;        // 2048
inline constexpr std::size_t kGroupOffset = kSlotOffset + kSlotChars;       // 4096
inline constexpr std::size_t kChecksumOffset = kGroupOffset + kGroupChars;  // 4352: data sections end here
inline constexpr std::size_t kMapBlockLength = kChecksumOffset + 2;         // 4354

using MapBlock = std::array<std::uint8_t, kMapBlockLength>;

// The deadline for a block that the unit sends (protocol.hpp): three times its line time from its STX,
// about 27 seconds, on the screens and in the commands alike.
inline constexpr long long kBlockDeadlineMs = 3LL * kMapBlockLength * kCharTimeNs / 1'000'000;

// Before an exchange's first character goes out, the line is to be quiet for kQuietMs: a unit goes on
// sending the rest of a block whose read was given up, and what it sends then would be taken for the
// answer of the next exchange. What comes meanwhile is thrown away, for at most kQuietMostMs, the line
// time of STX and a map block (about 9 seconds), after which the exchange starts all the same.
inline constexpr long long kQuietMs = 100;
inline constexpr long long kQuietMostMs = (1 + kMapBlockLength) * kCharTimeNs / 1'000'000;

// The rest of an earlier block where an answer is awaited. A quiet line does not prove that the unit has
// finished: the rest of its block may pause for longer than kQuietMs now and then (a loaded serial
// server, a busy network, a starved machine), and the exchange then starts in the pause. The characters
// of a block (upper-case hex digits, is_block_digit) are never an answer, a start of a block or a reply
// to a send: where the first answer of an exchange is awaited (the unit's answer to the read's request,
// its reply to a send), such a character, and every one of a run of them, is the rest of an earlier
// block. It is thrown away and the wait goes on, for at most kQuietMostMs (one block's line time) from
// the start of the wait; a character of a block that comes after that says the unit was still sending.
// Once the unit has answered, what follows is the exchange's own.
//
//   EarlierBlock earlier;
//   earlier.begin(now);                      // the wait for the answer starts
//   switch (earlier.judge(c, now)) {         // each character that comes
//     case EarlierBlock::Verdict::kJudge: ...        // judge c as the answer
//     case EarlierBlock::Verdict::kLeftover: ...      // throw it away, wait on
//     case EarlierBlock::Verdict::kStillSending: ...  // end: the unit was still sending an earlier block
//   }
//
// Times are the caller's clock from any fixed point of its own (the commands' steady clock, the
// screens' milliseconds).
class EarlierBlock {
 public:
  using Time = std::chrono::nanoseconds;

  enum class Verdict {
    kJudge,         // no character of a block: the answer, to be judged as such
    kLeftover,      // the rest of an earlier block: thrown away, the wait goes on
    kStillSending,  // the same, one block's line time after the wait began: the wait ends
  };

  // The longest the rest of an earlier block is waited out, from the start of the wait.
  static constexpr Time kMost = std::chrono::milliseconds(kQuietMostMs);

  // A wait for an answer starts at now.
  void begin(Time now) {
    by_ = now + kMost;
    seen_ = false;
  }
  // A character c came at now.
  Verdict judge(std::uint8_t c, Time now) {
    if (!is_block_digit(c)) return Verdict::kJudge;
    seen_ = true;
    last_ = now;
    return now < by_ ? Verdict::kLeftover : Verdict::kStillSending;
  }
  // Characters of an earlier block have come since begin(); when the last of them came.
  bool seen() const { return seen_; }
  Time last() const { return last_; }

 private:
  Time by_{};
  bool seen_ = false;
  Time last_{};
};

// The hex digit of a nibble (0..15): '0'..'9', 'A'..'F'.
std::uint8_t hex_digit(unsigned nibble);

// The digit value of a received character, as above ('0' -> 0, 'F' -> 15, 'a' -> 42, 0x0D -> 65501).
std::uint16_t digit_value(std::uint8_t c);

// The map block for a map, without the STX.
MapBlock encode_mapblock(const SwitchMap& map);

// The checksum byte of a map, before it is cut to 8 bits: 1..256.
unsigned mapblock_checksum(const SwitchMap& map);

// Decodes a map block character by character, as it arrives on the line.
//
//   MapBlockDecoder d;
//   while (d.state() == MapBlockDecoder::State::kData) d.feed(next());  // the three sections
//   // now kChecksumHigh: the two checksum characters are expected
//   d.feed(next());
//   d.feed(next());  // now kAccepted or kBadChecksum
//   if (d.state() == MapBlockDecoder::State::kAccepted) install_map(d.map());
//
// The decoder keeps tables of its own; nothing outside it changes while it works. A feed in a final
// state (kAccepted, kBadChecksum, kControlChar) is ignored.
class MapBlockDecoder {
 public:
  enum class State {
    kData,          // a character of the card, slot or group information is expected
    kChecksumHigh,  // the first checksum character is expected
    kChecksumLow,   // the second checksum character is expected
    kAccepted,      // the block is complete and its checksum passed: map() holds it
    kBadChecksum,   // the block is complete but its checksum failed
    kControlChar,   // a character below 0x10 arrived in the data sections
  };

  MapBlockDecoder() { reset(); }

  // Starts a new block.
  void reset();
  // Takes one character (its low byte); returns the new state.
  State feed(std::uint8_t c);

  State state() const { return state_; }
  // True in the final states.
  bool finished() const {
    return state_ != State::kData && state_ != State::kChecksumHigh && state_ != State::kChecksumLow;
  }
  // Characters taken so far (the one that gave kControlChar included).
  std::size_t position() const { return position_; }
  // The checksum counter.
  std::uint16_t csum() const { return csum_; }
  // The received map. Its groups are filled only on kAccepted; card and slot hold the entries received so
  // far (an entry whose second character has not come holds its first digit * 16).
  const SwitchMap& map() const { return map_; }

 private:
  void store(std::uint8_t c);
  void decode_members();

  State state_ = State::kData;
  std::size_t position_ = 0;
  std::uint16_t csum_ = 0;
  SwitchMap map_{};
  std::uint16_t temppat_[2 * kGroups * kSlots]{};
};

enum class MapBlockResult {
  kOk,           // complete and the checksum passed; the map is written
  kControlChar,  // a character below 0x10 in the data sections
  kBadChecksum,  // complete, the checksum failed
  kShort,        // the data ended before the second checksum character
};

// Decodes the first kMapBlockLength characters of data (characters after them are not looked at). map is
// written only when the result is kOk.
MapBlockResult decode_mapblock(const std::uint8_t* data, std::size_t size, SwitchMap& map);

}  // namespace kd714
