// The names a port can have: a local serial device by its path, or a network serial server by a URL.
//
//   rfc2217://HOST:PORT   a telnet connection with the COM-PORT-OPTION: the line's settings are set by
//                         this program and checked against what the server took
//   socket://HOST:PORT    a plain TCP connection, the bytes as they are; the line's settings are the
//                         server's business
//
// HOST is a name, an IPv4 address, or an IPv6 address in brackets ("[::1]"). PORT is 1 to 65535. A URL
// takes no user name or password (the connection is cleartext), and no path, query or fragment.
// Anything without "://" is a path, as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kd714::net {

struct PortName {
  enum class Kind { kDevice, kRfc2217, kSocket };
  Kind kind = Kind::kDevice;
  std::string text;  // the name as given
  std::string host;  // for a URL: without brackets
  std::uint16_t port = 0;

  bool network() const { return kind != Kind::kDevice; }
};

// The name parsed; nullopt, with the reason in error ("no user name or password is taken in a port
// URL"), for a URL that is not one of the above.
std::optional<PortName> parse_port_name(const std::string& text, std::string& error);

// True when text looks like a URL (has "://"), whether or not it is a good one.
bool looks_like_url(const std::string& text);

// Text from outside (a URL as given, its host, a part of it) as a message shows it: every byte that is
// not printable ASCII as \xNN, so that what was typed cannot drive the terminal the message goes to.
std::string escaped(std::string_view text);

}  // namespace kd714::net
