// The line that a port's name stands for: a local serial device (a path) or a network serial server (an
// rfc2217:// or socket:// URL), as one ByteStream, not yet opened.
//
//   std::string error;
//   std::unique_ptr<ByteStream> line = make_line("rfc2217://rack-pc:2217", 5s, clock, error);
//   if (!line) std::cerr << error << "\n";   // a URL that is no good one
//   ByteStream* lines[] = {line.get()};
//   open_streams(lines, clock, stop_fd);
//   if (!line->opened()) std::cerr << line->label() << ": " << line->why() << "\n";
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "link/port/byte_stream.hpp"
#include "link/port/link_clock.hpp"

namespace kd714 {

// name: a device path, a port URL, or empty for the configured_port() found at each opening (a URL
// there is taken now). timeout: how long a network line may take to open. nullptr, with the reason in
// error, when name is a URL that is not one of those.
std::unique_ptr<ByteStream> make_line(const std::string& name, std::chrono::milliseconds timeout,
                                      LinkClock& clock, std::string& error);

}  // namespace kd714
