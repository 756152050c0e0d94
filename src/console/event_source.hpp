// Something besides the keyboard that a wait of the console can wake on: a device that the program
// installs (the serial port), registered with the console. The console asks for the descriptor at every
// wait, since it may change between waits (a port that is reopened) or be missing for a while.
#pragma once

namespace kd714 {

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The descriptor that becomes readable (or hangs up) when the source has something; -1 when it has
  // none at the moment.
  virtual int event_fd() const = 0;
};

}  // namespace kd714
