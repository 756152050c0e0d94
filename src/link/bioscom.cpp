#include "link/bioscom.hpp"

#include "link/serial_posix.hpp"

namespace kd714 {

namespace {

SerialPort* g_port = nullptr;

// The real device, opened on first use and held for the rest of the run.
SerialPort& device() {
  static PosixSerialPort port;
  return port;
}

}  // namespace

void set_serial_port(SerialPort* port) { g_port = port; }

SerialPort& serial_port() { return g_port != nullptr ? *g_port : device(); }

std::uint16_t bioscom(int cmd, unsigned byte, int port) {
  const bool absent = port != 0;  // only the first serial port is cabled
  switch (cmd) {
    case kComInit:
      return absent ? 0 : serial_port().init(static_cast<std::uint8_t>(byte));
    case kComSend:
      return absent ? kTimedOut : serial_port().send(static_cast<std::uint8_t>(byte));
    case kComReceive:
      return absent ? kTimedOut : serial_port().receive();
    case kComStatus:
      return absent ? 0 : serial_port().status();
    default:
      return 0;
  }
}

}  // namespace kd714
