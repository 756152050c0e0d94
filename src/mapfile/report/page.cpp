/*
 * Renders a switch map as one HTML page, returned as a string with its style sheet and SVG
 * drawings inline. render_page writes the head, the navigation and the sections in a fixed order;
 * the section functions take their data from the report model or read the map's card and slot
 * entries at switch_address. Both crosspoint pictures go through picture_svg, which asks cell_look
 * for the colour and mark of an occupied cell. The Style constants feed cells, legends and CSS
 * rules alike, so the three agree. Numbers stay 0-based until they become text, where 1 is added.
 * Title, names and findings pass through escape once, where they enter the mark-up.
 */
#include "mapfile/report/page.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "mapfile/lines/utf8.hpp"
#include "mapfile/report/model.hpp"

namespace kd714::report {

namespace {

// ---- Text

// Whether HTML takes the code point as text: not a control character other than tab, line feed and
// carriage return, and not a noncharacter.
bool html_text_char(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  // DEL and the C1 controls. The test sees decoded code points, so a byte such as 0x80 inside a
  // longer UTF-8 sequence is not caught by it.
  if (cp >= 0x7F && cp <= 0x9F) return false;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
  // The last two code points of every plane are noncharacters. The mask drops the plane and the
  // lowest bit, so U+FFFE, U+1FFFF and U+10FFFF all give 0xFFFE.
  return (cp & 0xFFFE) != 0xFFFE;
}

// Text for the page, which is declared UTF-8: the characters that mark-up gives a meaning escaped, and
// what HTML does not take as text (a byte that is not UTF-8, as a file name may hold; a control
// character, as a title may) shown as the replacement character U+FFFD.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    // A length of 0 means that no valid sequence starts here, and cp is then not looked at.
    std::size_t length = lines::utf8_sequence(text, cp);
    if (length == 0 || !html_text_char(cp)) {
      out += "\xEF\xBF\xBD";
      // After a bad byte the scan moves on by one byte, so a valid character right behind it is
      // still found; a well-formed but refused character is dropped whole. Either way at least one
      // byte goes, which is what ends the loop.
      text.remove_prefix(length == 0 ? 1 : length);
      continue;
    }
    // Both quote characters are escaped as well as the angle brackets and the ampersand, so the
    // result can stand in a quoted attribute (aria-label) as well as between tags. Escaping twice
    // would show the entities themselves: a second pass turns &amp; into &amp;amp;.
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // The bytes are copied as they came, since the page is UTF-8 too.
        out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string num(long long n) { return std::to_string(n); }

// "1, 3, 7" for 0-based numbers, shown 1-based; "none" when there are none.
std::string number_list(const std::vector<int>& numbers) {
  if (numbers.empty()) return "none";
  std::string out;
  for (const int n : numbers) {
    if (!out.empty()) out += ", ";
    out += num(n + 1);
  }
  return out;
}

// Formats t in UTC, which is why the callers may write a literal Z or UTC into their formats. A
// time that gmtime_r cannot break down gives "?". strftime returns 0 when the text does not fit
// the buffer, and the result is then empty; the two formats in use need 20 and 23 characters for a
// four-digit year.
std::string date_text(std::time_t t, const char* format) {
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "?";
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

// ---- Colours and marks of the crosspoint pictures
//
// Every kind has a colour and a mark, so that a black-and-white print and a colour-blind reader can tell
// them apart too. The background between the cells has a colour of its own that nothing else on the page
// uses, so that a screenshot shows where a picture lies.

constexpr std::string_view kTalkGapColour = "#9aa7bd";
constexpr std::string_view kListenGapColour = "#a7b39a";
constexpr std::string_view kEmptyColour = "#f3f5f9";

// How one kind of cell looks. The name becomes the class k-name, written by swatch and picture_svg
// and given its fill by colour_style; a style without a rule there would be painted in SVG's
// default black.
struct Style {
  const char* name;   // CSS class suffix
  const char* fill;   // cell colour
  bool dark_text;     // black text on a light colour, else white
  const char* label;  // legend text
};

constexpr Style kPlainStyle{"plain", "#1f5fa8", false, "plain switch"};
constexpr Style kInvertedStyle{"inverted", "#e69f00", true, "inverted switch (I)"};
constexpr Style kAnswerStyle{"answer", "#2e9e5b", false, "answer switch (A)"};
constexpr Style kMixedStyle{"mixed", "#5a5a5a", false, "switches of different kinds (*)"};
// Indexed by the 0-based group, so the order matters: entry 0 is G1. Should kGroups grow, entries
// have to be added here, or the new ones hold null pointers that cannot be made into strings.
constexpr std::array<Style, kGroups> kGroupStyles{{
    {"g1", "#cc3d8f", false, "group control of group 1"},
    {"g2", "#8e5bd6", false, "group control of group 2"},
    {"g3", "#d55e00", false, "group control of group 3"},
    {"g4", "#f0e442", true, "group control of group 4"},
    {"g5", "#00a5b5", false, "group control of group 5"},
    {"g6", "#8c6d1f", false, "group control of group 6"},
    {"g7", "#b7c83a", true, "group control of group 7"},
    {"g8", "#7a1f3d", false, "group control of group 8"},
}};

// The group counts for a group control alone and must then be a valid index of kGroupStyles; other
// kinds ignore it. The switch has no default, so a compiler can warn when a new Kind is not
// handled.
const Style& kind_style(Kind kind, int group) {
  switch (kind) {
    case Kind::Plain:
      return kPlainStyle;
    case Kind::Inverted:
      return kInvertedStyle;
    case Kind::Answer:
      return kAnswerStyle;
    case Kind::GroupControl:
      break;
  }
  return kGroupStyles[group];
}

// The mark of a plain, inverted or answer switch.
std::string kind_mark(Kind kind) {
  switch (kind) {
    case Kind::Inverted:
      return "I";
    case Kind::Answer:
      return "A";
    default:
      return "";
  }
}

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::Plain:
      return "plain";
    case Kind::Inverted:
      return "inverted";
    case Kind::Answer:
      return "answer switch";
    case Kind::GroupControl:
      break;
  }
  return "group control";
}

// The style and mark of a cell. A group control, which stands over the member switch that keys the same
// destination, gives the cell its group's colour; several groups make it mixed. Otherwise one kind gives its
// own style and several kinds the mixed one. Several switches put their count before the mark.
struct CellLook {
  const Style* style;
  std::string mark;
};

// Expects at least one crosspoint, because the last line reads points.front(); picture_svg handles
// empty cells before it calls this. Example: plain switch 2 and a control of group 2 that reaches
// the same destination through it give two points of different kinds, yet the group wins: the
// colour of g2 and the mark "2G2".
CellLook cell_look(const std::vector<Crosspoint>& points) {
  const std::string count = points.size() > 1 ? num(static_cast<long long>(points.size())) : "";
  // -1 stands for no group control seen so far.
  int group = -1;
  bool one_group = true, one_kind = true;
  for (const Crosspoint& p : points) {
    one_kind = one_kind && p.kind == points.front().kind;
    // Other kinds count towards one_kind but do not touch the group, so a member switch beneath
    // its group control does not make the cell mixed.
    if (p.kind != Kind::GroupControl) continue;
    // The test comes before the assignment: group still holds the previous control's group here.
    // Once one_group is false it stays so.
    if (group >= 0 && p.group != group) one_group = false;
    group = p.group;
  }
  // Groups are decided before kinds. In the other order a group control together with its member
  // switch would come out as mixed.
  if (group >= 0) {
    if (!one_group) return {&kMixedStyle, count + "*"};
    return {&kGroupStyles[group], count + "G" + num(group + 1)};
  }
  if (!one_kind) return {&kMixedStyle, count + "*"};
  // No group control is left at this point, so the 0 passed as the group is not used.
  return {&kind_style(points.front().kind, 0), count + kind_mark(points.front().kind)};
}

// Hover text for one crosspoint, still unescaped; picture_svg escapes the whole title. With sw 5,
// group 1 and member 1 it reads "switch 6 (group control of group 2, through member switch 2)".
std::string describe_point(const Crosspoint& p) {
  std::string text = "switch " + num(p.sw + 1) + " (" + kind_name(p.kind);
  if (p.kind == Kind::GroupControl)
    text += " of group " + num(p.group + 1) + ", through member switch " + num(p.member + 1);
  return text + ")";
}

// ---- Pictures

constexpr int kPitch = 22;  // one cell and the gap after it
constexpr int kCell = 20;
// The gap is 22 - 20 = 2 pixels.
constexpr int kGap = kPitch - kCell;
constexpr int kLeft = 42;  // room for the row numbers and the axis title
constexpr int kTop = 38;   // room for the column numbers and the axis title
// One leading gap and 32 pitches, each ending in a gap: 2 + 32 * 22 = 706 pixels, so the grid has
// a border of the gap colour on all four sides.
constexpr int kGridSize = kGap + kPanels * kPitch;

// Where the grid of a picture stands: with names, the rows' labels need room on the left and the
// columns' labels, written upwards, room above.
struct Frame {
  // The defaults fit a picture labelled with numbers alone; frame_for enlarges them for names. The
  // picture is then 42 + 706 + 4 = 752 pixels wide and 38 + 706 + 4 = 748 high.
  int left = kLeft;
  int top = kTop;
  int width() const { return left + kGridSize + 4; }
  int height() const { return top + kGridSize + 4; }
};

// The characters of the longest label ("12 Studio A"), counting a UTF-8 character once.
int longest_label(const names::Names& names) {
  int longest = 0;
  for (int p = 0; p < kPanels; ++p) {
    int n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped; the bytes that start a
    // character are counted. An accented letter stored in two bytes adds 1.
    for (const char c : names::labelled(names, p)) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    longest = std::max(longest, n);
  }
  return longest;
}

Frame frame_for(const names::Names& names) {
  Frame frame;
  if (!names.given) return frame;
  // About 6 pixels a character of the 10-pixel labels.
  const int room = 6 * longest_label(names) + 8;
  // The fixed parts leave space for the axis title beyond the labels. For a longest label of 11
  // characters room is 6 * 11 + 8 = 74, so left becomes 98 and top 94; short labels keep the
  // default margins.
  frame.left = std::max(kLeft, 24 + room);
  frame.top = std::max(kTop, 20 + room);
  return frame;
}

// One swatch of the legend, drawn as a cell of the picture.
std::string swatch(const Style& style, const std::string& mark) {
  // The drawing is hidden from screen readers because its callers put the meaning in words beside
  // it.
  std::string out = "<svg class=\"swatch\" width=\"" + num(kCell) + "\" height=\"" + num(kCell) +
                    "\" viewBox=\"0 0 " + num(kCell) + " " + num(kCell) + "\" aria-hidden=\"true\">";
  out += "<rect class=\"k-" + std::string(style.name) + "\" width=\"" + num(kCell) + "\" height=\"" +
         num(kCell) + "\"/>";
  // An empty mark, as for a plain switch, gets no text element. The y of 14 is the baseline: 4
  // below the middle of the cell, it makes 10-pixel text look centred.
  if (!mark.empty()) {
    out += "<text class=\"" + std::string(style.dark_text ? "t-dark" : "t-light") + "\" x=\"" +
           num(kCell / 2) + "\" y=\"" + num(kCell / 2 + 4) + "\">" + escape(mark) + "</text>";
  }
  return out + "</svg>";
}

// A 32 x 32 picture: row_name and column_name name the axes ("panel", "destination"), verb joins them in
// the hover text of a cell. With names, each row and column is labelled with its panel's name too.
std::string picture_svg(const Picture& picture, const std::string& id, const std::string& label,
                        const std::string& column_name, const std::string& verb, const names::Names& names) {
  // All coordinates below start from this frame, so the size of the drawing, the labels and the
  // cells move together when names need wider margins.
  const Frame f = frame_for(names);
  // Returns raw text. Whoever uses it has to escape it, and does so once: directly for the axis
  // labels, with the whole title for the cells.
  auto panel_label = [&](int p) { return names.given ? names::labelled(names, p) : num(p + 1); };
  std::string out;
  // The id gets the suffix -picture because the section around the drawing already carries the
  // bare id, and ids must be unique in a page.
  out += "<svg class=\"matrix\" id=\"" + id + "-picture\" width=\"" + num(f.width()) + "\" height=\"" +
         num(f.height()) + "\" viewBox=\"0 0 " + num(f.width()) + " " + num(f.height()) +
         "\" role=\"img\" aria-label=\"" + escape(label) + "\">\n";
  // Axis titles and numbers.
  out += "<text class=\"axis\" x=\"" + num(f.left + kGridSize / 2) + "\" y=\"10\">" + escape(column_name) +
         " &#8594;</text>\n";
  // The translation is written first, so the text turns about its own position and not about the
  // corner of the drawing.
  out += "<text class=\"axis\" transform=\"translate(10 " + num(f.top + kGridSize / 2) +
         ") rotate(-90)\">panel &#8594;</text>\n";
  for (int i = 0; i < kPanels; ++i) {
    // Middle of row or column i, measured from the edge of the grid: 12 for the first, 694 for the
    // last.
    const int centre = kGap + i * kPitch + kCell / 2;
    if (names.given) {
      // Turned by -90 degrees, the label runs upwards from just above the grid. The 3 added to x
      // shifts the baseline so that the letters sit centred over the column. It relies on the
      // text.column rule in kNamesStyle, which anchors the text at its start; the general rule
      // would centre it on this point and push half of it into the grid.
      out += "<text class=\"column\" transform=\"translate(" + num(f.left + centre + 3) + " " +
             num(f.top - 4) + ") rotate(-90)\">" + escape(panel_label(i)) + "</text>";
    } else {
      out +=
          "<text x=\"" + num(f.left + centre) + "\" y=\"" + num(f.top - 6) + "\">" + num(i + 1) + "</text>";
    }
    // The row class anchors the text at its end, so longer names grow to the left, into the margin
    // that frame_for made.
    out += "<text class=\"row\" x=\"" + num(f.left - 4) + "\" y=\"" + num(f.top + centre + 3) + "\">" +
           escape(panel_label(i)) + "</text>\n";
  }
  // SVG paints in document order, so this background has to come before the cells; after them it
  // would cover the whole picture.
  out += "<rect class=\"gap\" x=\"" + num(f.left) + "\" y=\"" + num(f.top) + "\" width=\"" + num(kGridSize) +
         "\" height=\"" + num(kGridSize) + "\"/>\n";
  for (int row = 0; row < kPanels; ++row) {
    for (int column = 0; column < kPanels; ++column) {
      // The first cell starts one gap inside the grid; the last starts at 2 + 31 * 22 = 684 and
      // ends at 704, leaving the closing gap.
      const int x = f.left + kGap + column * kPitch;
      const int y = f.top + kGap + row * kPitch;
      const std::string at = "x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(kCell) +
                             "\" height=\"" + num(kCell) + "\"";
      const auto& points = picture.at(row, column);
      // Empty cells get neither title nor mark, and cell_look is not called for them.
      if (points.empty()) {
        out += "<rect class=\"empty\" " + at + "/>";
        continue;
      }
      const CellLook look = cell_look(points);
      // For row 2 and column 6 of the talk picture the title begins "Panel 3 keys destination 7:
      // ", followed by the crosspoints separated by commas.
      std::string title =
          "Panel " + panel_label(row) + " " + verb + " " + column_name + " " + panel_label(column) + ": ";
      for (std::size_t i = 0; i < points.size(); ++i)
        title += (i == 0 ? "" : ", ") + describe_point(points[i]);
      // The title belongs to the group element, so the hover text appears over the mark as well as
      // over the coloured square.
      out += "<g><title>" + escape(title) + "</title><rect class=\"k-" + look.style->name + "\" " + at + "/>";
      if (!look.mark.empty()) {
        std::string text_class = look.style->dark_text ? "t-dark" : "t-light";
        // Marks are ASCII, so size() counts characters. "G2" keeps the normal 10 pixels, "2G2" has
        // three and becomes small (8 pixels), "12G2" has four and becomes tiny (6 pixels). The
        // longer case must be tested first.
        if (look.mark.size() > 3) {
          text_class += " tiny";
        } else if (look.mark.size() > 2) {
          text_class += " small";
        }
        out += "<text class=\"" + text_class + "\" x=\"" + num(x + kCell / 2) + "\" y=\"" +
               num(y + kCell / 2 + 4) + "\">" + escape(look.mark) + "</text>";
      }
      out += "</g>";
    }
    out += "\n";
  }
  return out + "</svg>\n";
}

std::string legend_item(const Style& style, const std::string& mark) {
  return "<li>" + swatch(style, mark) + " " + escape(style.label) + "</li>";
}

std::string talk_section(const SwitchMap& map, const names::Names& names) {
  // The section id is used elsewhere: the navigation links to it, and colour_style picks the gap
  // colour through it.
  std::string out = "<section class=\"picture\" id=\"talk\">\n<h2>Talk: who keys whom</h2>\n";
  out +=
      "<p>Row: the panel. Column: the destination its switches key. A group control keys the destinations of "
      "its group&#8217;s member switches on its own panel: it stands there, in its group&#8217;s colour, "
      "over "
      "the member switch itself.</p>\n";
  out += picture_svg(talk_picture(map), "talk", "Talk crosspoints: panel by destination", "destination",
                     "keys", names);
  out += "<ul class=\"legend\">";
  out += legend_item(kPlainStyle, "");
  out += legend_item(kInvertedStyle, "I");
  out += legend_item(kAnswerStyle, "A");
  out += "<li>";
  // The eight group swatches share one list item and one caption, so the label texts in
  // kGroupStyles are not shown here.
  for (int g = 0; g < kGroups; ++g) out += swatch(kGroupStyles[g], "G" + num(g + 1)) + " ";
  out += "group controls of groups 1 to 8 (G1 to G8)</li>";
  out += legend_item(kMixedStyle, "*");
  out += "<li>A number: how many switches key that destination; hover a cell for them.</li></ul>\n";
  return out + "</section>\n";
}

std::string listen_section(const SwitchMap& map, const names::Names& names) {
  const ListenPicture listen = listen_picture(map);
  std::string out = "<section class=\"picture\" id=\"listen\">\n<h2>Listen: who hears whom</h2>\n";
  out +=
      "<p>Row: the panel. Column: the source its switches take. Answer switches and group controls take no "
      "source of their own and are not drawn.</p>\n";
  out +=
      picture_svg(listen.picture, "listen", "Listen crosspoints: panel by source", "source", "takes", names);
  // Shorter than the talk legend: answer switches and group controls do not occur in this picture.
  out += "<ul class=\"legend\">";
  out += legend_item(kPlainStyle, "");
  out += legend_item(kInvertedStyle, "I");
  out += legend_item(kMixedStyle, "*");
  out += "<li>A number: how many switches take that source; hover a cell for them.</li></ul>\n";
  // Without this paragraph such switches would vanish from the section unseen, as the picture has
  // no column for them.
  if (!listen.off_picture.empty()) {
    out += "<p class=\"off\">Not drawn, with a source beyond 32: ";
    for (std::size_t i = 0; i < listen.off_picture.size(); ++i) {
      const Crosspoint& p = listen.off_picture[i];
      // A Crosspoint holds no source, so it is read from the map again. The slot value is shown
      // plus 1 like other numbers: a stored 40 reads "source 41". The explicit std::string is
      // needed because two character pointers cannot be added.
      out += (i == 0 ? "" : "; ") + std::string("panel ") + num(p.panel + 1) + " switch " + num(p.sw + 1) +
             " (source " + num(map.slot[switch_address(p.sw, p.panel)] + 1) + ")";
    }
    out += ".</p>\n";
  }
  return out + "</section>\n";
}

// ---- Panels, as the panel editor draws them: the Up switches (2, 4, ..., 32) above, the Down switches
// (1, 3, ..., 31) below, each with its number, source and destination, white on blue. The editor shows a
// group control or an answer switch with its own panel as source and without the invert mark, and so does
// the page.

std::string panel_cells(const SwitchMap& map, int panel, int first_switch) {
  // One pass fills all three rows, which keeps number, source and destination of a switch in the
  // same column of the table.
  std::string numbers, sources, destinations;
  for (int k = 0; k < 16; ++k) {
    // Starting at 1 gives the 0-based switches 1, 3, ..., 31, shown as 2, 4, ..., 32; starting at
    // 0 gives those shown as 1, 3, ..., 31.
    const int s = first_switch + 2 * k;
    // card and slot share this address: card holds the switch word, slot the source.
    const int a = switch_address(s, panel);
    const SwitchWord w = describe_word(map.card[a]);
    const int source = w.kind == Kind::GroupControl || w.kind == Kind::Answer ? panel : map.slot[a];
    if (w.kind == Kind::Inverted) {
      numbers += "<td class=\"inv\" title=\"switch " + num(s + 1) + ": inverted\">" + num(s + 1) +
                 "<span class=\"mark\">i</span></td>";
    } else {
      numbers += "<td>" + num(s + 1) + "</td>";
    }
    sources += "<td>" + num(source + 1) + "</td>";
    switch (w.kind) {
      // The word's destination means nothing for a group control, so the group stands in its place
      // and the hover text lists the members, or "none" for a group without any.
      case Kind::GroupControl:
        destinations += "<td title=\"switch " + num(s + 1) + ": group control of group " + num(w.group + 1) +
                        " (members " + number_list(group_members(map, w.group)) + ")\">G" + num(w.group + 1) +
                        "</td>";
        break;
      // An answer switch does have a destination in its word, but the cell shows A, as the editor
      // does.
      case Kind::Answer:
        destinations += "<td title=\"switch " + num(s + 1) + ": answer switch\">A</td>";
        break;
      // Plain and inverted switches: their destination is 0 to 31, shown as 1 to 32.
      default:
        destinations += "<td>" + num(w.destination + 1) + "</td>";
    }
  }
  // The label follows from the start value, so callers have to pass exactly 1 for the Up row or 0
  // for the Down row.
  const std::string label = first_switch == 1 ? "Up Switch" : "Down Switch";
  std::string out = "<table class=\"grid\">\n";
  out += "<tr class=\"num\"><th scope=\"row\">" + label + "</th>" + numbers + "</tr>\n";
  out += "<tr class=\"src\"><th scope=\"row\"><span class=\"key\">S</span>ource</th>" + sources + "</tr>\n";
  out += "<tr class=\"dst\"><th scope=\"row\"><span class=\"key\">D</span>estination</th>" + destinations +
         "</tr>\n";
  return out + "</table>\n";
}

std::string panels_section(const SwitchMap& map, const names::Names& names) {
  std::string out = "<section id=\"panels\">\n<h2>Control panels</h2>\n";
  out +=
      "<p>Each panel as the panel editor shows it. An inverted switch&#8217;s number stands on grey, marked "
      "i; "
      "an answer switch shows A and a group control G1 to G8 as its destination.</p>\n";
  out += "<div class=\"panel-list\">\n";
  for (int p = 0; p < kPanels; ++p) {
    char number[12];  // room for any int, so the compiler sees no truncation
    // Pads one-digit numbers with a space so that they line up with two-digit ones. The space
    // survives because the heading's style has white-space: pre.
    std::snprintf(number, sizeof number, "%2d", p + 1);
    out += "<div class=\"panel\" id=\"panel-" + num(p + 1) +
           "\">\n<p class=\"head\"><span class=\"key\">C</span>"
           "ONTROL PANEL No <span class=\"no\">" +
           std::string(number) + "</span>" +
           (names.named(p) ? " <span class=\"name\">" + escape(names.of[p]) + "</span>" : "") + "</p>\n";
    // Up row first, then Down row, as on the editor's screen.
    out += panel_cells(map, p, 1);
    out += panel_cells(map, p, 0);
    out += "</div>\n";
  }
  return out + "</div>\n</section>\n";
}

// ---- Groups

std::string groups_section(const SwitchMap& map, const names::Names& names) {
  std::string out = "<section id=\"groups\">\n<h2>Groups</h2>\n";
  out +=
      "<table class=\"groups\">\n<thead><tr><th scope=\"col\">Group</th><th scope=\"col\">Members (switch "
      "numbers)</th><th scope=\"col\">Group controls (panel: switch)</th></tr></thead>\n<tbody>\n";
  for (int g = 0; g < kGroups; ++g) {
    std::string controls;
    for (const SwitchPlace& place : group_controls(map, g)) {
      if (!controls.empty()) controls += ", ";
      // The panel label is escaped here, while the list is being put together, so controls is
      // finished mark-up and goes into the row below as it is.
      controls += escape(names.given ? names::labelled(names, place.panel) : num(place.panel + 1)) + ": " +
                  num(place.sw + 1);
    }
    out += "<tr id=\"group-" + num(g + 1) + "\"><th scope=\"row\">" +
           swatch(kGroupStyles[g], "G" + num(g + 1)) + " Group " + num(g + 1) + "</th><td>" +
           number_list(group_members(map, g)) + "</td><td>" + (controls.empty() ? "none" : controls) +
           "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n</section>\n";
}

// ---- Who keys and hears whom, in names: the pictures' rows as a table that a print keeps

// "7 Studio A (switches 2, 4 I, 6 G2)": a column of a picture's row with its switches, each with the
// mark of its kind.
std::string who_entry(const std::vector<Crosspoint>& points, int column, const names::Names& names) {
  // Uses labelled without asking whether names are given; render_page takes care of that by
  // writing this section just for a page with names.
  std::string out = "<li><span class=\"who-panel\">" + escape(names::labelled(names, column)) + "</span> (" +
                    (points.size() == 1 ? "switch " : "switches ");
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Crosspoint& p = points[i];
    if (i) out += ", ";
    out += num(p.sw + 1);
    if (p.kind == Kind::GroupControl)
      out += " G" + num(p.group + 1);
    else if (!kind_mark(p.kind).empty())
      out += " " + kind_mark(p.kind);
  }
  return out + ")</li>";
}

std::string who_list(const Picture& picture, int row, const names::Names& names) {
  std::string out;
  for (int column = 0; column < kPanels; ++column) {
    const auto& points = picture.at(row, column);
    // Columns without crosspoints are passed over, so the list holds the panels actually keyed or
    // heard, in panel order.
    if (!points.empty()) out += who_entry(points, column, names);
  }
  // The items have no separator in the mark-up: kNamesStyle sets them in one line and puts "; "
  // between them.
  return out.empty() ? "no one" : "<ul class=\"who-list\">" + out + "</ul>";
}

std::string who_section(const SwitchMap& map, const names::Names& names) {
  const Picture talk = talk_picture(map);
  // Only the picture is kept, so switches with a source beyond 32 do not appear in this table; the
  // listen section names them.
  const Picture listen = listen_picture(map).picture;
  std::string out = "<section id=\"who\">\n<h2>Who keys and hears whom</h2>\n";
  out +=
      "<p>Panel by panel: the panels its switches key (talk to) and the panels they take as source (listen "
      "to), each with the switches: I inverted, A answer switch, G1 to G8 the group control of that group, "
      "through its members.</p>\n";
  out +=
      "<table class=\"who\">\n<thead><tr><th scope=\"col\">Panel</th><th scope=\"col\">Keys</th><th "
      "scope=\"col\">Hears</th></tr></thead>\n<tbody>\n";
  for (int p = 0; p < kPanels; ++p) {
    out += "<tr id=\"who-" + num(p + 1) + "\"><th scope=\"row\">" + escape(names::labelled(names, p)) +
           "</th><td>" + who_list(talk, p, names) + "</td><td>" + who_list(listen, p, names) + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n</section>\n";
}

// The style of what only a page with names has.
constexpr std::string_view kNamesStyle = R"(.panel .name { color: #55ffff; }
.pictures section { max-width: none; }
svg text.column { text-anchor: start; }
table.who { border-collapse: collapse; max-width: 75em; }
table.who th, table.who td { text-align: left; vertical-align: top; padding: .2em .8em .2em 0; border-bottom: 1px solid #ccc; }
table.who th[scope=row] { white-space: nowrap; }
ul.who-list { list-style: none; margin: 0; padding: 0; }
ul.who-list li { display: inline; }
ul.who-list li + li::before { content: "; "; }
.who-panel { font-weight: bold; }
@media print {
  #who { break-before: page; }
  table.who tr { break-inside: avoid; }
  table.who thead { display: table-header-group; }
}
)";

// ---- Summary and findings

std::string findings_section(const std::vector<tools::Finding>& findings, const names::Names& names) {
  // An empty list is a result too and is stated in words, in the same clean colours as a list of
  // mere notes.
  if (findings.empty()) {
    return "<section id=\"findings\" class=\"findings clean\">\n<h2>Check</h2>\n<p>Check finds nothing to "
           "report in this map.</p>\n</section>\n";
  }
  bool only_notes = true;
  // A single finding that is not a note makes this false for good, and the box then keeps its red
  // border instead of the green one.
  for (const tools::Finding& f : findings) only_notes = only_notes && f.note;
  std::string out = std::string("<section id=\"findings\" class=\"findings") + (only_notes ? " clean" : "") +
                    "\">\n<h2>Check</h2>\n<ul>\n";
  for (const tools::Finding& f : findings) {
    // format_finding says itself that a note is one; the page only sets it in a quieter colour.
    out += std::string(f.note ? "<li class=\"note\">" : "<li>") + escape(tools::format_finding(f, names)) +
           "</li>\n";
  }
  return out + "</ul>\n</section>\n";
}

std::string summary_section(const SwitchMap& map) {
  const Summary s = summarise(map);
  // The caption goes in unescaped, so it must stay plain literal text as in the calls below.
  auto row = [](const std::string& what, int n) {
    return "<tr><th scope=\"row\">" + what + "</th><td>" + num(n) + "</td></tr>\n";
  };
  std::string out = "<section id=\"summary\">\n<h2>Summary</h2>\n<table class=\"summary\">\n";
  out += row("Plain switches", s.plain);
  out += row("Inverted switches", s.inverted);
  out += row("Answer switches", s.answer);
  out += row("Group controls", s.group_controls);
  out += row("Groups with members", s.groups_with_members);
  return out + "</table>\n</section>\n";
}

// The sheet for every page. The 752px limit on the picture sections equals the width of a picture
// without names (42 + 706 + 4) and has to follow if the cell sizes change. The print rules ask for
// exact colours, since browsers may otherwise leave out backgrounds, which the panels' white text
// needs. A closing parenthesis directly followed by a double quote would end the raw string.
constexpr std::string_view kStyle = R"(:root { color-scheme: light; }
body { font-family: sans-serif; color: #111; background: #fff; margin: 1.5em; line-height: 1.35; }
h1 { font-size: 1.6em; margin: 0 0 .2em; }
h2 { font-size: 1.25em; margin: 1.2em 0 .4em; }
.made { color: #444; margin: 0 0 .8em; }
nav ul { list-style: none; padding: 0; display: flex; gap: 1.2em; flex-wrap: wrap; }
.findings { border: 3px solid #b00020; padding: .2em 1em; margin: 1em 0; max-width: 60em; }
.findings h2 { color: #b00020; margin-top: .4em; }
.findings.clean { border-color: #2e7d32; }
.findings.clean h2 { color: #2e7d32; }
.findings .note { color: #444; }
table.summary, table.groups { border-collapse: collapse; }
table.summary th, table.groups th, table.groups td { text-align: left; padding: .15em .8em .15em 0; }
table.groups th, table.groups td { border-bottom: 1px solid #ccc; vertical-align: middle; }
table.summary td { text-align: right; font-variant-numeric: tabular-nums; }
svg text { font: 10px sans-serif; text-anchor: middle; fill: #111; }
svg text.row { text-anchor: end; }
svg text.axis { font-size: 11px; font-style: italic; }
svg text.small { font-size: 8px; }
svg text.tiny { font-size: 6px; }
svg text.t-light { fill: #fff; }
svg text.t-dark { fill: #000; }
.legend { list-style: none; padding: 0; display: flex; flex-wrap: wrap; gap: .3em 1.4em; max-width: 48em; }
.legend li, table.groups th { white-space: nowrap; }
svg.swatch { vertical-align: middle; }
.pictures { display: flex; flex-wrap: wrap; gap: 0 1.5em; }
.pictures section { max-width: 752px; }
.panel-list { display: flex; flex-wrap: wrap; gap: 1em; }
.panel { background: #000; color: #fff; font-family: monospace; padding: .4em .6em; }
.panel .head { margin: 0 0 .3em 30ch; white-space: pre; }
.key { color: #ffff55; }
.no { color: #ff5555; }
table.grid { border-collapse: collapse; background: #0000aa; color: #fff; border: 3px double #fff; margin: 0 0 .4em; }
table.grid th { text-align: left; font-weight: normal; padding: 0 .5ch; width: 12ch; white-space: pre; }
table.grid td { min-width: 2.6ch; padding: 0 .3ch 0 .6ch; border-left: 3px double #fff; white-space: pre; }
table.grid tr.num > * { border-bottom: 3px double #fff; }
table.grid tr.src > * { border-bottom: 1px solid #fff; }
table.grid td.inv { background: #aaaaaa; color: #0000aa; }
.mark { font-size: .7em; vertical-align: super; }
@page { size: A4; margin: 12mm; }
@media print {
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  body { margin: 0; font-size: 10pt; }
  nav { display: none; }
  .pictures { display: block; }
  .pictures section { max-width: none; }
  section.picture { break-before: page; break-inside: avoid; }
  section.picture svg.matrix { width: 100%; height: auto; max-height: 215mm; }
  #panels { break-before: page; }
  .panel-list { display: block; }
  .panel { break-inside: avoid; margin: 0 0 4mm; font-size: 8pt; width: fit-content; }
  #groups { break-before: page; break-inside: avoid; }
}
)";

// The colours of the pictures, from the same table as their legends.
std::string colour_style() {
  // The two pictures share the class gap, so the section id in the selector is what tells their
  // backgrounds apart.
  std::string out = "#talk rect.gap { fill: " + std::string(kTalkGapColour) +
                    "; }\n#listen rect.gap { fill: " + std::string(kListenGapColour) +
                    "; }\nrect.empty { fill: " + std::string(kEmptyColour) + "; }\n";
  auto rule = [&](const Style& style) {
    out += ".k-" + std::string(style.name) + " { fill: " + style.fill + "; }\n";
  };
  rule(kPlainStyle);
  rule(kInvertedStyle);
  rule(kAnswerStyle);
  rule(kMixedStyle);
  // Taken from the table itself, so a changed or added group style gets its rule without an edit
  // here.
  for (const Style& style : kGroupStyles) rule(style);
  return out;
}

}  // namespace

std::string render_page(const SwitchMap& map, const PageInfo& info) {
  // The character set is declared before the title, so the browser knows the encoding before it
  // meets text that may hold non-ASCII characters.
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + escape(info.title) + " &#8212; KD-714 switch map</title>\n";
  // kNamesStyle has to come after kStyle: its rule for the picture sections has the same
  // specificity, and the later one wins. It lifts the 752px limit, which a picture with name
  // labels exceeds; with a left margin of 98 it is 808 pixels wide.
  out += "<style>\n" + std::string(kStyle) + colour_style() +
         (info.names.given ? std::string(kNamesStyle) : std::string()) + "</style>\n</head>\n<body>\n";
  out += "<header>\n<h1>" + escape(info.title) + "</h1>\n";
  // The same moment twice: in ISO form for programs, in the datetime attribute, and in a readable
  // form for people.
  out += "<p class=\"made\">KD-714 switch map, reported on <time datetime=\"" +
         date_text(info.made, "%Y-%m-%dT%H:%M:%SZ") + "\">" + date_text(info.made, "%Y-%m-%d %H:%M:%S UTC") +
         "</time></p>\n";
  // Each link needs a section with the matching id below, so a renamed section has to be changed
  // here as well.
  out +=
      "<nav><ul><li><a href=\"#summary\">Summary</a></li><li><a href=\"#talk\">Talk</a></li><li><a "
      "href=\"#listen\">Listen</a></li>";
  // Tied to the same condition as the section itself further down; if the two differed, the link
  // could lead nowhere.
  if (info.names.given) out += "<li><a href=\"#who\">Who keys and hears whom</a></li>";
  out +=
      "<li><a href=\"#panels\">Panels</a></li><li><a "
      "href=\"#groups\">Groups</a></li></ul></nav>\n</header>\n<main>\n";
  // What the check found stands before the summary and the pictures, so a reader meets it first.
  out += findings_section(info.findings, info.names);
  out += summary_section(map);
  // The common wrapper lets the two pictures stand side by side when the window is wide enough; in
  // print it becomes a plain block and each picture starts a new page.
  out += "<div class=\"pictures\">\n" + talk_section(map, info.names) + listen_section(map, info.names) +
         "</div>\n";
  if (info.names.given) out += who_section(map, info.names);
  out += panels_section(map, info.names);
  out += groups_section(map, info.names);
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace kd714::report
