// libFuzzer target: the telnet layer of a network serial port, over whatever a server might send.
//
// Checks that decoding never gives more of the line's bytes than it was fed, that the bytes and the
// answers do not depend on how the input is split into reads, that the server's settings answers are
// read without reading past them, and that the line's bytes, encoded, decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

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
    codec.feed(in + at, n, r.data);
    if (r.data.size() - before > n) std::abort();
    const Bytes more = codec.take_output();
    r.out.insert(r.out.end(), more.begin(), more.end());
  }
  r.answered = codec.settings_answered();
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
  return 0;
}
