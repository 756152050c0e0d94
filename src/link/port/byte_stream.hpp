// The one contract of the line to the unit: a stream of bytes that a poll loop waits on, on the link's
// clock. A local serial device is one (a descriptor, its lock and termios: tty/serial_posix.hpp); a
// network serial server another (a socket, with the telnet layer between the line's bytes and the
// connection where the server speaks it: net/socket/net_line.hpp). The commands' exchanges run on a
// stream (engine/), and the screens' serial port is an adapter over one (line_port.hpp).
//
// Opening is a small machine, so that several lines open at once in one loop and a wait never blocks a
// stop signal: start() begins it (a device opens at once, a connection starts); while opening(), the
// caller waits on poll_fd() for events() until deadline() and hands what came to advance(). Then
// opened(), or failed with why(). open_streams() is that loop on a clock.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "link/port/line_settings.hpp"
#include "link/port/link_clock.hpp"

namespace kd714 {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Opening (see above). A stream that is closed or failed may be started again.
  virtual void start(LinkClock::time_point now) = 0;
  virtual bool opening() const { return false; }
  virtual int poll_fd() const { return -1; }
  virtual short events() const { return 0; }
  virtual std::optional<LinkClock::time_point> deadline() const { return std::nullopt; }
  virtual void advance(LinkClock::time_point /*now*/, short /*revents*/) {}
  // Gives up an opening under way ("interrupted").
  virtual void stop() {}
  virtual bool opened() const = 0;
  // Why the last opening failed, or why the line cannot take line (set_up), for a message after the
  // port's name; empty when it did not.
  virtual const std::string& why() const = 0;
  // Sets an open line up for an exchange at line: a device gets its settings (again); a network line
  // checks that it still stands and runs at line. False, with the reason in why(), when it cannot: the
  // caller then closes it and may open it anew.
  virtual bool set_up(const LineSettings& line) = 0;
  // Lets the line go (a device gets back the settings it had before); start() may open it again.
  virtual void close() = 0;
  // The line's name for messages: the device's path, the URL.
  virtual std::string label() const = 0;

  // The descriptor to poll once open; -1 when there is none.
  virtual int fd() const = 0;
  // Events the stream needs polled for its own sake, beside the caller's: POLLOUT while it holds output
  // that the descriptor has not taken yet.
  virtual short own_events() const { return 0; }
  // Lets the stream do its own work on what poll reported (send what it holds); called before the
  // caller reads or writes.
  virtual void service(short /*revents*/) {}

  // Up to n bytes of the line: the count, 0 when nothing is there now, -1 when the line is gone. A call
  // does a bounded amount of work, whatever the far end sends.
  virtual long read(std::uint8_t* data, std::size_t n) = 0;
  // Hands up to n bytes to the line: the count taken, 0 when it takes nothing now, -1 when the line is
  // gone.
  virtual long write(const std::uint8_t* data, std::size_t n) = 0;
  // Throws away what has arrived and not been read.
  virtual void discard_input() = 0;
  // Throws away what has been handed over and has not gone out yet. True when it was thrown away; false
  // when the stream cannot (what it held may still go out).
  virtual bool discard_output() = 0;
  // How many characters handed over still wait to go out on the line; std::nullopt when the stream
  // cannot tell.
  virtual std::optional<std::size_t> output_queued() const { return std::nullopt; }
  // The modem lines that a send waits for, as TIOCM_* bits; false when the line does not report them
  // (a character then goes at once).
  virtual bool ready_lines(int& lines) = 0;
  // True when what is handed over goes out on the line at its rate and no sooner, as on a local serial
  // device or adapter: then the unit cannot have had a block's last character before the block's line
  // time from its first, and nothing that comes sooner is its reply. False where the program cannot see
  // the line (a pseudo-terminal, a network serial server): the default.
  virtual bool line_time_known() const { return false; }
  // The modem lines to show, in the PC service's layout (0x10 CTS, 0x20 DSR, 0x40 RI, 0x80 DCD);
  // std::nullopt when the line does not tell them.
  virtual std::optional<std::uint8_t> modem_status() { return std::nullopt; }
  // Why the line went, when the stream knows more than that it hung up; else empty.
  virtual std::string gone_reason() const { return {}; }
};

// Takes the openings of streams on, all at once, waiting on clock, until each is open or has failed;
// stop_fd (when not -1) becoming readable gives up those still opening and returns false. Streams not
// yet started are started.
bool open_streams(std::span<ByteStream* const> streams, LinkClock& clock, int stop_fd = -1);

// How long a send waits before it asks again how much the line holds, when it holds queued characters,
// at least the lead: about the time half of the lead takes to go out.
std::chrono::nanoseconds lead_pause(std::size_t queued, std::size_t lead, const LineSettings& line = kLine);

}  // namespace kd714
