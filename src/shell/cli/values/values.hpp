// The values that the options of kd714 and its commands take, each with the name the help gives it and
// the check that refuses a bad one in the program's words (CLI11 validators): a serial device (DEV) and
// a number of seconds (SECONDS). The commands that take them link this header and the port URL parser.
#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "link/net/url.hpp"

namespace kd714::values {

inline constexpr const char* kDevice = "DEV";
inline constexpr const char* kSeconds = "SECONDS";

// An argument as a message shows it: in single quotes, a byte that is not printable ASCII as \xNN, and
// cut after 40 characters, so that whatever was typed cannot drive the terminal the message goes to.
inline std::string shown(const std::string& text) {
  constexpr std::size_t kLongest = 40;
  return "'" + net::escaped(std::string_view(text).substr(0, kLongest)) +
         (text.size() > kLongest ? "..." : "") + "'";
}

// A serial device: any path but the empty one (a script's --port "$DEV" with DEV unset), which would
// otherwise fall back to KD714_PORT and reach a unit that nobody named; or a port URL that parses.
inline CLI::Validator device() {
  return CLI::Validator(
      [](const std::string& name) {
        if (name.empty()) return std::string("an empty name names no device");
        std::string error;
        if (net::parse_port_name(name, error)) return std::string();
        // A user name or password that a URL should not carry is not shown back.
        std::string told = name;
        const std::size_t scheme = told.find("://");
        const std::size_t at = told.find('@');
        if (scheme != std::string::npos && at != std::string::npos && at > scheme)
          told.replace(scheme + 3, at - scheme - 3, "...");
        return shown(told) + ": " + error;
      },
      "");
}

// Whether KD714_PORT, when it is set, names a port: an empty one (a script's KD714_PORT="$UNIT" with UNIT
// unset) names none, as an empty --port does not, and a URL must parse. A bad one is told in error as
// "KD714_PORT: reason", which is bad usage: it never falls back to the default device.
inline bool port_environment_ok(std::string& error) {
  const char* env = std::getenv("KD714_PORT");
  if (env == nullptr) return true;
  std::string value = env;
  error = device()(value);
  if (error.empty()) return true;
  error = "KD714_PORT: " + error;
  return false;
}

// A file's name: any but the empty one (a script's --units "$INV" with INV unset), which names no file.
inline CLI::Validator file_name() {
  return CLI::Validator(
      [](const std::string& name) {
        return name.empty() ? std::string("an empty name names no file") : std::string();
      },
      "");
}

// A number of seconds from least to most: a decimal number (0.5, 30, 1e3), never nan or infinity.
inline CLI::Validator seconds(double least, double most) {
  return CLI::Validator(
      [least, most](const std::string& text) {
        double value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, ec] = std::from_chars(text.data(), end, value);
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", least, most);
        const bool number = !text.empty() && stop == end;
        if (number && ec == std::errc::result_out_of_range)
          return shown(text) + " is outside " + range + " seconds";
        if (!number || ec != std::errc() || !std::isfinite(value))
          return shown(text) + " is not a number of seconds (" + range + ")";
        if (value < least || value > most) return shown(text) + " is outside " + range + " seconds";
        return std::string();
      },
      "");
}

}  // namespace kd714::values
