// The record of apply: appended a line at a time, each flushed to disc.
#include "fleet/model/record.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace kd714::fleet {

namespace {

nlohmann::ordered_json digest_or_null(const std::string& digest) {
  if (digest.empty()) return nullptr;
  return digest;
}

}  // namespace

std::string record_path(const std::string& inventory_path) {
  return (std::filesystem::path(inventory_path).parent_path() / "units.log").string();
}

Record::~Record() {
  if (fd_ >= 0) ::close(fd_);
}

bool Record::open(const std::string& path, std::string& error) {
  path_ = path;
  // Read as well, for its last byte; never blocking on what is no file.
  fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd_ < 0 && errno == EACCES)
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  char last = '\n';
  torn_ = st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n';
  return true;
}

bool Record::append(const RecordEntry& entry, std::string& error) {
  // After a torn last line, the line starts on a line of its own (in the same write).
  const std::string line = (torn_ ? "\n" : "") + record_line(entry) + "\n";
  // One write, so that two applies that share the record never interleave their lines.
  const ssize_t n = ::write(fd_, line.data(), line.size());
  if (n < 0 || static_cast<std::size_t>(n) != line.size()) {
    error = n < 0 ? std::strerror(errno) : "the line was written only in part";
    return false;
  }
  torn_ = false;
  if (::fsync(fd_) != 0) {
    error = std::string("not confirmed on disc: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::string record_line(const RecordEntry& e) {
  nlohmann::ordered_json j;
  j["time"] = e.time;
  j["operator"] = e.operator_name;
  j["plan"] = e.plan;
  j["unit"] = e.unit;
  j["port"] = e.port;
  j["before"] = digest_or_null(e.before);
  j["after"] = digest_or_null(e.after);
  j["outcome"] = e.outcome;
  j["detail"] = e.detail;
  // Bytes of a name that are not UTF-8 are replaced, so that the line is always JSON.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<RecordEntry> parse_record_line(const std::string& line) {
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  RecordEntry e;
  const auto text = [&](const char* key, std::string& out, bool nullable) {
    const auto it = j.find(key);
    if (it == j.end()) return false;
    if (it->is_null() && nullable) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("time", e.time, false) || !text("operator", e.operator_name, false) ||
      !text("plan", e.plan, false) || !text("unit", e.unit, false) || !text("port", e.port, false) ||
      !text("before", e.before, true) || !text("after", e.after, true) ||
      !text("outcome", e.outcome, false) || !text("detail", e.detail, false))
    return std::nullopt;
  return e;
}

std::string utc_now() { return utc_time(std::chrono::system_clock::now()); }

std::string utc_time(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<long long> parse_utc(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<long long>(::timegm(&tm));
}

std::string user_name() {
  // Behind sudo, the person who ran it: sudo names them, and runs the program as another user (root, a
  // service's account) than theirs.
  const char* sudo_user = std::getenv("SUDO_USER");
  const char* sudo_uid = std::getenv("SUDO_UID");
  if (sudo_user != nullptr && *sudo_user != '\0' && sudo_uid != nullptr &&
      std::to_string(::getuid()) != sudo_uid)
    return sudo_user;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr && *pw->pw_name)
    return pw->pw_name;
  if (const char* user = std::getenv("USER"); user != nullptr && *user) return user;
  return "uid " + std::to_string(::getuid());
}

std::string host_name() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  return host;
}

std::string operator_name() { return user_name() + "@" + host_name(); }

}  // namespace kd714::fleet
