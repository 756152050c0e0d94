#include "link/tools/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kd714::tools {

namespace {

constexpr int kBarWidth = 20;

const char* phase_name(const engine::Progress& p) {
  switch (p.phase) {
    case engine::Phase::kClearing:
      break;
    case engine::Phase::kRequest:
      return p.verifying ? "verifying" : "asking";
    case engine::Phase::kReceiving:
      return p.verifying ? "verifying" : "reading";
    case engine::Phase::kSending:
      return "sending";
    case engine::Phase::kReplying:
      return "awaiting reply";
    case engine::Phase::kFinished:
      break;
  }
  return "finished";
}

winsize terminal_size(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) ws = {};
  if (ws.ws_col <= 1) ws.ws_col = 80;
  if (ws.ws_row <= 2) ws.ws_row = 24;
  return ws;
}

// The port's name padded with blanks to width.
std::string padded(const std::string& port, std::size_t width) {
  return port.size() < width ? port + std::string(width - port.size(), ' ') : port;
}

}  // namespace

std::string state_line(const std::string& port, const char* state, std::size_t width) {
  return padded(port, width) + "  " + state;
}

std::string progress_line(const std::string& port, const engine::Progress& p, std::size_t width) {
  if (p.phase == engine::Phase::kClearing)
    return padded(port, width) + "  waiting for the unit to finish an earlier block";
  const std::size_t total = p.total == 0 ? 1 : p.total;
  const std::size_t percent = p.done * 100 / total;
  const std::size_t filled = p.done * kBarWidth / total;
  std::string bar(filled, '#');
  bar.resize(kBarWidth, '.');
  const long long left = std::chrono::ceil<std::chrono::seconds>(p.left).count();
  char text[96];
  std::snprintf(text, sizeof text, "  %-14s [%s] %3zu%%  %lld s left", phase_name(p), bar.c_str(), percent,
                left);
  return padded(port, width) + text;
}

void LiveLines::put(const std::string& text) const {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Other errors drop the rest of the text without a report.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void LiveLines::draw(const std::vector<std::string>& lines) {
  // A line as wide as the terminal would wrap, and more lines than it has rows would scroll the first
  // ones out of reach: either spoils the count of rows to go back over, and leaves stale lines behind.
  // So each line is cut to the width, and what does not fit in the rows is one line that counts it.
  const winsize size = terminal_size(fd_);
  const std::size_t width = size.ws_col - 1u;
  const std::size_t rows = size.ws_row - 1u;
  std::vector<std::string> shown = lines;
  if (shown.size() > rows) {
    const std::size_t more = shown.size() - (rows - 1);
    shown.resize(rows - 1);
    shown.push_back("... and " + std::to_string(more) + " more");
  }
  std::string frame;
  if (shown_ > 0) frame += "\033[" + std::to_string(shown_) + "A";
  for (const std::string& line : shown) frame += "\r\033[K" + line.substr(0, width) + "\n";
  if (shown.size() < shown_) frame += "\033[J";
  shown_ = shown.size();
  put(frame);
}

void LiveLines::clear() {
  // Makes a second call harmless, such as the destructor's after an explicit clear.
  if (shown_ == 0) return;
  put("\033[" + std::to_string(shown_) + "A\r\033[J");
  shown_ = 0;
}

}  // namespace kd714::tools
