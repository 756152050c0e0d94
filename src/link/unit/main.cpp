// kd714-unit: a simulated KD-714 unit at the other end of the program's serial line. It opens the line
// (a pseudo-terminal or a serial device), answers reads and sends as the unit does, logs each exchange
// on standard error and serves until a signal ends it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM); it then closes the line in order, putting a device's settings back and removing the
// link, which would otherwise point at a pseudo-terminal that some other program soon gets.
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "link/unit/exchange.hpp"
#include "link/unit/line.hpp"
#include "link/unit/options.hpp"
#include "mapfile/codec/format.hpp"
#include "mapfile/io/map_io.hpp"
#include "mapfile/store/safe_write.hpp"

namespace kd714::unit {
namespace {

// One character on the line.
constexpr std::chrono::nanoseconds kCharTime{kCharTimeNs};
// How long the line stays closed after a hang-up.
constexpr std::chrono::seconds kOffLine{5};
// How long to wait before trying again to open a line that would not open after a hang-up.
constexpr std::chrono::seconds kRetry{1};
constexpr std::size_t kReadChunk = 4096;

// The signals whose default would end the unit without closing its line.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

volatile sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

void log_line(const std::string& text) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  std::fprintf(stderr, "%02d:%02d:%02d.%03ld %s\n", local.tm_hour, local.tm_min, local.tm_sec,
               ts.tv_nsec / 1000000, text.c_str());
  std::fflush(stderr);
}

void announce(const Line& line) {
  std::printf("KD-714 unit on %s\n", line.name().c_str());
  std::fflush(stdout);
}

// The map the unit starts with: the default map, or a map file's. A longer file gives the map of its
// first 2112 bytes, as the program's load takes it.
bool initial_map(const std::string& path, SwitchMap& map, std::string& error) {
  if (path.empty()) {
    map = default_map();
    return true;
  }
  std::ostringstream message;
  const std::optional<SwitchMap> read = read_map_file(path, message, ExtraBytes::kIgnore);
  if (!read) {
    error = message.str();
    if (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
  }
  map = *read;
  return true;
}

std::string save_map(const std::string& path, const SwitchMap& map) {
  const MapFileBytes bytes = encode_mapfile(map);
  switch (write_file_safely(path.c_str(), bytes.data(), bytes.size())) {
    case WriteResult::Ok:
      return "saved to " + path;
    case WriteResult::CannotOpen:
      return "NOT saved: cannot open " + path;
    case WriteResult::CannotWrite:
      break;
  }
  return "NOT saved: cannot write " + path + " (the old file is as it was)";
}

std::string describe_faults(const Options& o) {
  std::string text;
  const Faults& f = o.faults;
  if (o.pace) text += " --pace";
  if (f.no_answer) text += " --no-answer";
  if (f.no_reply) text += " --no-reply";
  if (f.reply) text += " --reply " + describe_char(*f.reply);
  if (f.bad_checksum) text += " --bad-checksum";
  if (f.forget) text += " --forget";
  if (f.stop_after) text += " --stop-after " + std::to_string(*f.stop_after);
  if (f.hang_up_after) text += " --hang-up-after " + std::to_string(*f.hang_up_after);
  return text;
}

// The wait until `when`, to the nanosecond (paced characters are 2.08 ms apart), at most a minute.
timespec timeout_of(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return {0, 0};
  const long long ns = std::min<long long>(std::chrono::nanoseconds(when - now).count(), 60'000'000'000LL);
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void earliest(std::optional<Clock::time_point>& when, Clock::time_point t) {
  if (!when || t < *when) when = t;
}

// The next time a paced character may go, one character time after the last, but no burst to catch up
// after a late wake-up.
Clock::time_point next_slot(Clock::time_point slot, Clock::time_point now) {
  return std::max(slot, now - kCharTime) + kCharTime;
}

// A character takes a character time on the line: one that starts on a quiet line (nothing for more than
// a character time since the last slot) has all come only a character time later.
void start_on_quiet_line(Clock::time_point& slot, Clock::time_point now) {
  if (now - slot > kCharTime) slot = now + kCharTime;
}

class Server {
 public:
  Server(const Options& options, Line& line, Unit& unit) : options_(options), line_(line), unit_(unit) {}

  int run();

 private:
  void feed(Clock::time_point now);
  void send(Clock::time_point now);
  void hang_up_if_wanted(Clock::time_point now);
  void reopen_if_due(Clock::time_point now);
  bool take_input(std::size_t most);
  void flush_log();

  const Options& options_;
  Line& line_;
  Unit& unit_;
  std::vector<std::uint8_t> in_;  // characters read from the line, not yet given to the unit
  std::size_t in_pos_ = 0;
  Clock::time_point next_in_{};
  Clock::time_point next_out_{};
  bool blocked_ = false;  // the line took no more output; wait until it can
  std::optional<Clock::time_point> reopen_at_;
};

void Server::feed(Clock::time_point now) {
  while (in_pos_ < in_.size() && !unit_.hang_up_wanted()) {
    if (options_.pace) {
      if (now < next_in_) break;
      next_in_ = next_slot(next_in_, now);
    }
    unit_.receive(in_[in_pos_++], now);
  }
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  if (unit_.discard_wanted()) {
    line_.discard_output();
    unit_.discarded();
  }
}

void Server::send(Clock::time_point now) {
  std::string_view out = unit_.pending();
  if (out.empty() || !line_.is_open()) return;
  if (options_.pace) {
    start_on_quiet_line(next_out_, now);
    if (now < next_out_) return;
    out = out.substr(0, 1);
  }
  const ssize_t n = line_.write(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  if (n > 0) {
    if (options_.pace) next_out_ = next_slot(next_out_, now);
    blocked_ = static_cast<std::size_t>(n) < out.size();
    unit_.sent(static_cast<std::size_t>(n), now);
  } else {
    blocked_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void Server::hang_up_if_wanted(Clock::time_point now) {
  if (!unit_.hang_up_wanted()) return;
  line_.close();
  unit_.hung_up(now);
  in_.clear();
  in_pos_ = 0;
  blocked_ = false;
  flush_log();
  log_line("line closed; it is back in " + std::to_string(kOffLine.count()) + " s");
  reopen_at_ = now + kOffLine;
}

void Server::reopen_if_due(Clock::time_point now) {
  if (!reopen_at_ || now < *reopen_at_) return;
  std::string error;
  if (!line_.reopen(error)) {
    log_line("cannot open the line again: " + error);
    reopen_at_ = now + kRetry;
    return;
  }
  reopen_at_.reset();
  announce(line_);
  log_line("line open again on " + line_.name());
}

// Reads what has arrived, at most `most` characters. False when the line is gone for good (a pulled
// adapter).
bool Server::take_input(std::size_t most) {
  std::uint8_t buffer[kReadChunk];
  const ssize_t n = line_.read(buffer, std::min(most, sizeof buffer));
  if (line_.sender_flushed()) {
    // Neither what the line held nor what the unit read and has not taken yet went out on a real line.
    in_.clear();
    in_pos_ = 0;
    log_line("the program threw away what it had not sent yet");
  }
  if (n > 0) {
    if (options_.pace) start_on_quiet_line(next_in_, Clock::now());
    in_.insert(in_.end(), buffer, buffer + n);
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  log_line(line_.name() + ": the line has gone" +
           (n == 0 ? "" : " (" + std::string(std::strerror(errno)) + ")"));
  return false;
}

void Server::flush_log() {
  for (const std::string& text : unit_.take_log()) log_line(text);
}

int Server::run() {
  sigset_t unblocked;
  sigprocmask(SIG_SETMASK, nullptr, &unblocked);
  for (const int sig : kStopSignals) sigdelset(&unblocked, sig);
  while (g_stop == 0) {
    Clock::time_point now = Clock::now();
    reopen_if_due(now);
    feed(now);
    send(now);
    hang_up_if_wanted(now);
    if (in_.empty()) unit_.tick(now);
    flush_log();

    // Wait for the line, or for the next thing due: a paced character, a time-out, the line's return.
    std::optional<Clock::time_point> when = unit_.deadline();
    if (!in_.empty()) earliest(when, options_.pace ? next_in_ : now);
    const bool output = !unit_.pending().empty() && line_.is_open();
    if (output && !blocked_) earliest(when, options_.pace ? next_out_ : now);
    if (reopen_at_) earliest(when, *reopen_at_);

    // Paced, the unit takes one character off the line a character time after the last, as a real line
    // brings them; the rest waits in the kernel, where a flush by the program can still reach it.
    const bool paced_wait = options_.pace && in_.empty() && now < next_in_;
    if (paced_wait) earliest(when, next_in_);
    pollfd fds[1] = {{line_.fd(), 0, 0}};
    if (line_.is_open()) {
      // Input waits in the kernel while the unit still works through what it read.
      if (in_.empty() && !paced_wait) fds[0].events |= POLLIN;
      if (output && blocked_) fds[0].events |= POLLOUT;
    }
    const timespec ts = when ? timeout_of(*when, now) : timespec{0, 0};
    const int ready = ppoll(fds, line_.is_open() ? 1 : 0, when ? &ts : nullptr, &unblocked);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_line(std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    if (ready == 0 || !line_.is_open()) continue;
    if (fds[0].revents & POLLOUT) blocked_ = false;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!take_input(options_.pace ? 1 : kReadChunk)) return 1;
    }
  }
  flush_log();
  log_line("ended");
  return 0;
}

int main_unit(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) {
    std::fprintf(stderr, "kd714-unit: %s\nUsage: kd714-unit [OPTION]...\nTry 'kd714-unit --help'.\n",
                 error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(usage(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("kd714-unit " KD714_VERSION);
    return 0;
  }
  SwitchMap map{};
  if (!initial_map(options.map, map, error)) {
    std::fprintf(stderr, "kd714-unit: %s\n", error.c_str());
    return 1;
  }

  // The stop signals reach us only inside ppoll, so none is lost between a test of g_stop and the wait.
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  sigset_t block;
  sigemptyset(&block);
  for (const int sig : kStopSignals) {
    sigaction(sig, &stop, nullptr);
    sigaddset(&block, sig);
  }
  signal(SIGPIPE, SIG_IGN);
  sigprocmask(SIG_BLOCK, &block, nullptr);

  std::unique_ptr<Line> line =
      options.device.empty() ? Line::open_pty(options.link, error) : Line::open_device(options.device, error);
  if (!line) {
    std::fprintf(stderr, "kd714-unit: %s\n", error.c_str());
    return 1;
  }
  announce(*line);
  log_line("serving on " + line->name() + (options.link.empty() ? "" : " (link " + options.link + ")") +
           "; map " + (options.map.empty() ? "default" : options.map) +
           (options.save.empty() ? "" : "; saving to " + options.save) + describe_faults(options));

  Unit::AcceptHook hook;
  if (!options.save.empty()) {
    const std::string path = options.save;
    hook = [path](const SwitchMap& received) { return save_map(path, received); };
  }
  Unit unit(map, options.faults, hook);
  Server server(options, *line, unit);
  return server.run();
}

}  // namespace
}  // namespace kd714::unit

int main(int argc, char** argv) { return kd714::unit::main_unit(argc, argv); }
