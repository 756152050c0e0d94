#include "groups/groupy.hpp"

#include <array>
#include <cstdint>

#include "console/console.hpp"
#include "shell/map/program_tables.hpp"
#include "shell/prompt/entry.hpp"
#include "shell/prompt/screen_parts.hpp"

namespace kd714 {

namespace {

// The frame's lines, in code page 437 glyphs: a rule between groups, and each group's row with its label.
constexpr std::uint8_t kVertical = 186;
constexpr FrameLine kTopLine{201, nullptr, 205, 203, 187};     // ╔═══╦═══╗
constexpr FrameLine kRuleLine{199, nullptr, 196, 215, 182};    // ╟───╫───╢
constexpr FrameLine kBottomLine{200, nullptr, 205, 202, 188};  // ╚═══╩═══╝
constexpr FrameLine group_line(const char* label) { return {kVertical, label, ' ', kVertical, kVertical}; }

constexpr int kFrameAttr = 0x1F;  // white on blue

constexpr int kColumns = 7;  // visible member columns: slots 0 to 6

constexpr const char* kGroupLabels[kGroups] = {" Group 1     ", " Group 2     ", " Group 3     ",
                                               " Group 4     ", " Group 5     ", " Group 6     ",
                                               " Group 7     ", " Group 8     "};

// The top border, then each group's row followed by a rule, the last by the bottom border.
constexpr std::array<FrameLine, 17> frame_lines() {
  std::array<FrameLine, 17> lines{};
  lines[0] = kTopLine;
  for (int g = 0; g < kGroups; ++g) {
    lines[1 + 2 * g] = group_line(kGroupLabels[g]);
    lines[2 + 2 * g] = g + 1 < kGroups ? kRuleLine : kBottomLine;
  }
  return lines;
}

constexpr auto kTemplate = frame_text<17, kColumns>(frame_lines());
static_assert(kTemplate.size() == 747 + 1);

// Screen position of a member cell's number, and of the frame line under a group.
constexpr int cell_column(int slot) { return 34 + 4 * slot; }
constexpr int group_row(int group) { return 5 + 2 * group; }

// The frame glyph under a cell: the single rule under groups 1 to 7, the bottom border under group 8.
constexpr unsigned char glyph_under(int group) { return group == kGroups - 1 ? 205 : 196; }

// A slot shows as a member only when it names a switch; 255, and every other value a file or the unit
// may bring, shows as an empty cell.
constexpr bool shows_member(std::uint16_t v) { return v < kSwitches; }

// The editor's cursor: a group 0..7 and a visible member column 0..6.
struct GroupCursor {
  int group = 0;
  int column = 0;
};

// The cursor after an extended key (its scan code): up and down go round the eight groups, left and right
// round the seven visible columns, never onto the hidden slot 7; any other key leaves it where it is.
GroupCursor moved(GroupCursor c, int scan) {
  switch (scan) {
    case kScanUp:
      c.group = (c.group - 1) & 7;
      break;
    case kScanDown:
      c.group = (c.group + 1) & 7;
      break;
    case kScanLeft:  // from column 1 to column 7
      c.column = c.column == 0 ? kColumns - 1 : c.column - 1;
      break;
    case kScanRight:  // from column 7 back to column 1
      c.column = c.column == kColumns - 1 ? 0 : c.column + 1;
      break;
    default:
      break;
  }
  return c;
}

void draw_screen() {
  textattr(WHITE);
  clrscr();
  show_file_name();
  gotoxy(35, 3);
  cputs("Switch Numbers");
  legend(23, 22, 'C', "hange Switch ");
  legend(45, 22, 'Q', "uit This Screen");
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
  GroupCursor cursor{};
  std::int16_t busy = 1;

  window(1, 1, 80, 25);
  draw_screen();
  while (busy != 0) {
    const int gcsx = cell_column(cursor.column);
    const int gcsy = group_row(cursor.group);
    draw_cursor_mark_at(gcsx, gcsy + 1);
    option_prompt();

    const int key = toupper(getch());
    if (key == 0) {
      gotoxy(gcsx, gcsy + 1);
      textattr(kFrameAttr);
      putch(glyph_under(cursor.group));
      cursor = moved(cursor, getch());
    } else if (key == 'C') {
      gswitch(cursor.group, cursor.column);
      gshow();
    } else if (key == 'Q') {
      busy = 0;
    }
  }
  window(1, 1, 80, 25);
  return 0;
}

}  // namespace kd714
