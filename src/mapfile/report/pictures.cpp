#include "mapfile/report/pictures.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "mapfile/report/html.hpp"
#include "mapfile/report/model.hpp"

namespace kd714::report {

namespace {

// ---- Colours and marks of the crosspoint pictures
//
// Every kind has a colour and a mark, so that a black-and-white print and a colour-blind reader can tell
// them apart too. The background between the cells has a colour of its own that nothing else on the page
// uses, so that a screenshot shows where a picture lies; so has the frame of a cell that is not as in the
// map compared.

constexpr std::string_view kTalkGapColour = "#9aa7bd";
constexpr std::string_view kListenGapColour = "#a7b39a";
constexpr std::string_view kEmptyColour = "#f3f5f9";
constexpr std::string_view kDiffersColour = "#ff0000";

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

CellLook cell_look(const std::vector<Crosspoint>& points) {
  const std::string count = points.size() > 1 ? num(static_cast<long long>(points.size())) : "";
  int group = -1;
  bool one_group = true, one_kind = true;
  for (const Crosspoint& p : points) {
    one_kind = one_kind && p.kind == points.front().kind;
    if (p.kind != Kind::GroupControl) continue;
    if (group >= 0 && p.group != group) one_group = false;
    group = p.group;
  }
  if (group >= 0) {
    if (!one_group) return {&kMixedStyle, count + "*"};
    return {&kGroupStyles[group], count + "G" + num(group + 1)};
  }
  if (!one_kind) return {&kMixedStyle, count + "*"};
  return {&kind_style(points.front().kind, 0), count + kind_mark(points.front().kind)};
}

std::string describe_point(const Crosspoint& p) {
  std::string text = "switch " + num(p.sw + 1) + " (" + kind_name(p.kind);
  if (p.kind == Kind::GroupControl)
    text += " of group " + num(p.group + 1) + ", through member switch " + num(p.member + 1);
  return text + ")";
}

std::string describe_points(const std::vector<Crosspoint>& points) {
  std::string text;
  for (std::size_t i = 0; i < points.size(); ++i) text += (i == 0 ? "" : ", ") + describe_point(points[i]);
  return text;
}

bool same_points(const std::vector<Crosspoint>& a, const std::vector<Crosspoint>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Crosspoint& x, const Crosspoint& y) {
    return x.panel == y.panel && x.sw == y.sw && x.kind == y.kind && x.group == y.group &&
           x.member == y.member;
  });
}

int differing(const Picture& a, const Picture& b) {
  int n = 0;
  for (int i = 0; i < kCells; ++i) n += !same_points(a.cells[i], b.cells[i]);
  return n;
}

// ---- Pictures

constexpr int kPitch = 22;  // one cell and the gap after it
constexpr int kCell = 20;
constexpr int kGap = kPitch - kCell;
constexpr int kLeft = 42;  // room for the row numbers and the axis title
constexpr int kTop = 38;   // room for the column numbers and the axis title
constexpr int kGridSize = kGap + kPanels * kPitch;

// Where the grid of a picture stands: with names, the rows' labels need room on the left and the
// columns' labels, written upwards, room above.
struct Frame {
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
  frame.left = std::max(kLeft, 24 + room);
  frame.top = std::max(kTop, 20 + room);
  return frame;
}

// The frame of a cell that is not as in the map compared: a thick line just inside the cell's edge, so
// that it stays clear of the neighbouring cells and of the cell's mark.
std::string differs_frame(int x, int y) {
  constexpr int kSide = kCell - 3;  // the line is 3 wide, its middle 1.5 inside the edge
  return "<path class=\"differs\" d=\"M" + num(x + 1) + ".5 " + num(y + 1) + ".5h" + num(kSide) + "v" +
         num(kSide) + "h-" + num(kSide) + "z\"/>";
}

// One swatch of the legend, drawn as a cell of the picture: rect_class gives its colour.
std::string swatch_svg(const std::string& rect_class, bool dark_text, const std::string& mark, bool framed) {
  std::string out = "<svg class=\"swatch\" width=\"" + num(kCell) + "\" height=\"" + num(kCell) +
                    "\" viewBox=\"0 0 " + num(kCell) + " " + num(kCell) + "\" aria-hidden=\"true\">";
  out += "<rect class=\"" + rect_class + "\" width=\"" + num(kCell) + "\" height=\"" + num(kCell) + "\"/>";
  if (!mark.empty()) {
    out += "<text class=\"" + std::string(dark_text ? "t-dark" : "t-light") + "\" x=\"" + num(kCell / 2) +
           "\" y=\"" + num(kCell / 2 + 4) + "\">" + escape(mark) + "</text>";
  }
  if (framed) out += differs_frame(0, 0);
  return out + "</svg>";
}

std::string swatch(const Style& style, const std::string& mark) {
  return swatch_svg("k-" + std::string(style.name), style.dark_text, mark, false);
}

struct PictureText {
  std::string id;           // "talk", "listen"
  std::string label;        // the picture's accessible name
  std::string column_name;  // "destination", "source"
  std::string verb;         // joins the panel and the column in a cell's hover text
};

// A 32 x 32 picture. With names, each row and column is labelled with its panel's name too. With
// another picture, the cells whose crosspoints differ from it are framed.
std::string picture_svg(const Picture& picture, const Picture* other, const PictureText& text,
                        const names::Names& names, const PictureOptions& options) {
  const Frame f = frame_for(names);
  auto panel_label = [&](int p) { return names.given ? names::labelled(names, p) : num(p + 1); };
  std::string out;
  out += "<svg class=\"matrix " + text.id + "\" id=\"" + options.id + text.id + "-picture\" width=\"" +
         num(f.width()) + "\" height=\"" + num(f.height()) + "\" viewBox=\"0 0 " + num(f.width()) + " " +
         num(f.height()) + "\" role=\"img\" aria-label=\"" + escape(text.label) + "\">\n";
  // Axis titles and numbers.
  out += "<text class=\"axis\" x=\"" + num(f.left + kGridSize / 2) + "\" y=\"10\">" +
         escape(text.column_name) + " &#8594;</text>\n";
  out += "<text class=\"axis\" transform=\"translate(10 " + num(f.top + kGridSize / 2) +
         ") rotate(-90)\">panel &#8594;</text>\n";
  for (int i = 0; i < kPanels; ++i) {
    const int centre = kGap + i * kPitch + kCell / 2;
    if (names.given) {
      out += "<text class=\"column\" transform=\"translate(" + num(f.left + centre + 3) + " " +
             num(f.top - 4) + ") rotate(-90)\">" + escape(panel_label(i)) + "</text>";
    } else {
      out +=
          "<text x=\"" + num(f.left + centre) + "\" y=\"" + num(f.top - 6) + "\">" + num(i + 1) + "</text>";
    }
    out += "<text class=\"row\" x=\"" + num(f.left - 4) + "\" y=\"" + num(f.top + centre + 3) + "\">" +
           escape(panel_label(i)) + "</text>\n";
  }
  out += "<rect class=\"gap\" x=\"" + num(f.left) + "\" y=\"" + num(f.top) + "\" width=\"" + num(kGridSize) +
         "\" height=\"" + num(kGridSize) + "\"/>\n";
  for (int row = 0; row < kPanels; ++row) {
    for (int column = 0; column < kPanels; ++column) {
      const int x = f.left + kGap + column * kPitch;
      const int y = f.top + kGap + row * kPitch;
      const std::string at = "x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(kCell) +
                             "\" height=\"" + num(kCell) + "\"";
      const auto& points = picture.at(row, column);
      const bool differs = other != nullptr && !same_points(points, other->at(row, column));
      if (points.empty() && !differs) {
        out += "<rect class=\"empty\" " + at + "/>";
        continue;
      }
      std::string title = "Panel " + panel_label(row) + " " + text.verb + " " + text.column_name + " " +
                          panel_label(column) + ": " +
                          (points.empty() ? "no switch" : describe_points(points));
      if (differs) {
        const auto& theirs = other->at(row, column);
        title += ". Not as in " + options.compare_name +
                 (theirs.empty() ? ", which has no switch here" : ", which has: " + describe_points(theirs));
      }
      out += std::string(differs ? "<g class=\"differs\">" : "<g>") + "<title>" + escape(title) + "</title>";
      if (points.empty()) {
        out += "<rect class=\"empty\" " + at + "/>";
      } else {
        const CellLook look = cell_look(points);
        out += "<rect class=\"k-" + std::string(look.style->name) + "\" " + at + "/>";
        if (!look.mark.empty()) {
          std::string text_class = look.style->dark_text ? "t-dark" : "t-light";
          if (look.mark.size() > 3) {
            text_class += " tiny";
          } else if (look.mark.size() > 2) {
            text_class += " small";
          }
          out += "<text class=\"" + text_class + "\" x=\"" + num(x + kCell / 2) + "\" y=\"" +
                 num(y + kCell / 2 + 4) + "\">" + escape(look.mark) + "</text>";
        }
      }
      if (differs) out += differs_frame(x, y);
      out += "</g>";
    }
    out += "\n";
  }
  return out + "</svg>\n";
}

std::string legend_item(const Style& style, const std::string& mark) {
  return "<li>" + swatch(style, mark) + " " + escape(style.label) + "</li>";
}

// The legend's item of the frame, and the count of the framed cells above the picture.
std::string differs_item(const PictureOptions& options) {
  return "<li>" + swatch_svg("empty", true, "", true) + " not as in " + escape(options.compare_name) +
         " (framed in red; hover a cell for what it has there)</li>";
}

std::string differs_count(int cells, const PictureOptions& options) {
  return "<p class=\"differ-count\">" +
         (cells == 0 ? "Every crosspoint is as in " + escape(options.compare_name) + "."
                     : num(cells) + (cells == 1 ? " crosspoint is" : " crosspoints are") + " not as in " +
                           escape(options.compare_name) + ": framed in red.") +
         "</p>\n";
}

std::string heading(const PictureOptions& options, const std::string& text) {
  const std::string h = "h" + num(options.heading);
  return "<" + h + ">" + text + "</" + h + ">\n";
}

}  // namespace

std::string talk_section(const SwitchMap& map, const names::Names& names, const PictureOptions& options) {
  const Picture talk = talk_picture(map);
  std::optional<Picture> other;
  if (options.compare != nullptr) other = talk_picture(*options.compare);
  std::string out =
      "<section class=\"picture\" id=\"" + options.id + "talk\">\n" + heading(options, "Talk: who keys whom");
  out +=
      "<p>Row: the panel. Column: the destination its switches key. A group control keys the destinations of "
      "its group&#8217;s member switches on its own panel: it stands there, in its group&#8217;s colour, "
      "over "
      "the member switch itself.</p>\n";
  if (other) out += differs_count(differing(talk, *other), options);
  out +=
      picture_svg(talk, other ? &*other : nullptr,
                  {"talk", "Talk crosspoints: panel by destination", "destination", "keys"}, names, options);
  out += "<ul class=\"legend\">";
  out += legend_item(kPlainStyle, "");
  out += legend_item(kInvertedStyle, "I");
  out += legend_item(kAnswerStyle, "A");
  out += "<li>";
  for (int g = 0; g < kGroups; ++g) out += swatch(kGroupStyles[g], "G" + num(g + 1)) + " ";
  out += "group controls of groups 1 to 8 (G1 to G8)</li>";
  out += legend_item(kMixedStyle, "*");
  if (other) out += differs_item(options);
  out += "<li>A number: how many switches key that destination; hover a cell for them.</li></ul>\n";
  return out + "</section>\n";
}

std::string listen_section(const SwitchMap& map, const names::Names& names, const PictureOptions& options) {
  const ListenPicture listen = listen_picture(map);
  std::optional<ListenPicture> other;
  if (options.compare != nullptr) other = listen_picture(*options.compare);
  std::string out = "<section class=\"picture\" id=\"" + options.id + "listen\">\n" +
                    heading(options, "Listen: who hears whom");
  out +=
      "<p>Row: the panel. Column: the source its switches take. Answer switches and group controls take no "
      "source of their own and are not drawn.</p>\n";
  if (other) out += differs_count(differing(listen.picture, other->picture), options);
  out += picture_svg(listen.picture, other ? &other->picture : nullptr,
                     {"listen", "Listen crosspoints: panel by source", "source", "takes"}, names, options);
  out += "<ul class=\"legend\">";
  out += legend_item(kPlainStyle, "");
  out += legend_item(kInvertedStyle, "I");
  out += legend_item(kMixedStyle, "*");
  if (other) out += differs_item(options);
  out += "<li>A number: how many switches take that source; hover a cell for them.</li></ul>\n";
  if (!listen.off_picture.empty()) {
    out += "<p class=\"off\">Not drawn, with a source beyond 32: ";
    for (std::size_t i = 0; i < listen.off_picture.size(); ++i) {
      const Crosspoint& p = listen.off_picture[i];
      out += (i == 0 ? "" : "; ") + std::string("panel ") + num(p.panel + 1) + " switch " + num(p.sw + 1) +
             " (source " + num(map.slot[switch_address(p.sw, p.panel)] + 1) + ")";
    }
    out += ".</p>\n";
  }
  return out + "</section>\n";
}

std::string group_swatch(int g) { return swatch(kGroupStyles[g], "G" + num(g + 1)); }

std::string picture_style() {
  std::string out = R"(svg text { font: 10px sans-serif; text-anchor: middle; fill: #111; }
svg text.row { text-anchor: end; }
svg text.column { text-anchor: start; }
svg text.axis { font-size: 11px; font-style: italic; }
svg text.small { font-size: 8px; }
svg text.tiny { font-size: 6px; }
svg text.t-light { fill: #fff; }
svg text.t-dark { fill: #000; }
.legend { list-style: none; padding: 0; display: flex; flex-wrap: wrap; gap: .3em 1.4em; max-width: 48em; }
.legend li { white-space: nowrap; }
svg.swatch { vertical-align: middle; }
.pictures { display: flex; flex-wrap: wrap; gap: 0 1.5em; }
.pictures section { max-width: 752px; }
@media print {
  .pictures { display: block; }
  .pictures section { max-width: none; }
  section.picture { break-before: page; break-inside: avoid; }
  section.picture svg.matrix { width: 100%; height: auto; max-height: 215mm; }
}
)";
  // The colours, from the same table as the legends.
  out += "svg.talk rect.gap { fill: " + std::string(kTalkGapColour) +
         "; }\nsvg.listen rect.gap { fill: " + std::string(kListenGapColour) +
         "; }\nrect.empty { fill: " + std::string(kEmptyColour) +
         "; }\npath.differs { fill: none; stroke: " + std::string(kDiffersColour) + "; stroke-width: 3; }\n";
  auto rule = [&](const Style& style) {
    out += ".k-" + std::string(style.name) + " { fill: " + style.fill + "; }\n";
  };
  rule(kPlainStyle);
  rule(kInvertedStyle);
  rule(kAnswerStyle);
  rule(kMixedStyle);
  for (const Style& style : kGroupStyles) rule(style);
  return out;
}

}  // namespace kd714::report
