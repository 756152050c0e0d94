// The record, readably.
#include "fleet/commands/log.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>

#include "fleet/model/record.hpp"

namespace kd714::fleet {

namespace {

// The first twelve digits of a digest tell maps apart well enough for a reader.
std::string short_digest(const std::string& digest) {
  return digest.empty() ? "unknown" : digest.substr(0, 12);
}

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
  std::string line = e.time + "  " + e.operator_name + "  " + e.unit + "  " + e.outcome;
  if (!e.detail.empty() && e.detail != e.outcome) line += ": " + e.detail;
  line += "  (port " + e.port + ", map " + short_digest(e.before) + " -> " + short_digest(e.after) +
          ", plan " + short_digest(e.plan) + ")";
  return line;
}

int print_log(const std::string& path, const std::string& unit, std::optional<long long> since,
              std::ostream& out, std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) {
      err << path << ": no apply is recorded yet\n";
      return 0;
    }
    err << path << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  int status = 0;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    const std::optional<RecordEntry> e = parse_record_line(line);
    std::optional<long long> when;
    if (e) when = parse_utc(e->time);
    if (!e || !when) {
      err << path << ":" << number << ": not a record line\n";
      status = 2;
      continue;
    }
    if (!unit.empty() && e->unit != unit) continue;
    if (since && *when < *since) continue;
    out << readable(*e) << "\n";
  }
  if (in.bad()) {
    err << path << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  return status;
}

}  // namespace kd714::fleet
