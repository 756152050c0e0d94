// The serial line to the unit: its rate, the control characters of the exchanges, the order they come
// in and what counts as the unit's answer and reply, the pause and the deadline of a read, and how
// messages and logs name the characters on it. Both host sides of the exchanges, the screens' R and P
// (transfer.cpp) and the commands' engine (engine/), take these from here, so that a change to the
// exchange is made once.
#pragma once

#include <cstdint>
#include <string>

#include "link/port/line_settings.hpp"

namespace kd714 {

inline constexpr std::uint8_t kSTX = 0x02;
inline constexpr std::uint8_t kEOT = 0x04;
inline constexpr std::uint8_t kENQ = 0x05;
inline constexpr std::uint8_t kHT = 0x09;
inline constexpr std::uint8_t kNAK = 0x15;

// The line's rate and its bits a character (start bit, eight data bits, stop bit: ten), as kLine has them.
inline constexpr long long kLineBitsPerSecond = kLine.bits_per_second;
inline constexpr long long kBitsPerChar = kLine.bits_per_char();
// One character's time on the line, about 2.08 ms.
inline constexpr long long kCharTimeNs = kLine.char_time().count();

// The exchanges, in their order:
//
//   read:  kReadRequest out; the pause (kAnswerPauseMs); the unit's kReadAnswer in; kReadGoAhead out;
//          kBlockStart in; the map block in (mapblock.hpp).
//   send:  kBlockStart out; the map block out; the unit's reply in, kSendAccepted when it took the map.
inline constexpr std::uint8_t kReadRequest = kENQ;
inline constexpr std::uint8_t kReadAnswer = kENQ;
inline constexpr std::uint8_t kReadGoAhead = kHT;
inline constexpr std::uint8_t kBlockStart = kSTX;
inline constexpr std::uint8_t kSendAccepted = kEOT;

// The pause between a read's request and the unit's answer to it.
inline constexpr int kAnswerPauseMs = 1000;
// The longest a map block may take to arrive, counted from its STX: three times its time on the line,
// about 27 seconds (set beside the block's length, in mapblock.hpp), so that a unit that trickles its
// block, each character within the wait for the next, cannot hold a read for hours. The quiet line
// before an exchange, and how the rest of an earlier block is told from an answer (EarlierBlock), are
// set there too.

// What counts as the unit's answer to the request, as the start of its block, and as its reply to a
// send. A word with error bits (a receive that timed out) is none of them.
constexpr bool is_read_answer(unsigned c) { return c == kReadAnswer; }
constexpr bool is_block_start(unsigned c) { return c == kBlockStart; }
constexpr bool is_send_accepted(unsigned reply) { return reply == kSendAccepted; }
// A character of a sound map block: an upper-case hex digit. (The screens' read takes the block through
// the decoder alone, which also passes other characters, as the unit's own program always did.)
constexpr bool is_block_digit(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A byte as two upper-case hex digits: "05", "4F". The one hex writer of the link's messages.
std::string hex_byte(unsigned byte);

// The name of a control character that the exchanges or their faults use (NUL, STX, ETX, EOT, ENQ, ACK,
// HT, LF, CR, NAK, CAN); nullptr for any other character.
const char* control_name(std::uint8_t c);

// A character as the messages show it: "0x05 (ENQ)", "0x41 'A'", "0x15 (NAK)", "0xFF".
std::string describe_char(std::uint8_t c);

}  // namespace kd714
