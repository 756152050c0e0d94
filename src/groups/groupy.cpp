#include "groups/groupy.hpp"

#include <array>
#include <cstdint>

#include "console/console.hpp"
#include "shell/prompt/entry.hpp"
#include "shell/map/switchmap.hpp"

namespace kd714 {

namespace {

// Code page 437 glyphs of the frame.
constexpr char kTopLeft = '\xC9';      // double top-left corner
constexpr char kTopTee = '\xCB';       // double tee pointing down
constexpr char kTopRight = '\xBB';     // double top-right corner
constexpr char kDouble = '\xCD';       // double horizontal line
constexpr char kVertical = '\xBA';     // double vertical line
constexpr char kLeftTee = '\xC7';      // double vertical with a single line to the right
constexpr char kCross = '\xD7';        // double vertical crossed by a single line
constexpr char kRightTee = '\xB6';     // double vertical with a single line to the left
constexpr char kSingle = '\xC4';       // single horizontal line
constexpr char kBottomLeft = '\xC8';   // double bottom-left corner
constexpr char kBottomTee = '\xCA';    // double tee pointing up
constexpr char kBottomRight = '\xBC';  // double bottom-right corner

constexpr unsigned char kCursorGlyph = 223;  // upper half block
constexpr int kCursorAttr = 0x1C;            // light red on blue
constexpr int kFrameAttr = 0x1F;             // white on blue

// One kind of frame line: its first glyph, the glyph that fills the 13-character field (the group rows
// get their label instead), the separator before each of the seven cells, the glyph that fills a cell,
// and the last glyph.
struct FrameLine {
  char first, field, separator, cell, last;
};
constexpr FrameLine kTopLine{kTopLeft, kDouble, kTopTee, kDouble, kTopRight};
constexpr FrameLine kGroupLine{kVertical, ' ', kVertical, ' ', kVertical};
constexpr FrameLine kRuleLine{kLeftTee, kSingle, kCross, kSingle, kRightTee};
constexpr FrameLine kBottomLine{kBottomLeft, kDouble, kBottomTee, kDouble, kBottomRight};

constexpr int kFrameLines = 17;
constexpr int kFieldWidth = 13;
constexpr int kColumns = 7;                                      // visible member columns: slots 0 to 6
constexpr int kLineGlyphs = 1 + kFieldWidth + kColumns * 4 + 1;  // 43
constexpr int kTemplateLength = kFrameLines * kLineGlyphs + kFrameLines - 1;  // 747

constexpr std::array<char, kTemplateLength + 1> build_template() {
  std::array<char, kTemplateLength + 1> out{};
  int n = 0;
  for (int line = 1; line <= kFrameLines; ++line) {
    const bool group_row = line % 2 == 0;
    const FrameLine& f = line == 1             ? kTopLine
                         : line == kFrameLines ? kBottomLine
                         : group_row           ? kGroupLine
                                               : kRuleLine;
    out[n++] = f.first;
    if (group_row) {
      // " Group g     ": a blank, "Group", a blank, the digit, five blanks.
      const char label[] = " Group ?     ";
      for (int i = 0; i < kFieldWidth; ++i) out[n++] = label[i];
      out[n - 6] = static_cast<char>('0' + line / 2);
    } else {
      for (int i = 0; i < kFieldWidth; ++i) out[n++] = f.field;
    }
    for (int c = 0; c < kColumns; ++c) {
      out[n++] = f.separator;
      for (int i = 0; i < 3; ++i) out[n++] = f.cell;
    }
    out[n++] = f.last;
    if (line < kFrameLines) out[n++] = ' ';
  }
  out[n] = '\0';
  return out;
}

constexpr std::array<char, kTemplateLength + 1> kTemplate = build_template();
static_assert(kTemplate[kTemplateLength - 1] == kBottomRight && kTemplate[kTemplateLength] == '\0');

// Screen position of a member cell's number, and of the frame line under a group.
constexpr int cell_column(int slot) { return 34 + 4 * slot; }
constexpr int group_row(int group) { return 5 + 2 * group; }

// The frame glyph under a cell: the single rule under groups 1 to 7, the bottom border under group 8.
constexpr unsigned char glyph_under(int group) { return group == kGroups - 1 ? 205 : 196; }

// A slot shows as a member only when it names a switch; 255, and every other value a file or the unit
// may bring, shows as an empty cell.
constexpr bool shows_member(std::uint16_t v) { return v < kSwitches; }

void draw_screen() {
  textattr(WHITE);
  clrscr();
  show_file_name();
  gotoxy(35, 3);
  cputs("Switch Numbers");
  gotoxy(23, 22);
  textcolor(YELLOW);
  putch('C');
  textcolor(WHITE);
  cputs("hange Switch ");
  gotoxy(45, 22);
  textattr(YELLOW);
  putch('Q');
  textcolor(WHITE);
  cputs("uit This Screen");
  gotoxy(25, 23);
  textcolor(YELLOW);
  // The options line in code page 437: guillemets 174 and 175, arrows 24 and 25.
  cputs("Options are \xAE C,Q,<,>,\x18,\x19 \xAF");
  window(18, 4, 61, 20);
  ggrid();
  gshow();
}

}  // namespace

const char* group_template() { return kTemplate.data(); }

int ggrid() {
  textattr(kFrameAttr);
  clrscr();
  cputs(kTemplate.data());
  window(1, 1, 80, 25);
  return 0;
}

int gshow() {
  textattr(kFrameAttr);
  for (int g = 0; g < kGroups; ++g) {
    for (int c = 0; c < kColumns; ++c) {
      gotoxy(cell_column(c), group_row(g));
      const std::uint16_t v = pattern[g][c];
      if (shows_member(v))
        cprintf("%-2d", v + 1);
      else
        cputs("  ");
    }
  }
  return 0;
}

void order_group(std::uint16_t slots[kSlots]) {
  bool exchanged;
  do {
    exchanged = false;
    for (int i = 0; i < kSlots - 1; ++i) {
      if (slots[i] == slots[i + 1]) slots[i + 1] = kEmptySlot;
      if (slots[i] > slots[i + 1]) {
        const std::uint16_t t = slots[i];
        slots[i] = slots[i + 1];
        slots[i + 1] = t;
        exchanged = true;
      }
    }
  } while (exchanged);
}

bool controls_group(int s, int g) {
  for (int p = 0; p < kPanels; ++p) {
    const std::uint16_t word = lucard[switch_address(s, p)];
    if ((word & kGroupControl) != 0 && (word & 7) == g) return true;
  }
  return false;
}

int gswitch(int x, int y) {
  if (x < 0 || x >= kGroups || y < 0 || y >= kSlots) return 0;
  textattr(YELLOW);
  gotoxy(29, 25);
  cputs(" Enter new Switch :-");
  const int n = getno();
  if (n >= 1 && n <= kSwitches) {
    // A switch cannot be a member of the group it controls on any panel.
    if (controls_group(n - 1, x))
      beep();
    else
      pattern[x][y] = static_cast<std::uint16_t>(n - 1);
  } else {
    pattern[x][y] = kEmptySlot;
  }
  order_group(pattern[x]);
  return 0;
}

int groupy() {
  std::int16_t gpno = 0;
  std::int16_t gswno = 0;
  std::int16_t gcsx = 34;
  std::int16_t gcsy = 5;
  std::int16_t busy = 1;

  window(1, 1, 80, 25);
  draw_screen();
  while (busy != 0) {
    gotoxy(gcsx, gcsy + 1);
    textattr(kCursorAttr);
    putch(kCursorGlyph);
    gotoxy(29, 25);
    textattr(YELLOW);
    cputs(option);
    clreol();

    const int key = toupper(getch());
    if (key == 0) {
      gotoxy(gcsx, gcsy + 1);
      textattr(kFrameAttr);
      putch(glyph_under(gpno));
      switch (getch()) {
        case kScanUp:
          gpno = static_cast<std::int16_t>((gpno - 1) & 7);
          break;
        case kScanDown:
          gpno = static_cast<std::int16_t>((gpno + 1) & 7);
          break;
        case kScanLeft:  // from column 1 to column 7, never onto the hidden slot 7
          gswno = static_cast<std::int16_t>((gswno - 1) & 7);
          if (gswno == 7) gswno = 6;
          break;
        case kScanRight:  // from column 7 back to column 1
          gswno = static_cast<std::int16_t>((gswno + 1) & 7);
          if (gswno == 7) gswno = 0;
          break;
        default:
          break;
      }
      gcsx = static_cast<std::int16_t>(cell_column(gswno));
      gcsy = static_cast<std::int16_t>(group_row(gpno));
    } else if (key == 'C') {
      gswitch(gpno, gswno);
      gshow();
    } else if (key == 'Q') {
      busy = 0;
    }
  }
  window(1, 1, 80, 25);
  return 0;
}

}  // namespace kd714
