#include "link/unit/line.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kd714::unit {

namespace {

std::string reason(int error) { return std::strerror(error); }

// Raw, at the line's settings (kLine: 4800 bit/s 8N1); a close drops DTR, so that the far end of a real
// line sees the hang-up.
TtyMode line_mode() {
  TtyMode mode;
  mode.line = kLine;
  mode.hang_up_at_close = true;
  return mode;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<TtyLine> TtyLine::open_pty(const std::string& link, std::string& error) {
  std::unique_ptr<TtyLine> line(new TtyLine(Kind::kPty, link));
  if (!line->open_pair(error)) return nullptr;
  return line;
}

std::unique_ptr<TtyLine> TtyLine::open_device(const std::string& path, std::string& error) {
  std::unique_ptr<TtyLine> line(new TtyLine(Kind::kDevice, ""));
  line->name_ = path;
  if (!line->open_serial(error)) return nullptr;
  return line;
}

TtyLine::~TtyLine() { close(); }

bool TtyLine::open_pair(std::string& error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    error = "cannot open a pseudo-terminal: " + reason(errno);
    return false;
  }
  char slave_name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave_name, sizeof slave_name) != 0) {
    error = "cannot prepare the pseudo-terminal: " + reason(errno);
    ::close(master);
    return false;
  }
  // The unit's own descriptor of the slave side takes no lock: the program's port locks the slave side.
  std::string why;
  if (!tty_.open(slave_name, Tty::Lock::kNone, why) || !tty_.set_raw(line_mode(), why)) {
    error = std::string(slave_name) + ": " + why;
    ::close(master);
    tty_.close();
    return false;
  }
  int packet = 1;
  if (::ioctl(master, TIOCPKT, &packet) != 0) {
    error = std::string(slave_name) + ": cannot set packet mode: " + reason(errno);
    ::close(master);
    tty_.close();
    return false;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  master_ = master;
  name_ = slave_name;
  if (!link_.empty() && !point_link(error)) {
    close();
    return false;
  }
  return true;
}

bool TtyLine::point_link(std::string& error) {
  struct stat st {};
  if (lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = link_ + " exists and is not a symbolic link; it is left alone";
    return false;
  }
  // A new link beside the old one, renamed over it, so that the name never goes missing.
  const std::string temp = link_ + ".new-" + std::to_string(getpid());
  ::unlink(temp.c_str());
  if (symlink(name_.c_str(), temp.c_str()) != 0) {
    error = "cannot make the link " + link_ + ": " + reason(errno);
    return false;
  }
  if (rename(temp.c_str(), link_.c_str()) != 0) {
    error = "cannot make the link " + link_ + ": " + reason(errno);
    ::unlink(temp.c_str());
    return false;
  }
  linked_ = true;
  return true;
}

void TtyLine::remove_link() {
  if (!linked_) return;
  linked_ = false;
  // Only our own link goes: another unit may have taken the name since.
  char target[256];
  ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
  if (n < 0) return;
  target[n] = '\0';
  if (name_ == target) ::unlink(link_.c_str());
}

bool TtyLine::open_serial(std::string& error) {
  std::string why;
  if (!tty_.open(name_, Tty::Lock::kExclusive, why) || !tty_.set_raw(line_mode(), why)) {
    error = name_ + ": " + why;
    tty_.close();  // the device's old settings come back
    return false;
  }
  tcflush(tty_.fd(), TCIOFLUSH);
  return true;
}

void TtyLine::close() {
  // The master side first: the slave side is then hung up, and the helper's putting back of the settings
  // found at open() only does something on a device, where it keeps the drop of DTR at close.
  close_fd(master_);
  tty_.close();
  // A pseudo-terminal's number is soon reused by some other program: a link left pointing at it would
  // lead the program to that one's terminal.
  remove_link();
}

bool TtyLine::reopen(std::string& error) {
  if (is_open()) return true;
  return kind_ == Kind::kPty ? open_pair(error) : open_serial(error);
}

void TtyLine::discard_output() {
  if (kind_ == Kind::kPty) {
    // What the program has not read waits in the slave side's input queue.
    if (tty_.is_open()) tcflush(tty_.fd(), TCIFLUSH);
  } else if (tty_.is_open()) {
    tcflush(tty_.fd(), TCOFLUSH);
  }
}

ssize_t TtyLine::read(std::uint8_t* data, std::size_t size) {
  if (kind_ == Kind::kDevice) {
    ssize_t n;
    do n = ::read(fd(), data, size);
    while (n < 0 && errno == EINTR);
    return n;
  }
  // Packet mode: the first byte says whether data follow (TIOCPKT_DATA) or what happened on the far side.
  std::uint8_t packet[1 + 4096];
  const std::size_t want = 1 + std::min(size, sizeof packet - 1);
  ssize_t n;
  do n = ::read(master_, packet, want);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  if (packet[0] == TIOCPKT_DATA) {
    std::memcpy(data, packet + 1, static_cast<std::size_t>(n - 1));
    if (n > 1) return n - 1;
  } else if ((packet[0] & TIOCPKT_FLUSHWRITE) != 0) {
    // What the program threw away never went out on the line: nothing of it may reach the unit.
    int held = 0;
    if (ioctl(master_, FIONREAD, &held) != 0 || held < 0) held = 0;
    tcflush(master_, TCIFLUSH);
    sender_flushed_ = static_cast<std::size_t>(held) + sender_flushed_.value_or(0);
  }
  errno = EAGAIN;
  return -1;
}

ssize_t TtyLine::write(const std::uint8_t* data, std::size_t size) {
  ssize_t n;
  do n = ::write(fd(), data, size);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace kd714::unit
