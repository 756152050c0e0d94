/*
 * Splits a port's name into kind, host and TCP port, and makes outside text fit for a message. A
 * name without "://" comes back at once as a device path. A URL is narrowed in steps: the scheme,
 * the characters it may not hold, the host, the port number. The first rule broken ends the parse
 * with nullopt and a message in error. Nothing is looked up or connected, and no state stays
 * between calls.
 */
#include "link/net/url.hpp"

#include <cctype>

namespace kd714::net {

bool looks_like_url(const std::string& text) { return text.find("://") != std::string::npos; }

std::string escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, byte 0xE9 would be negative and c >> 4 would index before kHex; as
    // unsigned it gives \xE9.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::optional<PortName> parse_port_name(const std::string& text, std::string& error) {
  PortName name;
  name.text = text;
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos) return name;
  std::string scheme = text.substr(0, sep);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "rfc2217") {
    name.kind = PortName::Kind::kRfc2217;
  } else if (scheme == "socket") {
    name.kind = PortName::Kind::kSocket;
  } else {
    error = "'" + escaped(scheme) +
            "://' is no port URL this program knows: rfc2217://HOST:PORT or socket://HOST:PORT";
    return std::nullopt;
  }
  std::string rest = text.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();  // "rfc2217://host:2217/" as some tools write it
  // Looked for before the colons are counted: "user:pw@host:2217" would otherwise be taken for an
  // IPv6 address without brackets. The message repeats nothing of the text, so a password is not
  // shown.
  if (rest.find('@') != std::string::npos) {
    error = "no user name or password is taken in a port URL (the connection is cleartext)";
    return std::nullopt;
  }
  if (rest.find_first_of("/?#") != std::string::npos) {
    error = "a port URL has no path, query or fragment: " + scheme + "://HOST:PORT";
    return std::nullopt;
  }
  std::string port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) {
      error = "an IPv6 address in a port URL ends with ']'";
      return std::nullopt;
    }
    // In "[::1]:2217" close is 4: the host is the 3 characters from 1, the port starts at 6.
    // "[::1]" alone leaves port empty and fails below.
    name.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':')
      port = rest.substr(close + 2);
    else if (close + 1 != rest.size()) {
      error = "after ']' a port URL has ':PORT'";
      return std::nullopt;
    }
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(':') != colon) {
      error = "an IPv6 address in a port URL is written in brackets: " + scheme + "://[::1]:PORT";
      return std::nullopt;
    }
    name.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (name.host.empty()) {
    error = "the port URL names no host: " + scheme + "://HOST:PORT";
    return std::nullopt;
  }
  if (port.empty()) {
    error = "the port URL names no TCP port: " + scheme + "://HOST:PORT";
    return std::nullopt;
  }
  unsigned long value = 0;
  for (char c : port) {
    // Testing value before it grows keeps it at 655359 or less, so a long row of digits cannot
    // wrap round into the range. 70000 only has to fail the range test below.
    if (c < '0' || c > '9' || value > 65535) {
      value = 70000;
      break;
    }
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > 65535) {
    error = "the TCP port of a port URL is a number from 1 to 65535, not '" + escaped(port) + "'";
    return std::nullopt;
  }
  name.port = static_cast<std::uint16_t>(value);
  return name;
}

}  // namespace kd714::net
