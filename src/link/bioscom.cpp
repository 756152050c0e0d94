#include "link/bioscom.hpp"

namespace kd714 {

namespace {

// The port when none is installed: not there at all, so every send and receive times out.
class AbsentPort final : public SerialPort {
 public:
  std::uint16_t init(std::uint8_t) override { return 0; }
  std::uint16_t send(std::uint8_t) override { return kTimedOut; }
  std::uint16_t receive() override { return kTimedOut; }
  std::uint16_t status() override { return 0; }
  int fd() const override { return -1; }
};

SerialPort* g_port = nullptr;

SerialPort& absent_port() {
  static AbsentPort port;
  return port;
}

}  // namespace

void set_serial_port(SerialPort* port) { g_port = port; }

SerialPort& serial_port() { return g_port != nullptr ? *g_port : absent_port(); }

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
