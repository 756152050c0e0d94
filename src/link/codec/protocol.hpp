// The serial line to the unit: its rate, the control characters of the exchanges, the pause of a read,
// and how messages and logs name the characters on it.
#pragma once

#include <cstdint>
#include <string>

namespace kd714 {

inline constexpr std::uint8_t kSTX = 0x02;
inline constexpr std::uint8_t kEOT = 0x04;
inline constexpr std::uint8_t kENQ = 0x05;
inline constexpr std::uint8_t kHT = 0x09;
inline constexpr std::uint8_t kNAK = 0x15;

// 4800 bit/s, ten bits a character (start bit, eight data bits, stop bit).
inline constexpr long long kLineBitsPerSecond = 4800;
inline constexpr long long kBitsPerChar = 10;
// One character's time on the line, about 2.08 ms.
inline constexpr long long kCharTimeNs = 1'000'000'000LL * kBitsPerChar / kLineBitsPerSecond;

// The pause between a read's request (ENQ) and the unit's answer to it.
inline constexpr int kAnswerPauseMs = 1000;

// A byte as two upper-case hex digits: "05", "4F".
std::string hex_byte(unsigned byte);

// The name of a control character that the exchanges or their faults use (NUL, STX, ETX, EOT, ENQ, ACK,
// HT, LF, CR, NAK, CAN); nullptr for any other character.
const char* control_name(std::uint8_t c);

}  // namespace kd714
