// Opening the ports of a run and running their exchanges together.
#include "link/tools/port_run.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "link/line/open_line.hpp"
#include "link/net/url.hpp"
#include "link/tools/progress.hpp"
#include "link/tty/holders.hpp"

namespace kd714::tools {

namespace {

constexpr std::chrono::milliseconds kRedraw{100};
// The files a run opens beside its ports, for a moment or for its whole time: the standard streams, the
// stop signals' pipe, the look at /proc, a lock file being written, what a library keeps.
constexpr std::size_t kSpareFiles = 32;

// One port of a run: its line, opened and set up for the exchange, or why it could not be.
struct Port {
  std::string path;
  std::string name;  // as its live line shows it
  std::unique_ptr<ByteStream> line;
  std::string failure;                // empty when open
  engine::Clock::duration opening{};  // how long a line that failed took to fail
  std::unique_ptr<engine::Exchange> exchange;
  bool running = false;   // its exchange is one of this round's
  bool followed = false;  // its job's `then` was asked
  PortResult result;      // the exchanges so far
};

// Every port's line is opened at once, through the clock's wait (a device opens at once, the network
// servers' connections side by side); a stop signal gives up those still opening. A port that fails
// keeps its reason as its outcome.
void open_ports(std::vector<Port>& ports, const RunOptions& options, const StopSignals& stop) {
  const bool held = static_cast<bool>(options.on_held_stop);
  LinkClock& clock = *options.clock;
  std::vector<ByteStream*> lines;
  for (Port& p : ports) {
    std::string error;
    p.line = make_line(p.path, options.timeouts.answer, clock, error);
    if (p.line)
      lines.push_back(p.line.get());
    else
      p.failure = error;
  }
  const auto started = clock.now();
  open_streams(lines, clock, held ? -1 : stop.fd());
  const auto now = clock.now();
  for (Port& p : ports) {
    if (!p.line) continue;
    if (p.line->opened() && !p.line->set_up(kLine)) p.line->close();
    if (p.line->opened()) continue;
    p.failure = p.line->why();
    if (p.failure.empty()) p.failure = "cannot be opened and set up for the line";
    p.opening = now - started;
    p.line.reset();
  }
}

// Runs one round: the exchanges of the ports that are running, with live lines on a terminal. A stop
// signal ends the round, unless the options hold it: then it is told once and the round goes on.
void run_round(std::vector<Port>& ports, const StopSignals& stop, const RunOptions& options,
               bool& stop_told) {
  LinkClock& clock = *options.clock;
  const bool held = static_cast<bool>(options.on_held_stop);
  std::vector<engine::Exchange*> running;
  for (Port& p : ports) {
    if (p.running) running.push_back(p.exchange.get());
  }
  std::optional<LiveLines> live;
  if (options.live && ::isatty(STDERR_FILENO) != 0) live.emplace(STDERR_FILENO);
  auto draw = [&] {
    if (!live) return;
    const auto now = clock.now();
    std::vector<std::string> lines;
    std::size_t width = 0;  // the longest name as shown: the bars stand in one column
    for (const Port& p : ports) width = std::max(width, p.name.size());
    for (const Port& p : ports) {
      const std::string& name = p.name;
      if (!p.exchange) {
        lines.push_back(state_line(name, "failed", width));
      } else if (p.exchange->finished()) {
        lines.push_back(
            state_line(name, p.exchange->outcome() == engine::Outcome::kDone ? "done" : "failed", width));
      } else {
        lines.push_back(progress_line(name, p.exchange->progress(now), width));
      }
    }
    live->draw(lines);
  };
  auto tell_held = [&] {
    if (!held || stop_told || stop.caught() == 0) return;
    stop_told = true;
    if (live) live->clear();
    options.on_held_stop(stop.caught());
  };
  auto tick = [&] {
    tell_held();
    draw();
  };
  tell_held();  // one that came while the ports opened
  // A send that ends before its reply has thrown away what its port still held of the block (the
  // engine does it as it finishes), so letting the port go does not hand the unit the rest.
  engine::run(running, held ? -1 : stop.fd(),
              live || held ? std::function<void()>(tick) : std::function<void()>(), kRedraw, clock);
  tell_held();
}

// Takes the outcome of a port's exchange of this round into its result.
void take_outcome(Port& p, LinkClock::time_point now) {
  PortResult& r = p.result;
  r.opened = true;
  r.outcome = p.exchange->outcome();
  r.elapsed += p.exchange->elapsed(now);
  r.ended = p.exchange->ended();
  r.detail.clear();
  if (r.outcome == engine::Outcome::kDone)
    r.received = p.exchange->received();
  else
    r.detail = p.exchange->detail();
  p.running = false;
}

// The descriptors this process has open now; a guess when /proc does not tell.
std::size_t open_now() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return kSpareFiles;
  std::size_t n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // not the folder's own
}

// The files a port holds while it runs: a device its descriptor, a network line its socket and the
// resolver's wake-up.
std::size_t files_of(const PortJob& job) { return net::looks_like_url(job.port) ? 2 : 1; }

// Room for the run's open files: the soft limit raised as far as the run needs, up to the hard limit,
// and put back afterwards. Where even the hard limit is too low, the ports go in waves of as many as fit.
class FileRoom {
 public:
  explicit FileRoom(const std::vector<PortJob>& jobs) {
    std::size_t needed = open_now() + kSpareFiles, most = 1;
    for (const PortJob& job : jobs) {
      needed += files_of(job);
      most = std::max(most, files_of(job));
    }
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    limit_ = old_.rlim_cur;
    if (needed > old_.rlim_cur) {
      rlimit raised = old_;
      raised.rlim_cur = old_.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(needed, old_.rlim_max);
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
        limit_ = raised.rlim_cur;
        changed_ = true;
      }
    }
    if (needed > limit_) {
      const std::size_t others = open_now() + kSpareFiles;
      const std::size_t room = limit_ > others ? static_cast<std::size_t>(limit_) - others : 0;
      at_once_ = std::max<std::size_t>(1, room / most);
    }
  }
  ~FileRoom() {
    if (changed_) ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  FileRoom(const FileRoom&) = delete;
  FileRoom& operator=(const FileRoom&) = delete;

  // How many ports may be open at once; 0: all of them.
  std::size_t at_once() const { return at_once_; }
  rlim_t limit() const { return limit_; }

 private:
  rlimit old_{};
  rlim_t limit_ = 0;
  bool changed_ = false;
  std::size_t at_once_ = 0;
};

// The results of the jobs from first on, count of them, run as one wave.
void run_wave(const std::vector<PortJob>& jobs, std::size_t first, std::size_t count,
              const RunOptions& options, const StopSignals& stop, std::vector<PortResult>& results) {
  // One look at the other processes' open devices for every local device of the wave.
  const OneHolderLook look;
  std::vector<Port> ports(count);
  for (std::size_t i = 0; i < count; ++i) {
    const PortJob& job = jobs[first + i];
    ports[i].path = job.port;
    ports[i].name = net::escaped(job.name.empty() ? job.port : job.name);
  }
  open_ports(ports, options, stop);
  for (std::size_t i = 0; i < count; ++i) {
    Port& p = ports[i];
    const PortJob& job = jobs[first + i];
    p.result.port = job.port;
    if (!p.failure.empty()) {
      p.result.detail = p.failure;
      p.result.elapsed = p.opening;
      continue;
    }
    p.exchange = std::make_unique<engine::Exchange>(*p.line, job.task, job.map, options.timeouts);
    p.running = true;
  }
  // Round after round on the open ports, while a job that is done has an exchange to follow.
  bool stop_told = false;
  const bool held = static_cast<bool>(options.on_held_stop);
  for (bool more = true; more;) {
    run_round(ports, stop, options, stop_told);
    const auto now = options.clock->now();
    more = false;
    for (std::size_t i = 0; i < count; ++i) {
      Port& p = ports[i];
      if (!p.running) continue;
      take_outcome(p, now);
      // Each job's `then` is asked once, and not once a stop signal has ended the round.
      const PortJob& job = jobs[first + i];
      if (p.followed || !job.then || !p.result.done() || (stop.caught() != 0 && !held)) continue;
      p.followed = true;
      const std::optional<FollowUp> next = job.then(p.result);
      if (!next) continue;
      p.exchange = std::make_unique<engine::Exchange>(*p.line, next->task, next->map, options.timeouts);
      p.running = more = true;
      p.result = {.port = p.result.port, .elapsed = p.result.elapsed};
    }
  }
  for (Port& p : ports)
    if (p.line) p.line->close();
  for (std::size_t i = 0; i < count; ++i) results[first + i] = std::move(ports[i].result);
}

}  // namespace

std::vector<PortResult> run_ports(const std::vector<PortJob>& jobs, const RunOptions& options,
                                  const StopSignals& stop) {
  std::vector<PortResult> results(jobs.size());
  const FileRoom room(jobs);
  const std::size_t wave = room.at_once() == 0 ? jobs.size() : room.at_once();
  if (wave < jobs.size()) {
    const std::size_t waves = (jobs.size() + wave - 1) / wave;
    std::cerr << jobs.size() << " ports need more files open at once than this process may have (at most "
              << room.limit() << ", the hard limit: ulimit -Hn): they go in " << waves << " waves of " << wave
              << "\n";
  }
  for (std::size_t first = 0; first < jobs.size(); first += wave) {
    if (stop.caught() != 0 && !options.on_held_stop) {
      for (std::size_t i = first; i < jobs.size(); ++i) {
        results[i].port = jobs[i].port;
        results[i].detail = "stopped before its turn";
      }
      break;
    }
    run_wave(jobs, first, std::min(wave, jobs.size() - first), options, stop, results);
  }
  return results;
}

}  // namespace kd714::tools
