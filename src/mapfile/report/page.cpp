#include "mapfile/report/page.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "mapfile/report/html.hpp"
#include "mapfile/report/model.hpp"
#include "mapfile/report/pictures.hpp"

namespace kd714::report {

namespace {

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

// ---- Panels, as the panel editor draws them: the Up switches (2, 4, ..., 32) above, the Down switches
// (1, 3, ..., 31) below, each with its number, source and destination, white on blue. The editor shows a
// group control or an answer switch with its own panel as source and without the invert mark, and so does
// the page.

std::string panel_cells(const SwitchMap& map, int panel, int first_switch) {
  std::string numbers, sources, destinations;
  for (int k = 0; k < 16; ++k) {
    const int s = first_switch + 2 * k;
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
      case Kind::GroupControl:
        destinations += "<td title=\"switch " + num(s + 1) + ": group control of group " + num(w.group + 1) +
                        " (members " + number_list(group_members(map, w.group)) + ")\">G" + num(w.group + 1) +
                        "</td>";
        break;
      case Kind::Answer:
        destinations += "<td title=\"switch " + num(s + 1) + ": answer switch\">A</td>";
        break;
      default:
        destinations += "<td>" + num(w.destination + 1) + "</td>";
    }
  }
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
    std::snprintf(number, sizeof number, "%2d", p + 1);
    out += "<div class=\"panel\" id=\"panel-" + num(p + 1) +
           "\">\n<p class=\"head\"><span class=\"key\">C</span>"
           "ONTROL PANEL No <span class=\"no\">" +
           std::string(number) + "</span>" +
           (names.named(p) ? " <span class=\"name\">" + escape(names.of[p]) + "</span>" : "") + "</p>\n";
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
      controls += escape(names.given ? names::labelled(names, place.panel) : num(place.panel + 1)) + ": " +
                  num(place.sw + 1);
    }
    out += "<tr id=\"group-" + num(g + 1) + "\"><th scope=\"row\">" + group_swatch(g) + " Group " +
           num(g + 1) + "</th><td>" + number_list(group_members(map, g)) + "</td><td>" +
           (controls.empty() ? "none" : controls) + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n</section>\n";
}

// ---- Who keys and hears whom, in names: the pictures' rows as a table that a print keeps

// "7 Studio A (switches 2, 4 I, 6 G2)": a column of a picture's row with its switches, each with the
// mark of its kind.
std::string who_entry(const std::vector<Crosspoint>& points, int column, const names::Names& names) {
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
    if (!points.empty()) out += who_entry(points, column, names);
  }
  return out.empty() ? "no one" : "<ul class=\"who-list\">" + out + "</ul>";
}

std::string who_section(const SwitchMap& map, const names::Names& names) {
  const Picture talk = talk_picture(map);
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
  if (findings.empty()) {
    return "<section id=\"findings\" class=\"findings clean\">\n<h2>Check</h2>\n<p>Check finds nothing to "
           "report in this map.</p>\n</section>\n";
  }
  bool only_notes = true;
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

// The style of the summary, the panels in the editor's colours and the groups.
constexpr std::string_view kStyle = R"(table.summary, table.groups { border-collapse: collapse; }
table.summary th, table.groups th, table.groups td { text-align: left; padding: .15em .8em .15em 0; }
table.groups th, table.groups td { border-bottom: 1px solid #ccc; vertical-align: middle; }
table.groups th { white-space: nowrap; }
table.summary td { text-align: right; font-variant-numeric: tabular-nums; }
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
@media print {
  #panels { break-before: page; }
  .panel-list { display: block; }
  .panel { break-inside: avoid; margin: 0 0 4mm; font-size: 8pt; width: fit-content; }
  #groups { break-before: page; break-inside: avoid; }
}
)";

}  // namespace

std::string render_page(const SwitchMap& map, const PageInfo& info) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + escape(info.title) + " &#8212; KD-714 switch map</title>\n";
  out += "<style>\n" + base_style() + picture_style() + std::string(kStyle) +
         (info.names.given ? std::string(kNamesStyle) : std::string()) + "</style>\n</head>\n<body>\n";
  out += "<header>\n<h1>" + escape(info.title) + "</h1>\n";
  out += "<p class=\"made\">KD-714 switch map, reported on " + time_element(info.made) + "</p>\n";
  out +=
      "<nav><ul><li><a href=\"#summary\">Summary</a></li><li><a href=\"#talk\">Talk</a></li><li><a "
      "href=\"#listen\">Listen</a></li>";
  if (info.names.given) out += "<li><a href=\"#who\">Who keys and hears whom</a></li>";
  out +=
      "<li><a href=\"#panels\">Panels</a></li><li><a "
      "href=\"#groups\">Groups</a></li></ul></nav>\n</header>\n<main>\n";
  out += findings_section(info.findings, info.names);
  out += summary_section(map);
  out += "<div class=\"pictures\">\n" + talk_section(map, info.names) + listen_section(map, info.names) +
         "</div>\n";
  if (info.names.given) out += who_section(map, info.names);
  out += panels_section(map, info.names);
  out += groups_section(map, info.names);
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace kd714::report
