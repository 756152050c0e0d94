// The serial port service: bioscom(cmd, byte, port), the four operations of a PC asynchronous
// communications service, on the port cabled to the unit.
//
//   bioscom(kComInit, settings, 0)  opens the port if it is not open yet and applies the settings byte:
//                                    bits 7-5 rate (110, 150, 300, 600, 1200, 2400, 4800, 9600 bit/s),
//                                    bits 4-3 parity (00/10 none, 01 odd, 11 even), bit 2 stop bits (0: one,
//                                    1: two), bits 1-0 word length (5 to 8 bits). 0xC3 (kLinkSettings) is
//                                    4800 bit/s, 8 data bits, no parity, 1 stop bit. Returns the status word.
//   bioscom(kComSend, c, 0)         sends one character; kTimedOut set when it could not go out within
//                                    kSerialTimeoutMs (the unit not ready, a failed write, a hung-up line).
//   bioscom(kComReceive, 0, 0)      waits up to kSerialTimeoutMs for one character: the character in the low
//                                    byte, error bits in the high byte; on time-out character 0 and
//                                    kTimedOut.
//   bioscom(kComStatus, 0, 0)       does not wait: kDataReady when a received character is waiting, and in
//                                    the low byte the modem lines kCTS, kDSR, kRI, kDCD (0 on a device that
//                                    cannot report them, such as a pseudo-terminal).
//
// Every call of the program uses port 0; any other port number is an absent port. A port that cannot be
// opened (missing, busy, refused) is an absent port too: every send and receive times out and status
// reads 0.
//
// The operations run on a SerialPort: the real device by default (PosixSerialPort, the device named by
// the environment variable KD714_PORT, default /dev/ttyS0), or one that set_serial_port() installs, such
// as a test's simulated unit.
#pragma once

#include <cstdint>

namespace kd714 {

// Command numbers.
inline constexpr int kComInit = 0;
inline constexpr int kComSend = 1;
inline constexpr int kComReceive = 2;
inline constexpr int kComStatus = 3;

// The settings byte of the line to the unit: 4800 bit/s, 8 data bits, no parity, 1 stop bit.
inline constexpr unsigned kLinkSettings = 0xC3;

// Bits of the returned word.
inline constexpr std::uint16_t kTimedOut = 0x8000;   // line status: time-out
inline constexpr std::uint16_t kDataReady = 0x0100;  // line status: a received character is waiting
inline constexpr std::uint16_t kCTS = 0x10;          // modem status: clear to send
inline constexpr std::uint16_t kDSR = 0x20;          // modem status: data set ready
inline constexpr std::uint16_t kRI = 0x40;           // modem status: ring indicator
inline constexpr std::uint16_t kDCD = 0x80;          // modem status: data carrier detect

// How long a send waits for the unit to be ready and for the character to go out, and how long a receive
// waits for a character: about the PC service's own time-out. A unit that is not on line is told by the
// first send running into it; a line that dies while the map block arrives by a receive running into it.
inline constexpr int kSerialTimeoutMs = 2000;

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
};

// Installs the port that bioscom uses; nullptr brings back the real device.
void set_serial_port(SerialPort* port);
// The port that bioscom uses.
SerialPort& serial_port();

// The service call: command, byte, port number. Returns the 16-bit status word.
std::uint16_t bioscom(int cmd, unsigned byte, int port);

}  // namespace kd714
