// The facility's record of what apply did: units.log beside the inventory, one JSON object a line, each
// line appended with one write (O_APPEND) and flushed to disc (fsync) before the caller goes on, so that
// a crash or a power cut loses at most the line under way and never spoils an earlier one. Every change
// is recorded first: a line that the send to a unit is under way before it starts, and its outcome after,
// so that an apply ended in the middle (SIGKILL, a power cut) leaves a line that tells which unit may have
// changed. A record whose last line was cut short (a full disc, a crash) gets its next line on a line of
// its own: only the torn line is lost.
//
//   fleet::Record record;
//   if (!record.open(fleet::record_path(inventory), error)) ...;   // nothing is sent without a record
//   if (!record.append(entry, error)) ...;                          // stop before the next unit
//
// A line: {"time": "2026-12-25T17:03:12Z", "operator": "alice@rack-pc", "plan": SHA-256, "unit": NAME,
// "port": PORT, "before": SHA-256 or null, "after": SHA-256 or null, "outcome": OUTCOME, "detail": TEXT}.
// OUTCOME is one of kOutcomes; detail says why (empty when there is nothing to add).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kd714::fleet {

// What became of a unit in one apply.
inline constexpr const char* kTaken = "taken";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kMoved = "moved";
inline constexpr const char* kNotStarted = "not started";
inline constexpr const char* kRolledBack = "rolled back";
inline constexpr const char* kInterrupted = "interrupted";
inline constexpr const char* kAlreadyHeld = "already held";  // a plan run again: the unit holds its map
// Written before a send starts; a line of the same plan and unit with its outcome follows it.
inline constexpr const char* kUnderWay = "under way";

struct RecordEntry {
  std::string time;           // UTC, ISO 8601
  std::string operator_name;  // user@host
  std::string plan;           // the plan's SHA-256
  std::string unit, port;
  std::string before, after;  // the SHA-256 of the unit's map before and after; empty: not known
  std::string outcome;
  std::string detail;
};

// The record file of an inventory: units.log in the inventory's folder.
std::string record_path(const std::string& inventory_path);

class Record {
 public:
  Record() = default;
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // Opens (creating it, 0666 less the umask) the record for appending; false with the reason, also for
  // what is not a regular file (a FIFO would hang the apply).
  bool open(const std::string& path, std::string& error);
  // Appends one line and flushes it to disc; false with the reason (the line may be missing).
  bool append(const RecordEntry& entry, std::string& error);
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  bool torn_ = false;  // the file's last line has no newline: the next line starts with one
};

// One record line as JSON text (without the newline), and back; a line that is not a record gives none.
std::string record_line(const RecordEntry& entry);
std::optional<RecordEntry> parse_record_line(const std::string& line);

// Now, UTC, as ISO 8601 with seconds: "2026-12-25T17:03:12Z"; a time the same way; and the operator as
// "user@host".
std::string utc_now();
std::string utc_time(std::chrono::system_clock::time_point t);
std::string operator_name();
// The user alone (behind sudo, SUDO_USER: the person who ran it), and the host alone, as operator_name
// joins them.
std::string user_name();
std::string host_name();

// Seconds since 1970 of a time as utc_now writes it, or none.
std::optional<long long> parse_utc(const std::string& text);

}  // namespace kd714::fleet
