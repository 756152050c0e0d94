// The serial port on a POSIX terminal device (termios).
//
// Opening: the device the port was made for, or else the one named by KD714_PORT (default /dev/ttyS0),
// is opened and set up by the tty helper (tty.hpp): for reading and writing, without becoming the
// controlling terminal and without waiting for carrier; taken for this program alone with an exclusive
// advisory lock (flock), so that a second program cannot interleave with a transfer; set raw (no echo, no
// translation of CR, NL or any other character, no software or hardware flow control, receiver on, modem
// control lines ignored) with rate, parity, stop bits and word length from the settings byte; and the
// settings read back. A device that cannot be opened, that another program holds, or whose driver does
// not take the settings counts as absent. DTR and RTS are raised where the device has them. Input left
// over from an earlier exchange is discarded on every initialisation, as the PC's single receive register
// would have lost it. When the port is released (or destroyed) the device gets back the settings it had
// before the port opened it.
//
// Every wait is on the port's clock (link_clock.hpp): the system's, or a test's.
//
// Sending: where the device reports modem lines (TIOCMGET succeeds), the send waits for DSR and CTS, as
// the PC service does, then for room to write; both within kSerialTimeoutMs. A device without modem
// lines, such as a pseudo-terminal, is sent to at once. After a send that ran into the time-out, later
// sends (until one succeeds, or the next initialisation) look once whether the line is ready and do not
// wait, so that a line that stalls in the middle of a map block cannot hold the program for the time-out
// of each of its characters.
//
// Lead: where the device tells how many characters it still holds (TIOCOUTQ), a send waits until it
// holds fewer than kSendLead before it hands over the next one, so that a send given up leaves little
// that tcflush cannot take back. A pseudo-terminal tells 0: it is never waited for.
//
// Hang-up: when the far end goes away (poll reports a hang-up or an error, or a read gives 0 bytes or
// fails) the port is released and counts as absent until the next initialisation opens it again; it is
// never read in a loop that cannot wait.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "link/port/link_clock.hpp"
#include "link/port/serial_port.hpp"
#include "link/tty/tty.hpp"

namespace kd714 {

// The device that stands for the first serial port when none is named: KD714_PORT when it is set and
// not empty, else /dev/ttyS0. source, when given, is told which: "KD714_PORT" or "the default".
std::string configured_port(std::string* source = nullptr);

class PosixSerialPort final : public SerialPort {
 public:
  // The configured_port() found when the port is opened.
  PosixSerialPort() = default;
  // The device at path.
  explicit PosixSerialPort(std::string path) : path_(std::move(path)) {}
  // The same, its waits on clock (empty path: the configured_port()); a test drives the time-outs.
  PosixSerialPort(std::string path, LinkClock& clock) : path_(std::move(path)), clock_(&clock) {}
  ~PosixSerialPort() override { release(); }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  std::uint16_t init(std::uint8_t settings) override;
  std::uint16_t send(std::uint8_t c) override;
  std::uint16_t receive() override;
  std::uint16_t status() override;
  int fd() const override { return tty_.fd(); }
  // tcflush of the input, of the output; TIOCOUTQ.
  void discard_input() override;
  bool discard_output() override;
  std::optional<std::size_t> output_queued() const override;
  // Why the last init could not open the port. A hang-up after it is not told: the screens' P, as the
  // unit's PC program did, sends on and awaits the reply until a key ends the wait.
  std::string absent_reason() const override { return fd() < 0 ? error_ : std::string(); }

  // Puts the device's old settings back, unlocks and closes it; the next init opens it again.
  void release();
  // Why the last init found the port absent ("/dev/ttyS0: busy, another program holds it"); empty
  // after one that opened it.
  const std::string& error() const { return error_; }

 private:
  bool open_device();
  // Raw mode from the settings byte, read back; then the input discarded and DTR and RTS raised.
  bool apply(std::uint8_t settings);
  bool modem_lines(int& lines) const;
  bool wait_ready_to_send(LinkClock::time_point deadline);
  bool due(LinkClock::time_point deadline);
  void hang_up() { release(); }

  std::string path_;  // empty: KD714_PORT, else the default device
  LinkClock* clock_ = &system_link_clock();
  Tty tty_;
  std::string opened_;  // the device tty_ has open, for messages
  std::string error_;
  bool stalled_ = false;  // the last send ran into the time-out
};

}  // namespace kd714
