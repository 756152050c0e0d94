// Local serial devices as the exchanges' byte stream.
//
// FdStream: an open, non-blocking, raw terminal descriptor that the stream does not own, with termios
// doing the rest (tcflush, TIOCOUTQ). PortStream: an open SerialPort, whose own discard_input(),
// discard_output() and output_queued() are used, reading and writing its descriptor. What the device
// reports of DSR and CTS is what a send waits for.
#pragma once

#include "link/port/byte_stream.hpp"
#include "link/port/serial_port.hpp"

namespace kd714::engine {

class FdStream final : public ByteStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  int fd() const override { return fd_; }
  long read(std::uint8_t* data, std::size_t n) override;
  long write(const std::uint8_t* data, std::size_t n) override;
  void discard_input() override;
  bool discard_output() override;
  std::optional<std::size_t> output_queued() const override;
  bool ready_lines(int& lines) override;
  // A terminal device that is no pseudo-terminal.
  bool line_time_known() const override;

 private:
  int fd_;
};

class PortStream final : public ByteStream {
 public:
  explicit PortStream(SerialPort& port) : port_(port), fd_(port.fd()) {}
  int fd() const override { return port_.fd(); }
  long read(std::uint8_t* data, std::size_t n) override { return fd_.read(data, n); }
  long write(const std::uint8_t* data, std::size_t n) override { return fd_.write(data, n); }
  void discard_input() override { port_.discard_input(); }
  bool discard_output() override { return port_.discard_output(); }
  std::optional<std::size_t> output_queued() const override { return port_.output_queued(); }
  bool ready_lines(int& lines) override { return fd_.ready_lines(lines); }
  bool line_time_known() const override { return fd_.line_time_known(); }

 private:
  SerialPort& port_;
  FdStream fd_;
};

}  // namespace kd714::engine
