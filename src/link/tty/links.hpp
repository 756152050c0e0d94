// A path with its links resolved, as realpath(3) resolves it: the name of a device for its lock files and
// for telling two names of one device apart. realpath() looks at every folder of the path, each time:
// a run that resolves the paths of 512 devices in one folder (/dev/serial/by-id), or in folders side by
// side (the simulated units'), asks the same folders again and again. A PathResolver resolves each
// folder once for its life, from the folders above it, then only the last part of each path, and what a
// link there names; it is for one run, not for a program's whole time (folders and links may change
// between runs).
//
//   PathResolver resolve;
//   const std::optional<std::string> device = resolve("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
//   // "/dev/ttyUSB0"; none where realpath() fails (a missing file, a loop of links, ...)
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace kd714 {

// realpath(): path with its links resolved, absolute; none where it fails.
std::optional<std::string> real_path(const std::string& path);

class PathResolver {
 public:
  std::optional<std::string> operator()(const std::string& path) { return resolve(path, 0); }

 private:
  std::optional<std::string> resolve(const std::string& path, int links);
  // A folder of a path resolved, once.
  const std::optional<std::string>& folder(const std::string& path, int links);

  std::unordered_map<std::string, std::optional<std::string>> folders_;  // as given, resolved
};

}  // namespace kd714
