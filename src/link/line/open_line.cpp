// The line of a port's name; see open_line.hpp.
#include "link/line/open_line.hpp"

#include <optional>

#include "link/net/socket/net_line.hpp"
#include "link/net/url.hpp"
#include "link/tty/serial_posix.hpp"

namespace kd714 {

std::unique_ptr<ByteStream> make_line(const std::string& name, std::chrono::milliseconds timeout,
                                      LinkClock& clock, std::string& error) {
  const std::string given = name.empty() ? configured_port() : name;
  const std::optional<net::PortName> parsed = net::parse_port_name(given, error);
  if (!parsed) return nullptr;
  if (parsed->network()) return std::make_unique<net::NetLine>(*parsed, timeout, clock);
  // An empty name is passed on as empty, not as the port found above: the stream then looks for
  // the configured port at each opening. given serves only to tell a URL from a device.
  return std::make_unique<TtyStream>(name);
}

}  // namespace kd714
