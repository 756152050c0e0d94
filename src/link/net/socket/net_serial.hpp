// The serial port of the screens on a network serial server (rfc2217:// or socket://).
//
// init() connects when no connection is open, or when the one held has gone, within kSerialTimeoutMs;
// the port is absent (every send and receive times out, status 0) when it cannot, with the reason in
// error(). An open port throws away, at each init, what has arrived unread, as the local port does.
// status() gives data ready only for the line's bytes (telnet commands are taken out first) and the modem
// lines of the server's last notification (0 when it sends none, as on a pseudo-terminal). A send keeps
// no more than kSendLead characters ahead of the line, reckoned at its rate (NetLine::line_queued), so
// that what the server holds of a send given up stays short.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "link/net/socket/net_line.hpp"
#include "link/port/serial_port.hpp"

namespace kd714::net {

class NetSerialPort final : public SerialPort {
 public:
  explicit NetSerialPort(PortName name) : name_(std::move(name)) {}

  std::uint16_t init(std::uint8_t settings) override;
  std::uint16_t send(std::uint8_t c) override;
  std::uint16_t receive() override;
  std::uint16_t status() override;
  int fd() const override { return line_ && line_->opened() ? line_->fd() : -1; }
  void discard_input() override;
  bool discard_output() override;
  std::optional<std::size_t> output_queued() const override;
  std::string absent_reason() const override;

  const std::string& error() const { return error_; }

 private:
  bool usable() const { return line_ && line_->opened() && line_->gone_reason().empty(); }
  // Takes what the socket has into ahead_; false when the line has gone.
  bool take_in();
  void hang_up();

  PortName name_;
  std::unique_ptr<NetLine> line_;
  std::deque<std::uint8_t> ahead_;  // the line's bytes read from the socket and not yet received
  std::string error_;
  bool stalled_ = false;
};

}  // namespace kd714::net
