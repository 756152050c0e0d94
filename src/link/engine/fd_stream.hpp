// A local serial device as the exchanges' byte stream: an open, non-blocking, raw descriptor that this
// stream does not own. What the device reports of DSR and CTS is what a send waits for.
#pragma once

#include "link/port/byte_stream.hpp"

namespace kd714::engine {

class FdStream final : public ByteStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  int fd() const override { return fd_; }
  long read(std::uint8_t* data, std::size_t n) override;
  long write(const std::uint8_t* data, std::size_t n) override;
  void discard_input() override;
  void discard_output() override;
  bool ready_lines(int& lines) override;

 private:
  int fd_;
};

}  // namespace kd714::engine
