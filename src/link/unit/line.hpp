// The simulated unit's end of the serial line: a pseudo-terminal pair, or a real serial device.
//
// Both kinds are set up by the tty helper (link/tty/tty.hpp) that the program's port uses too.
//
// Pseudo-terminal: the unit reads and writes the master side; the program opens the slave side, whose
// path name() gives (and an optional symbolic link names). The slave side is set raw, 4800 bit/s 8N1,
// with the settings read back, so both ends agree on a line that passes every byte unchanged. The unit holds
// a descriptor of the slave open itself the whole time: on Linux a master reads EIO (and polls as hung up)
// whenever no slave descriptor is open, which would otherwise happen each time the program closes its port
// between exchanges. Closing the line (a hang-up) closes the pair and removes the link (the pair's number is
// soon reused by other programs); the program's descriptor then reads as hung up for good, and
// reopen() makes a new pair and links it.
//
// The pseudo-terminal's master side runs in packet mode (TIOCPKT), so that the unit learns when the
// program throws away what it has written and not yet had taken (tcflush of its output, which sets
// TIOCPKT_FLUSHWRITE): on a real line those characters never reach the unit, but a pseudo-terminal has
// already passed most of them to the master side. read() then throws away all the master side holds
// unread, as the line would have, and sender_flushed() tells the caller to drop its own unread part too,
// and how much the line held.
//
// Serial device: opened without becoming its controlling terminal, locked against a second program
// (flock), set raw 4800 bit/s 8N1 without handshake, with the settings read back to check that the
// driver took them; the old settings are put back when the line is closed. Closing drops DTR.
//
// All descriptors are non-blocking; the caller polls fd().
//
// Line is what the unit's loop (link/unit/serve.hpp) needs of its end of the line; TtyLine is the real
// one, and the tests put a line in memory in its place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "link/tty/tty.hpp"

namespace kd714::unit {

class Line {
 public:
  Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  virtual ~Line() = default;

  // The descriptor to poll, read and write; -1 while the line is closed (or where there is none).
  virtual int fd() const = 0;
  // The path the program opens: the slave side or the device.
  virtual const std::string& name() const = 0;
  virtual bool is_open() const = 0;

  // Closes the line (hangs up); a pseudo-terminal's link goes with it.
  virtual void close() = 0;
  // Opens it again after close(); for a pseudo-terminal a new pair, with the link pointed at it.
  virtual bool reopen(std::string& error) = 0;
  // Drops what the line still holds on its way to the program.
  virtual void discard_output() = 0;

  // Up to size characters that have arrived: the count, or -1 with errno (EAGAIN: none yet), 0 when the
  // far end has gone for good.
  virtual ssize_t read(std::uint8_t* data, std::size_t size) = 0;
  // Once after read() has seen the program throw away its output: how many characters the line threw
  // away with it (0 when it held none, as on a flush of an idle line); nothing otherwise.
  virtual std::optional<std::size_t> sender_flushed() = 0;
  // Characters to the program: how many the line took, or -1 with errno (EAGAIN: none now).
  virtual ssize_t write(const std::uint8_t* data, std::size_t size) = 0;
};

class TtyLine final : public Line {
 public:
  // A new pseudo-terminal pair; link, when not empty, becomes a symbolic link to its slave side.
  static std::unique_ptr<TtyLine> open_pty(const std::string& link, std::string& error);
  // A serial device.
  static std::unique_ptr<TtyLine> open_device(const std::string& path, std::string& error);

  // Closes the line and removes the link, if it still points at this line.
  ~TtyLine() override;

  int fd() const override { return kind_ == Kind::kPty ? master_ : tty_.fd(); }
  const std::string& name() const override { return name_; }
  bool is_open() const override { return fd() >= 0; }

  void close() override;
  bool reopen(std::string& error) override;
  void discard_output() override;

  // read() and write() of the descriptor, retried on EINTR. A read of a pseudo-terminal gives only the
  // characters; a packet that tells of the program's flush is acted on (see above) and reads as nothing
  // arrived (-1, EAGAIN).
  ssize_t read(std::uint8_t* data, std::size_t size) override;
  std::optional<std::size_t> sender_flushed() override {
    return std::exchange(sender_flushed_, std::nullopt);
  }
  ssize_t write(const std::uint8_t* data, std::size_t size) override;

 private:
  enum class Kind { kPty, kDevice };
  TtyLine(Kind kind, std::string link) : kind_(kind), link_(std::move(link)) {}

  bool open_pair(std::string& error);
  bool open_serial(std::string& error);
  bool point_link(std::string& error);
  void remove_link();

  Kind kind_;
  std::string link_;  // the symbolic link to the slave side, or empty
  std::string name_;  // the slave side or the device
  int master_ = -1;   // a pseudo-terminal's master side
  Tty tty_;           // the device, or the unit's own descriptor of a pseudo-terminal's slave side
  bool linked_ = false;
  std::optional<std::size_t> sender_flushed_;  // what the last flush threw away, until it is asked
};

}  // namespace kd714::unit
