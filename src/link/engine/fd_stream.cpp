#include "link/engine/fd_stream.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace kd714::engine {

namespace {

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

long FdStream::read(std::uint8_t* data, std::size_t n) {
  const ssize_t got = ::read(fd_, data, n);
  if (got > 0) return got;
  if (got < 0 && would_block()) return 0;
  return -1;  // 0 bytes or an error: the far end has hung up or the adapter has gone
}

long FdStream::write(const std::uint8_t* data, std::size_t n) {
  const ssize_t put = ::write(fd_, data, n);
  if (put >= 0) return put;
  return would_block() ? 0 : -1;
}

void FdStream::discard_input() { ::tcflush(fd_, TCIFLUSH); }

void FdStream::discard_output() { ::tcflush(fd_, TCOFLUSH); }

bool FdStream::ready_lines(int& lines) { return ::ioctl(fd_, TIOCMGET, &lines) == 0; }

}  // namespace kd714::engine
