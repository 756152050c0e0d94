// The program-wide state as a fresh start leaves it, for the tests of the editors: the default map, the
// first panel and switch, and no file name. Header-only: the test support library links the console
// alone, and each test target that includes this links the map itself.
#pragma once

#include "shell/map/program_tables.hpp"

namespace kd714::test {

inline void reset_program_state() {
  setdefault();
  cpno = 0;
  swno = 0;
  name[0] = '\0';
}

}  // namespace kd714::test
