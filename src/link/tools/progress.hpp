// The live lines of the unit tools on standard error when it is a terminal: one line per port, redrawn in
// place, and taken away again before the outcome lines are written.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "link/engine/engine.hpp"

namespace kd714::tools {

// "/dev/ttyUSB0  sending    [#########...........]  45%  5 s left", the port's name padded to width
// columns, so that the bars of ports whose names differ in length stand one under the other.
std::string progress_line(const std::string& port, const engine::Progress& progress, std::size_t width = 0);

// "/dev/ttyUSB0  done", the port's name padded to width columns as in progress_line.
std::string state_line(const std::string& port, const char* state, std::size_t width = 0);

class LiveLines {
 public:
  explicit LiveLines(int fd) : fd_(fd) {}
  ~LiveLines() { clear(); }
  LiveLines(const LiveLines&) = delete;
  LiveLines& operator=(const LiveLines&) = delete;

  // Shows the lines in place of the ones shown before, each cut to the terminal's width; those that do
  // not fit in its rows are counted on the last line instead.
  void draw(const std::vector<std::string>& lines);
  // Takes the lines away; the cursor stands where the first of them stood.
  void clear();

 private:
  void put(const std::string& text) const;

  int fd_;
  std::size_t shown_ = 0;
};

}  // namespace kd714::tools
