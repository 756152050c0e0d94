#include "link/linecheck.hpp"

#include "console/console.hpp"
#include "link/bioscom.hpp"
#include "shell/map/program_tables.hpp"

namespace kd714 {

int linecheck() {
  window(60, 12, 73, 15);
  textattr(31);
  clrscr();
  // The labels carry the pins of the 25-pin connector, in pin order: DCD (0x80) comes before RI (0x40).
  cputs(" 5 CTS =\n\r 6 DSR =\n\r 8 DCD =\n\r 22 RI =");
  const std::uint16_t lines = bioscom(kComStatus, 0, 0);
  const std::uint16_t bits[] = {kCTS, kDSR, kDCD, kRI};
  for (int row = 1; row <= 4; ++row) {
    gotoxy(9, row);
    cputs((lines & bits[row - 1]) != 0 ? yes : no);
  }
  window(1, 1, 80, 25);
  textattr(14);
  return 0;
}

}  // namespace kd714
