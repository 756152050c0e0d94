// One fleet run at a time on an inventory: every fleet command that opens the units' ports (status,
// backup, report, plan, apply) holds the lock of the inventory's runs while it runs, so that two runs (the
// morning's backup timer and the status timer that meets it) never make each other's units "busy". The
// lock is an advisory lock (flock) on a small file in the serial ports' lock folder (files.hpp's
// lock_path), which names the run that holds it: "4060 kd714 fleet backup". The kernel lets the lock go
// however the run ends; the file stays, and tells nothing once no run holds it.
//
// A run that finds the inventory in use waits for it, at most --wait SECONDS (the default covers an apply
// of one batch), saying so on its live line where standard error is a terminal; the wait blocks in the
// kernel until the holder lets go (it watches the lock file being closed), a stop signal comes or the time
// is up. Then it is told which run holds it: "units.toml is in use by process 4060 (kd714 fleet backup)".
//
//   const auto lock = fleet::RunLock::take(inventory, "kd714 fleet backup", wait, stop, live, std::cerr);
//   if (!lock) return kTrouble;     // told; a stop signal that ended the wait is the caller's to end by
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

#include "fleet/model/inventory.hpp"
#include "link/signals/stop_signals.hpp"

namespace CLI {
class App;
}

namespace kd714::fleet {

// The wait of a run that finds its inventory in use, when --wait does not say: an apply of one batch
// (its units read, sent to and read back at the line's rate) with room to spare.
inline constexpr double kDefaultWaitSeconds = 120;

class RunLock {
 public:
  // Takes the lock of the inventory's runs for command ("kd714 fleet backup"), waiting for the run that
  // holds it at most wait seconds. None, told on err, when the wait ran out, a stop signal came, or the
  // lock file is no lock file (not a regular file, a link, one of the inventory's inputs). A lock file
  // that cannot be made at all (a read-only folder) is told as a warning, and the run goes on unguarded.
  static std::optional<RunLock> take(const Inventory& inventory, const std::string& command, double wait,
                                     const StopSignals& stop, bool live, std::ostream& err);

  RunLock(RunLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RunLock& operator=(RunLock&&) = delete;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

  // Whether the lock is held (false: the run goes on unguarded, as told).
  bool held() const { return fd_ >= 0; }

 private:
  explicit RunLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// --wait SECONDS of every fleet command that holds the lock.
void add_wait_option(CLI::App& command, double& seconds);

}  // namespace kd714::fleet
