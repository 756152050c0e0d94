#include "link/engine/fd_stream.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

bool FdStream::discard_output() { return ::tcflush(fd_, TCOFLUSH) == 0; }

std::optional<std::size_t> FdStream::output_queued() const {
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

bool FdStream::ready_lines(int& lines) { return ::ioctl(fd_, TIOCMGET, &lines) == 0; }

bool FdStream::line_time_known() const {
  // The slave sides of pseudo-terminals: Unix 98 (majors 136 to 143) and the old BSD ones (major 3).
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd_)) return false;
  const unsigned maj = major(st.st_rdev);
  return !(maj == 3 || (maj >= 136 && maj <= 143));
}

}  // namespace kd714::engine
