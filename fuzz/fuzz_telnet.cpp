// libFuzzer target: the telnet layer of a network serial port, over whatever a server might send.
//
// Checks that decoding never gives more of the line's bytes than it was fed, that the bytes and the
// answers do not depend on how the input is split into reads, that the server's settings answers are
// read without reading past them and count only once the COM-PORT-OPTION is agreed, that the answers
// never outgrow what the server sent (an option flood is answered at most byte for byte, beside the
// requests and the settings, sent once), and that the line's bytes, encoded, decode back to themselves.
// Then the network line opens on a socketpair whose far end sent the input and closed: whatever the
// input, the opening ends, and what waits to go out to the server stays within its cap.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/net/socket/net_line.hpp"
#include "link/net/telnet.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Run {
  Bytes data, out;
  bool answered = false;
};

Run decode(const std::uint8_t* in, std::size_t size, std::size_t chunk) {
  kd714::net::TelnetCodec codec(true);
  Run r;
  r.out = codec.take_output();
  for (std::size_t at = 0; at < size; at += chunk) {
    const std::size_t n = size - at < chunk ? size - at : chunk;
    const std::size_t before = r.data.size();
    const bool answered_before = codec.settings_answered();
    codec.feed(in + at, n, r.data);
    if (r.data.size() - before > n) std::abort();
    // Fed a byte at a time, the answers are complete at the byte that closes the last of them, when the
    // option must be agreed (a server may withdraw it later).
    if (n == 1 && !answered_before && codec.settings_answered() && !codec.local(kd714::net::telnet::kComPort))
      std::abort();
    const Bytes more = codec.take_output();
    r.out.insert(r.out.end(), more.begin(), more.end());
  }
  r.answered = codec.settings_answered();
  // The opening requests (15 bytes) and the settings (under 100) once; else at most an answer a command.
  if (r.out.size() > size + 128) std::abort();
  (void)codec.problem();
  (void)codec.agreed();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Run whole = decode(data, size, size == 0 ? 1 : size);
  const Run bytewise = decode(data, size, 1);
  const Run split = decode(data, size, size < 3 ? 1 : size / 3);
  for (const Run* r : {&bytewise, &split})
    if (r->data != whole.data || r->out != whole.out || r->answered != whole.answered) std::abort();

  // The input as the line's bytes: encoded for the server and decoded by a codec that agreed to BINARY,
  // it is itself again.
  kd714::net::TelnetCodec codec(false);
  codec.take_output();
  const Bytes agree = {255, 253, 0, 255, 251, 0};
  Bytes ignored;
  codec.feed(agree.data(), agree.size(), ignored);
  Bytes wire;
  codec.encode(data, size, wire);
  Bytes back;
  codec.feed(wire.data(), wire.size(), back);
  if (back != Bytes(data, data + size)) std::abort();

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::write(fds[1], data + at, size - at);
    if (n <= 0) break;  // what the socket holds is enough
    at += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  const kd714::net::PortName name{kd714::net::PortName::Kind::kRfc2217, "rfc2217://fuzz:1", "fuzz", 1};
  kd714::net::NetLine line(name, std::chrono::seconds(5));
  line.start_connected(fds[0], kd714::system_link_clock().now());
  kd714::ByteStream* const lines[] = {&line};
  kd714::open_streams(lines, kd714::system_link_clock());
  if (line.opening() || line.pending_out() > kd714::net::kOutCap) std::abort();
  return 0;
}
