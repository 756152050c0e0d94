// The record, readably.
#include "fleet/commands/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <tuple>
#include <vector>

#include "fleet/model/inventory.hpp"
#include "fleet/model/record.hpp"
#include "shell/cli/values/status.hpp"
#include "shell/cli/values/values.hpp"

namespace kd714::fleet {

namespace {

// A record longer than this is read no further: years of applies of a large facility stay far below it.
constexpr std::size_t kLongestRecord = std::size_t{256} << 20;

// The first twelve digits of a digest tell maps apart well enough for a reader.
std::string short_digest(const std::string& digest) {
  return digest.empty() ? "unknown" : printable(digest.substr(0, 12));
}

struct Line {
  std::size_t number = 0;
  RecordEntry entry;
  long long when = 0;
  bool finished = false;  // an "under way" line that an outcome line of its plan and unit follows
};

}  // namespace

std::optional<long long> parse_since(const std::string& date) {
  std::string text = date;
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  for (const char* format : {"%Y-%m-%d", "%Y-%m-%dT%H:%M", "%Y-%m-%dT%H:%M:%S"}) {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), format, &tm);
    if (end != nullptr && *end == '\0') return static_cast<long long>(::timegm(&tm));
  }
  return std::nullopt;
}

std::string readable(const RecordEntry& e) {
  std::string line = printable(e.time) + "  " + printable(e.operator_name) + "  " + printable(e.unit) + "  " +
                     printable(e.outcome);
  if (e.outcome == kUnderWay)
    line +=
        ", no outcome recorded: the apply is running, or ended before it told it; kd714 read tells what the "
        "unit holds";
  if (!e.detail.empty() && e.detail != e.outcome) line += ": " + printable(e.detail);
  line += "  (port " + printable(e.port) + ", map " + short_digest(e.before) + " -> " +
          short_digest(e.after) + ", plan " + short_digest(e.plan) + ")";
  return line;
}

int print_log(const std::string& path, const std::string& unit, std::optional<long long> since,
              const std::vector<std::string>* known, std::ostream& out, std::ostream& err) {
  const bool in_inventory = known != nullptr && std::find(known->begin(), known->end(), unit) != known->end();
  // Read as every file of the fleet is: without waiting, and only when it is a regular file.
  std::error_code ec;
  std::optional<std::string> text;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    std::string why;
    text = read_regular_input(path, path, kLongestRecord, why);
    if (!text) {
      err << why << "\n";
      return kTrouble;
    }
  }
  int status = 0;
  std::vector<Line> lines;
  // The "under way" lines not yet followed by their outcome, by plan, unit and operator: an outcome
  // finishes the last of them.
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::size_t>> open;
  std::size_t number = 0;
  for (std::size_t at = 0; text && at < text->size(); ++number) {
    const std::size_t end = std::min(text->find('\n', at), text->size());
    const std::string raw = text->substr(at, end - at);
    at = end + 1;
    if (raw.empty()) continue;
    const std::optional<RecordEntry> e = parse_record_line(raw);
    std::optional<long long> when;
    if (e) when = parse_utc(e->time);
    if (!e || !when) {
      err << path << ":" << number + 1 << ": not a record line (cut short, or not written by fleet apply)\n";
      status = 2;
      continue;
    }
    const auto key = std::make_tuple(e->plan, e->unit, e->operator_name);
    if (e->outcome == kUnderWay) {
      open[key].push_back(lines.size());
    } else if (auto it = open.find(key); it != open.end() && !it->second.empty()) {
      lines[it->second.back()].finished = true;
      it->second.pop_back();
    }
    lines.push_back({number + 1, *e, *when});
  }
  bool named = false;
  for (const Line& l : lines) {
    if (!unit.empty() && l.entry.unit != unit) continue;
    named = true;
    if (l.finished || (since && l.when < *since)) continue;
    out << readable(l.entry) << "\n";
  }
  if (!unit.empty() && !named) {
    if (!in_inventory) {
      err << (known != nullptr ? "no unit " + values::shown(unit) + " in the inventory or the record"
                               : "no unit " + values::shown(unit) + " in the record")
          << "\n";
      return kTrouble;
    }
    err << unit << ": no apply is recorded for it yet\n";
  } else if (!text) {
    err << path << ": no apply is recorded yet\n";
  }
  return status;
}

}  // namespace kd714::fleet
