// The time-outs of a command's --timeout SECONDS (values::add_timeout_option), for its exchanges.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>

#include "link/engine/engine.hpp"

namespace kd714::tools {

// Every wait of an exchange (the answer, between characters, a send's reply) that long, at least 1 ms;
// the engine's defaults for 0 (the option not given).
inline engine::Timeouts timeouts_of(double seconds) {
  engine::Timeouts t;
  if (seconds > 0) {
    const std::chrono::milliseconds ms{static_cast<long long>(std::llround(seconds * 1000.0))};
    t.answer = t.between = t.reply = std::max(ms, std::chrono::milliseconds{1});
  }
  return t;
}

}  // namespace kd714::tools
