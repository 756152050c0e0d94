#include "link/unit/line.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kd714::unit {

namespace {

std::string reason(int error) { return std::strerror(error); }

// Raw, 4800 bit/s, 8 data bits, no parity, 1 stop bit, no handshake, the modem lines ignored; reads
// return what is there.
void make_raw(termios& tio) {
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B4800);
  cfsetospeed(&tio, B4800);
}

bool set_raw(int fd, std::string& error) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    error = "cannot read its settings: " + reason(errno);
    return false;
  }
  make_raw(tio);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = "cannot set it raw at 4800 bit/s: " + reason(errno);
    return false;
  }
  termios check{};
  if (tcgetattr(fd, &check) != 0 || cfgetospeed(&check) != B4800 || cfgetispeed(&check) != B4800 ||
      (check.c_cflag & CSIZE) != CS8 || (check.c_cflag & (PARENB | CSTOPB)) != 0) {
    error = "the driver did not take 4800 bit/s 8N1";
    return false;
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<Line> Line::open_pty(const std::string& link, std::string& error) {
  std::unique_ptr<Line> line(new Line(Kind::kPty, link));
  if (!line->open_pair(error)) return nullptr;
  return line;
}

std::unique_ptr<Line> Line::open_device(const std::string& path, std::string& error) {
  std::unique_ptr<Line> line(new Line(Kind::kDevice, ""));
  line->name_ = path;
  if (!line->open_serial(error)) return nullptr;
  return line;
}

Line::~Line() { close(); }

bool Line::open_pair(std::string& error) {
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
  int slave = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error = std::string("cannot open ") + slave_name + ": " + reason(errno);
    ::close(master);
    return false;
  }
  if (!set_raw(slave, error)) {
    error = std::string(slave_name) + ": " + error;
    ::close(slave);
    ::close(master);
    return false;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fd_ = master;
  slave_ = slave;
  name_ = slave_name;
  if (!link_.empty() && !point_link(error)) {
    close();
    return false;
  }
  return true;
}

bool Line::point_link(std::string& error) {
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

void Line::remove_link() {
  if (!linked_) return;
  linked_ = false;
  // Only our own link goes: another unit may have taken the name since.
  char target[256];
  ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
  if (n < 0) return;
  target[n] = '\0';
  if (name_ == target) ::unlink(link_.c_str());
}

bool Line::open_serial(std::string& error) {
  int fd = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT)
      error = name_ + ": no such device";
    else if (e == EACCES)
      error = name_ + ": permission denied (is the user in the dialout group?)";
    else if (e == EBUSY)
      error = name_ + ": busy, another program holds it";
    else
      error = name_ + ": " + reason(e);
    return false;
  }
  if (!isatty(fd)) {
    error = name_ + ": not a serial device";
    ::close(fd);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = name_ + (errno == EWOULDBLOCK ? ": busy, another program holds it"
                                          : ": cannot lock it: " + reason(errno));
    ::close(fd);
    return false;
  }
  if (tcgetattr(fd, &saved_) == 0) have_saved_ = true;
  if (!set_raw(fd, error)) {
    error = name_ + ": " + error;
    if (have_saved_) tcsetattr(fd, TCSANOW, &saved_);
    have_saved_ = false;
    ::close(fd);
    return false;
  }
  tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  return true;
}

void Line::close() {
  if (kind_ == Kind::kDevice && fd_ >= 0 && have_saved_) {
    // The old settings come back, but the close still drops DTR: the far end sees the hang-up.
    saved_.c_cflag |= HUPCL;
    tcsetattr(fd_, TCSANOW, &saved_);
    have_saved_ = false;
  }
  close_fd(slave_);
  close_fd(fd_);
  // A pseudo-terminal's number is soon reused by some other program: a link left pointing at it would
  // lead the program to that one's terminal.
  remove_link();
}

bool Line::reopen(std::string& error) {
  if (fd_ >= 0) return true;
  return kind_ == Kind::kPty ? open_pair(error) : open_serial(error);
}

void Line::discard_output() {
  if (kind_ == Kind::kPty) {
    // What the program has not read waits in the slave side's input queue.
    if (slave_ >= 0) tcflush(slave_, TCIFLUSH);
  } else if (fd_ >= 0) {
    tcflush(fd_, TCOFLUSH);
  }
}

ssize_t Line::read(std::uint8_t* data, std::size_t size) {
  ssize_t n;
  do n = ::read(fd_, data, size);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t Line::write(const std::uint8_t* data, std::size_t size) {
  ssize_t n;
  do n = ::write(fd_, data, size);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace kd714::unit
