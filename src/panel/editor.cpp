#include "panel/editor.hpp"

#include <cstdint>

#include "console/console.hpp"
#include "panel/grid.hpp"
#include "shell/map/program_tables.hpp"
#include "shell/prompt/entry.hpp"
#include "shell/prompt/screen_parts.hpp"

namespace kd714 {

namespace {

// The options line, in code page 437: « and » are 174 and 175, the arrows 24 and 25.
constexpr const char* kOptions = "Options are \xAE C,G,I,A,Q,S,D,<,>,\x18,\x19 \xAF";

std::uint16_t& current_word() { return lucard[csa]; }
bool is_group_control() { return (current_word() & kGroupControl) != 0; }

// A 20-character prompt at (29,25), right before getno's two entry cells.
int prompt_number(const char* prompt) {
  gotoxy(29, 25);
  textattr(YELLOW);
  cputs(prompt);
  return getno();
}

void draw_screen() {
  textbackground(BLACK);
  clrscr();
  show_file_name();
  legend(31, 2, 'C', "ONTROL PANEL No ");
  textattr(LIGHTRED);
  cprintf("%2d", cpno + 1);

  window(1, 4, 80, 10);
  textcolor(WHITE);
  grid(2);
  window(1, 12, 80, 18);
  grid(3);

  legend(14, 20, 'G', "roup Control = ");
  legend(40, 20, 'I', "nvert Switch Function = ");
  legend(14, 22, 'A', "nswer Switch = ");
  legend(40, 22, 'Q', "uit This Screen");
  textattr(YELLOW);
  gotoxy(21, 23);
  cputs(kOptions);
}

// G: a group control becomes a plain switch again, any other switch the control of a group.
void group_command() {
  if (is_group_control()) {
    gpcursor(BLUE);
    current_word() = static_cast<std::uint16_t>(swno);
  } else {
    dogroup();
  }
  swdisplay();
}

// I: toggles the invert flag; a group control or answer switch refuses it with the tone, and the
// drawing that follows clears the flag again.
void invert_command() {
  if ((current_word() & (kGroupControl | kAnswer)) != 0) beep();
  current_word() ^= kInvert;
  swdisplay();
}

// A: toggles the answer flag; a group control refuses it with the tone, and the drawing that follows
// clears the flag again.
void answer_command() {
  if (is_group_control()) beep();
  current_word() ^= kAnswer;
  swdisplay();
}

}  // namespace

int spclkey() {
  erase_cursor_mark();
  if (is_group_control()) gpcursor(BLUE);
  switch (getch()) {
    case kScanUp:
      swno = static_cast<std::int16_t>(swno | 1);
      break;
    case kScanDown:
      swno = static_cast<std::int16_t>(swno & 0x1E);
      break;
    case kScanLeft:
      swno = static_cast<std::int16_t>((swno - 2) & 0x1F);
      break;
    case kScanRight:
      swno = static_cast<std::int16_t>((swno + 2) & 0x1F);
      break;
    default:
      break;
  }
  return 0;
}

int docp() {
  erase_cursor_mark();
  const int n = prompt_number("    Enter new CP No ");
  if (n != 0) {
    cpno = static_cast<std::int16_t>(n - 1);
  } else {
    beep();
  }
  textcolor(LIGHTRED);
  gotoxy(48, 2);
  cprintf("%2d", cpno + 1);
  show();
  return 0;
}

int dosource() {
  const int n = prompt_number("   Enter new Source ");
  if (n != 0) {
    luslot[csa] = static_cast<std::uint16_t>(n - 1);
  } else {
    beep();
  }
  swdisplay();
  return 0;
}

int dodest() {
  // The flags are taken before the prompt; the number replaces bits 0-4 and bits 8-15 are dropped.
  const auto flags = static_cast<std::uint16_t>(current_word() & 0x00E0);
  const int n = prompt_number("  Enter Destination ");
  if (n != 0) {
    current_word() = static_cast<std::uint16_t>(flags | (n - 1));
  } else {
    beep();
  }
  swdisplay();
  return 0;
}

int dogroup() {
  const int n = prompt_number("     Enter Group No ");
  if (n == 0) {
    beep();
    return 0;
  }
  const int g = (n - 1) & 7;
  // A member of the group cannot be its control: the switch goes back to its default word.
  for (const std::uint16_t member : pattern[g]) {
    if (member == static_cast<std::uint16_t>(swno)) {
      current_word() = static_cast<std::uint16_t>(swno);
      beep();
      return 0;
    }
  }
  current_word() = static_cast<std::uint16_t>(kGroupControl | g);
  gpcursor(CYAN);
  return 0;
}

int edit() {
  draw_screen();
  show();
  int busy = 1;
  while (busy != 0) {
    option_prompt();
    textcolor(WHITE);
    switch (toupper(getch())) {
      case 0:
        spclkey();
        swdisplay();
        if (is_group_control()) gpcursor(CYAN);
        draw_cursor_mark();
        break;
      case 'C':
        docp();
        break;
      case 'S':
        dosource();
        break;
      case 'D':
        dodest();
        break;
      case 'G':
        group_command();
        break;
      case 'I':
        invert_command();
        break;
      case 'A':
        answer_command();
        break;
      case 'Q':
        busy = 0;
        break;
      default:
        break;
    }
  }
  return 0;
}

}  // namespace kd714
