// A path with its links resolved; see links.hpp.
#include "link/tty/links.hpp"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kd714 {

namespace {

// As many links as the kernel follows in one path (MAXSYMLINKS); past them realpath() says ELOOP.
constexpr int kMostLinks = 40;

}  // namespace

std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

std::optional<std::string> PathResolver::resolve(const std::string& path, int links) {
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // What is no plain name at the end ("dev/", "..", "."), and a path too long or of too many links,
  // realpath() resolves whole, as it would.
  if (last.empty() || last == "." || last == ".." || path.size() >= PATH_MAX || links > kMostLinks)
    return real_path(path);
  const std::optional<std::string>& real_folder = folder(slash == std::string::npos ? "."
                                                         : slash == 0               ? "/"
                                                                                    : path.substr(0, slash),
                                                         links);
  if (!real_folder) return std::nullopt;  // as realpath() fails on a folder it cannot resolve
  const std::string whole = (*real_folder == "/" ? "" : *real_folder) + "/" + last;
  char target[PATH_MAX];
  const ssize_t n = ::readlink(whole.c_str(), target, sizeof target);
  if (n < 0) {
    if (errno == EINVAL) return whole;  // there, and no link
    return std::nullopt;                // missing, or not to be looked at: realpath() fails too
  }
  if (n == 0 || n == static_cast<ssize_t>(sizeof target)) return real_path(path);
  std::string named(target, static_cast<std::size_t>(n));
  // A link's relative target is taken from the folder that holds the link.
  if (named.front() != '/') named = (*real_folder == "/" ? "" : *real_folder) + "/" + named;
  return resolve(named, links + 1);
}

const std::optional<std::string>& PathResolver::folder(const std::string& path, int links) {
  if (const auto found = folders_.find(path); found != folders_.end()) return found->second;
  // A folder is resolved as any path, from the folders above it, which are resolved once too.
  std::optional<std::string> real = path == "." ? real_path(path) : resolve(path, links);
  return folders_.emplace(path, std::move(real)).first->second;
}

}  // namespace kd714
