// A serial port as the serial port service sees it: open and set up, send one character, receive one,
// and the status word, in int results. The program's port is LinePort (line_port.hpp), an adapter over
// any line (ByteStream); tests put simulated units behind the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link/port/line_settings.hpp"

namespace kd714 {

// Bits of the returned word.
inline constexpr std::uint16_t kTimedOut = 0x8000;   // line status: time-out
inline constexpr std::uint16_t kDataReady = 0x0100;  // line status: a received character is waiting
inline constexpr std::uint16_t kCTS = 0x10;          // modem status: clear to send
inline constexpr std::uint16_t kDSR = 0x20;          // modem status: data set ready
inline constexpr std::uint16_t kRI = 0x40;           // modem status: ring indicator
inline constexpr std::uint16_t kDCD = 0x80;          // modem status: data carrier detect

// The settings byte of the line to the unit (kLine), in the PC service's layout: 0xC3.
inline constexpr std::uint8_t kLinkSettings = *service_byte(kLine);

// How long a send waits for the unit to be ready and for the character to go out, and how long a receive
// waits for a character: about the PC service's own time-out. A unit that is not on line is told by the
// first send running into it; a line that dies while the map block arrives by a receive running into it.
inline constexpr int kSerialTimeoutMs = 2000;

// How many characters a send keeps handed to the port ahead of the line where the port tells how many
// it still holds (output_queued()): 16 characters, about 33 ms at 4800 bit/s. What a driver or its chip
// holds cannot always be taken back when a send is given up; a short lead keeps that small, and is still
// long enough that the line never waits for the program.
inline constexpr std::size_t kSendLead = 16;

// How often a send that waits for DSR and CTS looks at them again.
inline constexpr std::chrono::milliseconds kModemRecheck{10};

// The port behind bioscom.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Opens the port if it is not open yet and applies the settings byte. Returns the status word.
  virtual std::uint16_t init(std::uint8_t settings) = 0;
  virtual std::uint16_t send(std::uint8_t c) = 0;
  virtual std::uint16_t receive() = 0;
  virtual std::uint16_t status() = 0;
  // A descriptor that becomes readable when a character arrives (or the line hangs up), for waits that
  // block on the port and the keyboard together; -1 when there is none (a port that is not open, or a
  // simulated one that tells data ready through status() alone).
  virtual int fd() const = 0;

  // The three operations below let an exchange start clean, keep its lead short and give up a send
  // without the rest of its block reaching the unit. Each has a harmless default, for ports that cannot
  // do it; the termios device implements all three.

  // Throws away what has arrived and has not been received yet: an earlier exchange's leftovers. Called
  // before an exchange's first character goes out, and before a send's last character, so that only what
  // comes after the whole block counts as its reply.
  virtual void discard_input() {}
  // Throws away what was handed over and has not gone out on the line yet. Called when a send ends
  // before its reply (a stop signal, a time-out, a fault), before the port is let go. True when the port
  // threw it away; false when it cannot (what it held may still go out).
  virtual bool discard_output() { return false; }
  // How many characters handed over still wait to go out; std::nullopt when the port cannot tell. A send
  // keeps this at kSendLead or less.
  virtual std::optional<std::size_t> output_queued() const { return std::nullopt; }
  // Why the port is absent: the last init could not open it ("rfc2217://rack-pc:2217: not on line: the
  // name rack-pc does not resolve (...)"), or its line has gone since ("rfc2217://rack-pc:2217: line
  // gone: the server closed the connection"). Empty while the line is there, and on a port that cannot
  // tell.
  virtual std::string absent_reason() const { return {}; }
};

}  // namespace kd714
