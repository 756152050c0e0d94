// The serial port as an event source of the console, so that a wait for the unit's answer wakes on the
// port and the keyboard together. The descriptor is asked for at each wait: a port that hangs up drops
// its descriptor and opens a new one on the next initialisation.
#pragma once

#include "console/event_source.hpp"
#include "link/port/serial_port.hpp"

namespace kd714 {

class PortEvents final : public EventSource {
 public:
  explicit PortEvents(const SerialPort& port) : port_(port) {}
  int event_fd() const override { return port_.fd(); }

 private:
  const SerialPort& port_;
};

}  // namespace kd714
