// The line to the unit as the commands' exchanges use it: a stream of bytes that a poll loop waits on.
// A local serial device is one (a descriptor and termios); a network serial server another (a socket,
// with the telnet layer between the line's bytes and the connection where the server speaks it).
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kd714 {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // The descriptor to poll; -1 when there is none.
  virtual int fd() const = 0;
  // Events the stream needs polled for its own sake, beside the caller's: POLLOUT while it holds output
  // that the descriptor has not taken yet.
  virtual short own_events() const { return 0; }
  // Lets the stream do its own work on what poll reported (send what it holds); called before the
  // caller reads or writes.
  virtual void service(short /*revents*/) {}

  // Up to n bytes of the line: the count, 0 when nothing is there now, -1 when the line is gone.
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
  // Why the line went, when the stream knows more than that it hung up; else empty.
  virtual std::string gone_reason() const { return {}; }
};

}  // namespace kd714
