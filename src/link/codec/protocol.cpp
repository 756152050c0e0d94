/*
 * Builds message text for line characters: describe_char joins hex_byte's digits with
 * control_name's name, or with the character itself when printable.
 */
#include "link/codec/protocol.hpp"

#include <cstdio>

namespace kd714 {

std::string hex_byte(unsigned byte) {
  char text[8];
  // The mask drops higher bits, so 0x141 gives "41", never three digits.
  std::snprintf(text, sizeof text, "%02X", byte & 0xFFu);
  return text;
}

const char* control_name(std::uint8_t c) {
  switch (c) {
    case 0x00:
      return "NUL";
    case kSTX:
      return "STX";
    case 0x03:
      return "ETX";
    case kEOT:
      return "EOT";
    case kENQ:
      return "ENQ";
    case 0x06:
      return "ACK";
    case kHT:
      return "HT";
    case 0x0A:
      return "LF";
    case 0x0D:
      return "CR";
    case kNAK:
      return "NAK";
    case 0x18:
      return "CAN";
    default:
      return nullptr;
  }
}

std::string describe_char(std::uint8_t c) {
  std::string text = "0x" + hex_byte(c);
  if (const char* name = control_name(c)) return text + " (" + name + ")";
  // DEL (0x7F) and bytes from 0x80 up stay bare hex, keeping unprintable bytes out of messages.
  if (c >= 0x20 && c < 0x7F) text += std::string(" '") + static_cast<char>(c) + "'";
  return text;
}

}  // namespace kd714
