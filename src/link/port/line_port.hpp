// The screens' serial port on any line: the four operations of the PC service, with their int results,
// over a ByteStream (a local device or a network serial server). The port owns what the service adds to
// a line: the time-out, the stall and the send's lead; every wait is on its clock (the system's, or a
// test's).
//
// init() opens the line when it is not open, or when the one held can no longer be set up (a device
// that went away between exchanges, a connection that dropped), and applies the settings byte; it
// throws away, every time, what has arrived unread, as the PC's single receive register would have lost
// it. A line that cannot be opened makes the port absent until the next init (every send and receive
// times out, the status is 0), with the reason in error().
//
// Sending: where the line reports modem lines, a send waits for DSR and CTS, as the PC service does,
// then for room to write; both within kSerialTimeoutMs. A line without them, such as a pseudo-terminal or
// a network server, is sent to at once. After a send that ran into the time-out, later sends (until one
// succeeds, or the next init) look once whether the line takes the character and do not wait, so that a
// line that stalls in the middle of a map block cannot hold the program for the time-out of each of its
// characters. Where the line tells how many characters it still holds, a send waits until it holds
// fewer than kSendLead before it hands over the next one, so that a send given up leaves little that
// cannot be taken back.
//
// Receiving takes what the line has into a small buffer of its own (at most kAhead characters at a
// time, whatever the far end sends), and gives a character from it. status() tells data ready from that
// buffer and the line's modem lines.
//
// Hang-up: when the line goes (a read or write reports it gone, or poll reports a hang-up without
// data) the port lets it go and counts as absent until the next init opens it again; it is never read
// in a loop that cannot wait. Where the line tells why it went (a network server that closed the
// connection), absent_reason() keeps that until the next init; a local device tells nothing, so its
// hang-up is not told: the screens' P, as the unit's PC program did, sends on and awaits the reply until
// a key ends the wait.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "link/port/byte_stream.hpp"
#include "link/port/link_clock.hpp"
#include "link/port/serial_port.hpp"

namespace kd714 {

class LinePort final : public SerialPort {
 public:
  // The most characters the port takes from the line ahead of its receives.
  static constexpr std::size_t kAhead = 256;

  explicit LinePort(std::unique_ptr<ByteStream> line, LinkClock& clock = system_link_clock());
  ~LinePort() override { release(); }
  LinePort(const LinePort&) = delete;
  LinePort& operator=(const LinePort&) = delete;

  std::uint16_t init(std::uint8_t settings) override;
  std::uint16_t send(std::uint8_t c) override;
  std::uint16_t receive() override;
  std::uint16_t status() override;
  int fd() const override { return fd_; }
  void discard_input() override;
  bool discard_output() override;
  std::optional<std::size_t> output_queued() const override;
  // Why the port is absent: the last init could not open it, or its line went since and told why
  // ("rfc2217://rack-pc:2217: line gone: the server closed the connection"); empty while the line is
  // there.
  std::string absent_reason() const override { return usable() ? std::string() : error_; }

  // Lets the line go (a device gets back the settings it had before); the next init opens it again.
  void release();
  // Why the last init found the port absent ("/dev/ttyS0: busy, another program holds it"), or why its
  // line went since; empty after an init that opened it.
  const std::string& error() const { return error_; }
  ByteStream& line() { return *line_; }

 private:
  bool usable() const { return fd_ >= 0; }
  bool due(LinkClock::time_point deadline) { return clock_.now() >= deadline; }
  // Waits for events on the line until deadline; false when the line went meanwhile.
  bool wait(short events, LinkClock::time_point deadline);
  bool wait_ready_to_send(LinkClock::time_point deadline);
  // Takes what the line has into the buffer, once; false when the line has gone.
  bool take_in();
  void hang_up();

  std::unique_ptr<ByteStream> line_;
  LinkClock& clock_;
  // The line's descriptor while the port holds it open, else -1: a plain member, since a signal's
  // handler reads it (SendGuard).
  int fd_ = -1;
  std::array<std::uint8_t, kAhead> ahead_{};
  std::size_t ahead_from_ = 0, ahead_to_ = 0;
  std::string error_;
  bool stalled_ = false;  // the last send ran into the time-out
};

}  // namespace kd714
