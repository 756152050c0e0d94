// A pseudo-terminal for the tests: the master end, where a test plays the far end of a line (a unit, a
// terminal's keyboard), and the slave's path, the device that the code under test opens. One helper for
// every test that needs one; its writes and reads wait in poll(), never in a busy loop.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kd714::test {

class Pty {
 public:
  // master_flags: more flags for the master end (O_NONBLOCK for a test that reads it without waiting).
  explicit Pty(int master_flags = 0) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | master_flags);
    if (master_ < 0) return;
    char path[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, path, sizeof path) != 0) {
      hang_up();
      return;
    }
    slave_ = path;
  }
  ~Pty() { hang_up(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Whether the pair was made (master() and slave() are usable).
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }

  // Opens the slave end raw, as a serial line is: -1 when it cannot be opened.
  int open_raw_slave(int flags = O_RDWR | O_NOCTTY) const {
    const int fd = ::open(slave_.c_str(), flags);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
  }

  // Closes the master end: the slave side sees the line hang up.
  void hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Writes every byte to the master end, waiting up to 2 s at a time while the pair is full.
  void write_bytes(const void* data, std::size_t size) const {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(master_, bytes + done, size - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd p{master_, POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0) return;
      }
    }
  }
  void write_bytes(const std::vector<std::uint8_t>& bytes) const { write_bytes(bytes.data(), bytes.size()); }
  void write_bytes(std::string_view bytes) const { write_bytes(bytes.data(), bytes.size()); }

  // Up to n bytes from the master end, waiting at most timeout_ms for each read.
  std::vector<std::uint8_t> read_bytes(std::size_t n, int timeout_ms) const {
    std::vector<std::uint8_t> got;
    std::uint8_t buf[512];
    while (got.size() < n) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) break;
      const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace kd714::test
