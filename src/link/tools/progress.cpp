/*
 * Formats the progress of an exchange as a line of text and keeps a block of such lines redrawn in
 * place on a terminal. Each draw moves the cursor up over the rows of the last one and writes over
 * them, so the remembered row count must match what is on the screen. Other output to the terminal
 * between a draw and the next draw or clear would upset that count.
 */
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

std::size_t terminal_width(int fd) {
  winsize ws{};
  // A failed call or a width of 0 or 1 falls back to 80, so the caller can take one column off and
  // still have room.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col;
  return 80;
}

}  // namespace

std::string progress_line(const std::string& port, const engine::Progress& p) {
  if (p.phase == engine::Phase::kClearing) return port + "  waiting for the unit to finish an earlier block";
  // An exchange with no total yet would divide by zero; with 1 it shows 0% while nothing is done.
  const std::size_t total = p.total == 0 ? 1 : p.total;
  const std::size_t percent = p.done * 100 / total;
  // Both divisions round down: 50 of 110 gives 45% and 9 marks of 20, so the bar fills only when
  // all is done.
  const std::size_t filled = p.done * kBarWidth / total;
  std::string bar(filled, '#');
  bar.resize(kBarWidth, '.');
  // Rounded up, so 4.2 s shows as 5 and 0 appears only when no time is left.
  const long long left = std::chrono::ceil<std::chrono::seconds>(p.left).count();
  char text[96];
  std::snprintf(text, sizeof text, "  %-14s [%s] %3zu%%  %lld s left", phase_name(p), bar.c_str(), percent,
                left);
  return port + text;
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
  // A line as wide as the terminal would wrap and spoil the count of rows to go back over.
  const std::size_t width = terminal_width(fd_) - 1;
  std::string frame;
  if (shown_ > 0) frame += "\033[" + std::to_string(shown_) + "A";
  for (const std::string& line : lines) frame += "\r\033[K" + line.substr(0, width) + "\n";
  // With three rows shown and two drawn now, the third is stale and is erased from the cursor
  // down.
  if (lines.size() < shown_) frame += "\033[J";
  shown_ = lines.size();
  put(frame);
}

void LiveLines::clear() {
  // Makes a second call harmless, such as the destructor's after an explicit clear.
  if (shown_ == 0) return;
  put("\033[" + std::to_string(shown_) + "A\r\033[J");
  shown_ = 0;
}

}  // namespace kd714::tools
