// A local serial device as the line to the unit: a POSIX terminal device (termios) as a ByteStream.
//
// Opening: the device the stream was made for, or else the one named by KD714_PORT (default /dev/ttyS0),
// looked up at each opening, is opened by the tty helper (tty.hpp): for reading and writing, without
// becoming the controlling terminal and without waiting for carrier, non-blocking; taken for this program
// alone with an exclusive advisory lock (flock), so that a second program cannot interleave with an
// exchange. It opens at once or not at all; a device that will not open tells why as the diagnosis
// finds it (diagnose.hpp): missing, busy, refused, no serial device. While a run's look at the other
// processes is being taken ahead (holders.hpp), a device is taken at once (flock, lock file) and the
// stream is opening until that look is there and has found no other holder: it waits on the look's
// descriptor, and stop() waits for the look, so that a device once taken is claimed whole.
//
// set_up() puts it in raw mode (no echo, no translation of CR, NL or any other character, no software or
// hardware flow control, receiver on, modem control lines ignored) at the line's rate and format, and
// reads the settings back: a driver that does not take them is a failure. It then throws away what was
// left over from an earlier exchange and raises DTR and RTS where the device has them. When the stream
// is closed (or destroyed) the device gets back the settings it had before it was opened.
//
// Reading gives 0 bytes when nothing is there and -1 once the far end has hung up (a read of 0 bytes, or
// a failure). tcflush throws away what arrived and what waits to go out; TIOCOUTQ tells how many
// characters the driver still holds; TIOCMGET the modem lines (a pseudo-terminal has none).
//
// A stream may also be made on a descriptor that is open and set up already, which it does not own: it
// never sets it up or closes it.
#pragma once

#include <string>
#include <utility>

#include "link/port/byte_stream.hpp"
#include "link/tty/tty.hpp"

namespace kd714 {

// The device that stands for the first serial port when none is named: KD714_PORT when it is set and
// not empty, else /dev/ttyS0. source, when given, is told which: "KD714_PORT" or "the default".
std::string configured_port(std::string* source = nullptr);

class TtyStream : public ByteStream {
 public:
  // The device at path; an empty path: the configured_port() found at each opening.
  explicit TtyStream(std::string path = {}) : path_(std::move(path)) {}
  // An open, non-blocking, raw terminal descriptor that the stream does not own.
  explicit TtyStream(int fd) : adopted_(fd) {}
  ~TtyStream() override = default;  // the tty closes itself
  TtyStream(const TtyStream&) = delete;
  TtyStream& operator=(const TtyStream&) = delete;

  void start(LinkClock::time_point now) override;
  bool opening() const override { return tty_.taken(); }
  int poll_fd() const override;
  short events() const override { return opening() ? POLLIN : 0; }
  void advance(LinkClock::time_point now, short revents) override;
  void stop() override;
  bool opened() const override { return fd() >= 0; }
  const std::string& why() const override { return why_; }
  bool set_up(const LineSettings& line) override;
  void close() override;
  // The device opened, or to be opened.
  std::string label() const override;

  int fd() const override { return adopted_ >= 0 ? adopted_ : tty_.fd(); }
  long read(std::uint8_t* data, std::size_t n) override;
  long write(const std::uint8_t* data, std::size_t n) override;
  void discard_input() override;
  bool discard_output() override;
  std::optional<std::size_t> output_queued() const override;
  bool ready_lines(int& lines) override;
  std::optional<std::uint8_t> modem_status() override;
  // A terminal device that is no pseudo-terminal: what is handed over goes out at the line's rate.
  bool line_time_known() const override;

 private:
  std::string path_;  // empty: KD714_PORT, else the default device
  int adopted_ = -1;
  Tty tty_;
  std::string opened_;  // the device tty_ has open
  std::string why_;
  bool fresh_ = false;  // opened, and looked at for other holders, since the last set_up

  // The look for other holders of a device taken while the run's look was being taken.
  void claim_rest();
  // Why the device did not open, as the diagnosis finds it, else reason.
  void failed(const std::string& path, const std::string& reason);
};

}  // namespace kd714
