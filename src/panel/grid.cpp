#include "panel/grid.hpp"

#include <array>
#include <cstdint>

#include "console/console.hpp"
#include "shell/map/program_tables.hpp"
#include "shell/prompt/screen_parts.hpp"

namespace kd714 {

namespace {

// The frame's lines, in code page 437 glyphs.
constexpr std::uint8_t kVertical = 186;  // ║

constexpr std::array<FrameLine, 7> kGridLines = {{
    {201, nullptr, 205, 203, 187},  // ╔═══╦═══╗
    {kVertical, " Up Switch   ", ' ', kVertical, kVertical},
    {204, nullptr, 205, 206, 185},  // ╠═══╬═══╣
    {kVertical, " Source      ", ' ', kVertical, kVertical},
    {199, nullptr, 196, 215, 182},  // ╟───╫───╢
    {kVertical, " Destination ", ' ', kVertical, kVertical},
    {200, nullptr, 205, 202, 188},  // ╚═══╩═══╝
}};

constexpr int kColumns = 16;

constexpr auto kTemplate = frame_text<7, kColumns>(kGridLines);
static_assert(kTemplate.size() == kGridTemplateSize + 1);

// Screen position of switch s's cells: the column of its two characters, the row of its number cell.
constexpr int switch_col(int s) { return 17 + 2 * (s & 0x1E); }
constexpr int switch_row(int s) { return 13 - 8 * (s & 1); }

void status_field(int col, int row, bool set) {
  gotoxy(col, row);
  cputs(set ? yes : no);
}

}  // namespace

std::string_view grid_template() { return {kTemplate.data(), kGridTemplateSize}; }

int grid(int style) {
  textbackground(BLUE);
  clrscr();
  cputs(kTemplate.data());
  if ((style & 1) != 0) {
    gotoxy(3, 2);
    cputs("Down Switch");
  }
  if ((style & 2) != 0) {
    textcolor(YELLOW);
    gotoxy(3, 4);
    putch('S');
    gotoxy(3, 6);
    putch('D');
    textcolor(WHITE);
  }
  window(1, 1, 80, 25);
  return 0;
}

int swdisplay() {
  csa = static_cast<std::int16_t>(switch_address(swno, cpno));
  csy = static_cast<std::int16_t>(switch_row(swno));
  csx = static_cast<std::int16_t>(switch_col(swno));

  const SwitchEntry entry = normalised_entry({lucard[csa], luslot[csa]}, cpno);
  lucard[csa] = entry.word;
  luslot[csa] = entry.source;
  const std::uint16_t w = entry.word;

  textattr(kCellAttr);
  gotoxy(csx, csy + 4);
  if ((w & kGroupControl) != 0) {
    cprintf("G%d", (w & 7) + 1);
  } else if ((w & kAnswer) != 0) {
    cputs("A ");
  } else {
    cprintf("%-2d", (w & 0x1F) + 1);
  }

  gotoxy(csx, csy);
  if ((w & kInvert) != 0) textattr(kInvertAttr);
  cprintf("%-2d", swno + 1);
  textattr(kCellAttr);

  gotoxy(csx, csy + 2);
  cprintf("%-2d", luslot[csa] + 1);

  textattr(kStatusAttr);
  status_field(30, 22, (w & kAnswer) != 0);
  status_field(30, 20, (w & kGroupControl) != 0);
  status_field(66, 20, (w & kInvert) != 0);
  return 0;
}

int show() {
  // Switch 32 first and switch 1 last, so switch 1 ends up current and the status fields show it.
  for (int s = kSwitches - 1; s >= 0; --s) {
    swno = static_cast<std::int16_t>(s);
    swdisplay();
  }
  if ((lucard[csa] & kGroupControl) != 0) gpcursor(CYAN);
  draw_cursor_mark();
  return 0;
}

void draw_cursor_mark() { draw_cursor_mark_at(csx, csy + 5); }

void erase_cursor_mark() {
  gotoxy(csx, csy + 5);
  textbackground(BLUE);
  putch(kBorderGlyph);
}

int gpcursor(int c) {
  textbackground(c);
  textcolor(WHITE);
  const int g = lucard[csa] & 7;
  for (int i = 0; i < kSlots; ++i) {
    const int q = pattern[g][i];
    if (q == kEmptySlot) break;
    // Only a map file or the unit can put another value here; it names no switch, so it marks nothing.
    if (q >= kSwitches) continue;
    gotoxy(switch_col(q), switch_row(q) + 2);
    cprintf("%-2d", luslot[switch_address(q, cpno)] + 1);
  }
  textbackground(BLUE);
  return 0;
}

}  // namespace kd714
