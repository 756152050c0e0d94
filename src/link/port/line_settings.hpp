// The settings of the line to the unit: 4800 bit/s, 8 data bits, no parity, 1 stop bit. Everything that
// names them is derived from kLine here: the termios speed of a local device (tty.cpp), the PC service's
// settings byte 0xC3, the values of the COM-PORT-OPTION that sets a network serial server's port
// (telnet.hpp) and the time one character takes on the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kd714 {

struct LineSettings {
  enum class Parity { kNone, kOdd, kEven };
  long bits_per_second = 4800;
  int data_bits = 8;  // 5 to 8
  Parity parity = Parity::kNone;
  int stop_bits = 1;  // 1 or 2

  // Start bit, data bits, parity bit, stop bits.
  constexpr int bits_per_char() const {
    return 1 + data_bits + (parity == Parity::kNone ? 0 : 1) + stop_bits;
  }
  constexpr std::chrono::nanoseconds char_time() const {
    return std::chrono::nanoseconds{1'000'000'000LL * bits_per_char() / bits_per_second};
  }
  constexpr bool operator==(const LineSettings&) const = default;
};

// The line to the unit.
inline constexpr LineSettings kLine{};

// The PC service's settings byte: bits 7-5 the rate (110, 150, 300, 600, 1200, 2400, 4800, 9600 bit/s),
// bits 4-3 the parity (x0 none, 01 odd, 11 even), bit 2 the stop bits (0: one, 1: two), bits 1-0 the word
// length (5 to 8 bits).
inline constexpr long kServiceRates[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

constexpr LineSettings line_of_service_byte(std::uint8_t byte) {
  LineSettings line;
  line.bits_per_second = kServiceRates[(byte >> 5) & 7u];
  line.data_bits = 5 + static_cast<int>(byte & 3u);
  if ((byte & 0x08u) != 0)
    line.parity = (byte & 0x10u) != 0 ? LineSettings::Parity::kEven : LineSettings::Parity::kOdd;
  line.stop_bits = (byte & 0x04u) != 0 ? 2 : 1;
  return line;
}

// The byte for line; none when its rate or format has no place in it.
constexpr std::optional<std::uint8_t> service_byte(const LineSettings& line) {
  for (unsigned rate = 0; rate < 8; ++rate) {
    if (kServiceRates[rate] != line.bits_per_second) continue;
    if (line.data_bits < 5 || line.data_bits > 8 || line.stop_bits < 1 || line.stop_bits > 2)
      return std::nullopt;
    unsigned parity = 0;
    if (line.parity == LineSettings::Parity::kOdd) parity = 1;
    if (line.parity == LineSettings::Parity::kEven) parity = 3;
    return static_cast<std::uint8_t>(rate << 5 | parity << 3 |
                                     static_cast<unsigned>(line.stop_bits - 1) << 2 |
                                     static_cast<unsigned>(line.data_bits - 5));
  }
  return std::nullopt;
}

// "4800 bit/s 8N1", for messages.
inline std::string describe(const LineSettings& line) {
  const char parity = line.parity == LineSettings::Parity::kNone  ? 'N'
                      : line.parity == LineSettings::Parity::kOdd ? 'O'
                                                                  : 'E';
  return std::to_string(line.bits_per_second) + " bit/s " + std::to_string(line.data_bits) + parity +
         std::to_string(line.stop_bits);
}

}  // namespace kd714
