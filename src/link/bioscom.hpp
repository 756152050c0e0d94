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
// The operations run on the SerialPort that set_serial_port() installs: the program installs the real
// line at start (a LinePort over the device named by KD714_PORT, default /dev/ttyS0), a test its
// simulated unit. With none installed the port is absent.
#pragma once

#include <cstdint>

#include "link/port/serial_port.hpp"

namespace kd714 {

// Command numbers.
inline constexpr int kComInit = 0;
inline constexpr int kComSend = 1;
inline constexpr int kComReceive = 2;
inline constexpr int kComStatus = 3;

// Installs the port that bioscom uses; nullptr leaves none (an absent port).
void set_serial_port(SerialPort* port);
// The port that bioscom uses.
SerialPort& serial_port();

// The service call: command, byte, port number. Returns the 16-bit status word.
std::uint16_t bioscom(int cmd, unsigned byte, int port);

}  // namespace kd714
