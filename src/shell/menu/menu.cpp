#include "shell/menu/menu.hpp"

#include "console/console.hpp"
#include "groups/groupy.hpp"
#include "link/transfer.hpp"
#include "mapfile/saveload.hpp"
#include "panel/editor.hpp"
#include "shell/map/program_tables.hpp"

namespace kd714 {

namespace {

struct MenuLine {
  int row;
  const char* text;
};

struct TitleLine {
  int col;
  int row;
  const char* text;
};

// Each title line is centred on column 40.
constexpr TitleLine kTitle[] = {
    {33, 2, "VYR Electronics"},
    {29, 3, "KD-714 DIGITAL TALKBACK"},
    {30, 4, "CONFIGURATION PROGRAM"},
    {22, 5, "Copyright (C) VYR Electronics Ltd 1991"},
};

constexpr MenuLine kCommands[] = {
    {8, "Edit "},
    {10, "Read KD-714"},
    {12, "Program KD-714"},
    {14, "Save to disc"},
    {16, "Load from disc"},
    {18, "Group edit"},
    {20, "."},
    {22, "Quit"},
};

}  // namespace

void draw_menu() {
  window(1, 1, 80, 25);
  textattr(WHITE);
  clrscr();
  for (const TitleLine& line : kTitle) {
    gotoxy(line.col, line.row);
    cputs(line.text);
  }
  for (const MenuLine& line : kCommands) {
    gotoxy(20, line.row);
    cputs(line.text);
  }
  // The key letters again, in yellow on the black background.
  textcolor(YELLOW);
  for (const MenuLine& line : kCommands) {
    gotoxy(20, line.row);
    putch(line.text[0]);
  }
  gotoxy(20, 25);
  cputs(option);
}

int run_menu() {
  setdefault();
  for (;;) {
    draw_menu();
    const int key = toupper(getch());
    // The second code of an extended key is no command letter: Down arrow (80) would be P and
    // Page Down (81) would be Q.
    if (console().last_was_scan_code()) continue;
    switch (key) {
      case 'E':
        edit();
        break;
      case 'R':
        // A read that fails leaves the map in memory as it was (the read takes the received map only once
        // its checksum has passed), so the operator's unsaved work survives a unit that is off or a loose
        // cable; its result needs no action here.
        upload();
        break;
      case 'P':
        download();
        break;
      case 'S':
        save();
        break;
      case 'L':
        load();
        break;
      case 'G':
        groupy();
        break;
      case 'Q':
        return 0;
      default:
        break;
    }
  }
}

}  // namespace kd714
