/*
 * Builds the fleet's report as one string of HTML from a survey already made; it reads no unit and
 * writes no file. render_report joins the head with its styles, the links, the verdict, the table
 * of units, and a section for each drifted unit whose expected map is at hand. The parts share no
 * state but the const survey. Ids and class names tie them together: a link finds its section by
 * id, and a row its colour by class. Names, ports, comments and difference lines are escaped as
 * they are put in.
 */
#include "fleet/formats/report_page.hpp"

#include <chrono>
#include <string_view>
#include <vector>

#include "fleet/formats/formats.hpp"
#include "mapfile/report/html.hpp"
#include "mapfile/report/pictures.hpp"

namespace kd714::fleet {

namespace {

using report::escape;
using report::num;

// The class of a unit's row, which gives its outcome its colour.
const char* outcome_class(Outcome outcome) {
  // The words returned are the class selectors of kStyle's `tr.` rules, so a word changed here
  // must change there too. The switch has no default: kHolds breaks out to the return below, which
  // also gives every path a value.
  switch (outcome) {
    case Outcome::kMaintenance:
      return "maintenance";
    case Outcome::kNotRead:
      return "not-read";
    case Outcome::kNoMap:
      return "no-map";
    case Outcome::kRead:
      return "read";
    case Outcome::kDrift:
      return "drift";
    case Outcome::kHolds:
      break;
  }
  return "holds";
}

// Unit names are letters, digits, '-', '_' and '.', so they make ids as they stand (escaped all the same).
std::string drift_id(const UnitSurvey& u) { return "drift-" + escape(u.unit->name); }

// Only 1 takes the singular: 1 gives "1 unit", 3 gives "3 units".
std::string units_word(std::size_t n) {
  return num(static_cast<long long>(n)) + (n == 1 ? " unit" : " units");
}

// The box at the top: green when every unit that was read for the page holds its map, else red with
// what stands in the way.
std::string verdict_section(const Survey& survey) {
  const Counts c = count(survey);
  // A stopped survey is not shown as clean even when its status is 0, since reads were given up.
  const bool clean = survey_status(survey) == 0 && !survey.stopped;
  std::string out = std::string("<section id=\"verdict\" class=\"findings") + (clean ? " clean" : "") +
                    "\">\n<h2>Fleet</h2>\n";
  // With no unit there is nothing to count, so the section is closed here, without the table.
  if (survey.units.empty()) return out + "<p>The inventory names no unit.</p>\n</section>\n";
  if (clean) {
    // The words go by how many units hold their maps, not by how many there are: with 3 units, 1
    // holding and 2 in maintenance, it is "The unit that is up holds its map."
    const char* words = c.holding == 0   ? "No unit was read: every one is in maintenance."
                        : c.holding == 1 ? "The unit that is up holds its map."
                                         : "Every unit that is up holds its map.";
    out += "<p>" + std::string(words) + "</p>\n";
  } else {
    // The reasons add up rather than exclude each other: drifted 2 and unread 1 give two items, "2
    // units hold other maps than their own." and "1 unit could not be read." A count of zero gives
    // no item.
    out += "<ul>\n";
    if (c.drifted != 0)
      out += "<li>" + units_word(c.drifted) +
             (c.drifted == 1 ? " holds another map than its own.</li>\n"
                             : " hold other maps than their own.</li>\n");
    if (c.unread != 0) out += "<li>" + units_word(c.unread) + " could not be read.</li>\n";
    if (c.uncompared != 0)
      out += "<li>" + units_word(c.uncompared) + " could not be compared: " +
             (c.uncompared == 1 ? "its map or names do not read.</li>\n"
                                : "their maps or names do not read.</li>\n");
    if (survey.stopped) out += "<li>The survey was stopped: the reads under way were given up.</li>\n";
    out += "</ul>\n";
  }
  // `what` goes into the markup as it stands, so it must be fixed text such as the labels below.
  auto row = [](const std::string& what, std::size_t n) {
    return "<tr><th scope=\"row\">" + what + "</th><td>" + num(static_cast<long long>(n)) + "</td></tr>\n";
  };
  out += "<table class=\"summary\">\n";
  out += row("Units", c.units);
  out += row("Hold their map", c.holding);
  out += row("Drift", c.drifted);
  out += row("Not read", c.unread);
  out += row("Not compared", c.uncompared);
  out += row("In maintenance", c.maintenance);
  return out + "</table>\n</section>\n";
}

// read_at is looked at only when the unit was read. The result is put into the page unescaped by
// its callers, as it may be markup.
std::string read_time(const UnitSurvey& u) {
  if (!u.read) return "not read";
  return report::time_element(std::chrono::system_clock::to_time_t(u.read_at));
}

std::string units_section(const Survey& survey) {
  std::string out = "<section id=\"units\">\n<h2>Units</h2>\n";
  out +=
      "<table class=\"units\">\n<thead><tr><th scope=\"col\">Unit</th><th scope=\"col\">Port</th><th "
      "scope=\"col\">State</th><th scope=\"col\">Comment</th><th scope=\"col\">Outcome</th><th "
      "scope=\"col\">Read at</th></tr></thead>\n<tbody>\n";
  for (const UnitSurvey& u : survey.units) {
    // The pointer is followed unchecked: each UnitSurvey must point to a unit that lives as long
    // as the page is being made.
    const Unit& unit = *u.unit;
    // Escaped before the link is put round it; the other way about, the link's own tags would show
    // as text. Only a drifted unit with an expected map is linked, as only such a unit gets a
    // section to jump to.
    std::string outcome = escape(outcome_line(u));
    if (u.outcome == Outcome::kDrift && u.expected)
      outcome = "<a href=\"#" + drift_id(u) + "\">" + outcome + "</a>";
    // The row's id starts with "unit-" and the section's with "drift-", so both can stand in one
    // page for the same name: unit-studio-a and drift-studio-a.
    out += "<tr id=\"unit-" + escape(unit.name) + "\" class=\"" + outcome_class(u.outcome) +
           "\"><th scope=\"row\">" + escape(unit.name) + "</th><td class=\"port\">" + escape(unit.port) +
           "</td><td>" + state_name(unit.state) + "</td><td>" + escape(unit.comment) +
           "</td><td class=\"outcome\">" + outcome + "</td><td>" + read_time(u) + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n</section>\n";
}

// A unit that holds another map: where it is, what differs, and its pictures with the crosspoints that
// are not as in its map framed.
std::string drift_section(const UnitSurvey& u) {
  // The caller must have checked that u.expected holds a map: it is dereferenced below without a
  // test.
  const Unit& unit = *u.unit;
  std::string out =
      "<section class=\"unit\" id=\"" + drift_id(u) + "\">\n<h2>" + escape(unit.name) + ": drift</h2>\n";
  out += "<p class=\"where\">On " + escape(unit.port) + ", read " + read_time(u) + "; its map is " +
         escape(unit.map) + ".</p>\n";
  if (!unit.comment.empty()) out += "<p class=\"comment\">" + escape(unit.comment) + "</p>\n";
  out += "<section class=\"differences\">\n<h3>Differences: " + escape(tools::count_words(u.counts())) +
         "</h3>\n<p>Each as <code>kd714 diff</code> tells it, its map&#8217;s value first and then the "
         "unit&#8217;s.</p>\n<ul>\n";
  for (const std::string& line : difference_lines(u)) out += "<li>" + escape(line) + "</li>\n";
  out += "</ul>\n</section>\n";
  report::PictureOptions options;
  // The id ends in a hyphen to serve as a prefix, such as "drift-studio-a-", which differs from
  // unit to unit, so the pictures of several units can share one page.
  options.id = drift_id(u) + "-";
  options.heading = 3;
  // Points into u's own expected map without copying it, so options must not outlive u.
  options.compare = &*u.expected;
  options.compare_name = "its map " + unit.map;
  out += "<div class=\"pictures\">\n" + report::talk_section(u.held, u.names, options) +
         report::listen_section(u.held, u.names, options) + "</div>\n";
  return out + "</section>\n";
}

// Comes after the base and picture styles in the page, so where a rule here is as specific as one
// of theirs, this one wins. In print the table's head is repeated on each page the table runs
// over.
constexpr std::string_view kStyle = R"(h3 { font-size: 1.1em; margin: 1em 0 .3em; }
table.summary { border-collapse: collapse; margin: .4em 0; }
table.summary th { text-align: left; font-weight: normal; padding: 0 .8em 0 0; }
table.summary td { text-align: right; font-variant-numeric: tabular-nums; }
table.units { border-collapse: collapse; max-width: 90em; }
table.units th, table.units td { text-align: left; vertical-align: top; padding: .2em .8em .2em 0; border-bottom: 1px solid #ccc; }
table.units th[scope=row], table.units td.port { white-space: nowrap; }
table.units td.outcome { font-weight: bold; }
tr.holds td.outcome { color: #2e7d32; }
tr.drift td.outcome, tr.drift td.outcome a, tr.not-read td.outcome, tr.no-map td.outcome { color: #b00020; }
tr.maintenance td.outcome { color: #444; font-weight: normal; }
section.unit { border-top: 3px solid #b00020; margin-top: 2em; }
.pictures section { max-width: none; }
section.differences ul { font-family: monospace; padding-left: 1.2em; }
@media print {
  table.units tr { break-inside: avoid; }
  table.units thead { display: table-header-group; }
  section.unit { break-before: page; border-top: none; }
  tr.drift td.outcome a { text-decoration: none; }
}
)";

}  // namespace

std::string render_report(const Inventory& inventory, const Survey& survey, std::time_t made) {
  // Kept unescaped, and escaped at both places it is used, the title and the heading.
  const std::string title = "Fleet report: " + inventory.path;
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + escape(title) + " &#8212; KD-714</title>\n";
  out += "<style>\n" + report::base_style() + report::picture_style() + std::string(kStyle) +
         "</style>\n</head>\n<body>\n";
  out += "<header>\n<h1>" + escape(title) + "</h1>\n";
  out += "<p class=\"made\">KD-714 units, surveyed from " +
         report::time_element(std::chrono::system_clock::to_time_t(survey.start)) + "; reported on " +
         report::time_element(made) + "</p>\n";
  out += "<nav><ul><li><a href=\"#verdict\">Fleet</a></li><li><a href=\"#units\">Units</a></li>";
  for (const UnitSurvey& u : survey.units) {
    // The same test decides the link here, the link in the units table and the section below. The
    // three must stay alike, or a link would lead nowhere or a section would have none.
    if (u.outcome == Outcome::kDrift && u.expected)
      out += "<li><a href=\"#" + drift_id(u) + "\">" + escape(u.unit->name) + "</a></li>";
  }
  out += "</ul></nav>\n</header>\n<main>\n";
  out += verdict_section(survey);
  out += units_section(survey);
  // Sections come in the survey's order, the same as the links and the table's rows.
  for (const UnitSurvey& u : survey.units) {
    if (u.outcome == Outcome::kDrift && u.expected) out += drift_section(u);
  }
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace kd714::fleet
