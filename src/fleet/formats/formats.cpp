// The forms of fleet status.
#include "fleet/formats/formats.hpp"

#include <cmath>
#include <cstdio>
#include <optional>

namespace kd714::fleet {

namespace {

// Only exactly 1 takes the singular, so an empty survey reads "0 units".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A label value in the text format: backslash, double quote and line feed escaped.
std::string label(const std::string& value) {
  // One pass over the input, so a backslash put in as an escape is not escaped again: a"b becomes
  // a\"b, and a lone backslash becomes two.
  std::string out;
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A sample value: integers as integers, times with their milliseconds.
std::string number(double value) {
  char text[48];
  // A whole number below 1e15 in size prints without a fraction, so 1 gives "1" and 1766682192.25
  // gives "1766682192.250". An infinity fails the size test and goes through the second form.
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Goes by the outcome of the survey, not by the state the inventory gives the unit. The exit
// status and the metrics for units that are up both rest on this test.
bool was_to_be_read(const UnitSurvey& u) { return u.outcome != Outcome::kMaintenance; }

}  // namespace

Counts count(const Survey& survey) {
  Counts c;
  for (const UnitSurvey& u : survey.units) {
    ++c.units;
    // Each unit adds to units and to one other count, by its outcome. There is no default case: an
    // outcome added to the enum needs its own case here, or it would raise units alone and the
    // counts would no longer add up.
    switch (u.outcome) {
      case Outcome::kHolds:
        ++c.holding;
        break;
      case Outcome::kDrift:
        ++c.drifted;
        break;
      case Outcome::kNotRead:
        ++c.unread;
        break;
      case Outcome::kNoMap:
        ++c.uncompared;
        break;
      case Outcome::kRead:
        ++c.read;
        break;
      case Outcome::kMaintenance:
        ++c.maintenance;
        break;
    }
  }
  return c;
}

// One unit that was to be read and does not hold its map is enough for 1, whether it drifted or
// could not be read. A survey with no units, or with all of them in maintenance, gives 0.
int survey_status(const Survey& survey) {
  for (const UnitSurvey& u : survey.units)
    if (was_to_be_read(u) && !u.holds_map()) return 1;
  return 0;
}

std::string status_text(const Survey& survey, bool diff, bool quiet) {
  std::string out;
  for (const UnitSurvey& u : survey.units) {
    // Quiet drops the units that need no attention, and the summary further down as well, so a
    // fleet in order gives an empty string.
    if (quiet && (u.holds_map() || u.outcome == Outcome::kMaintenance)) continue;
    // The newline is added after printable() has run, so that only the field's own control
    // characters are escaped and the line still ends.
    out += printable(u.unit->name + "  " + outcome_line(u)) + "\n";
    if (diff && u.outcome == Outcome::kDrift)
      for (const std::string& line : difference_lines(u)) out += "    " + printable(line) + "\n";
  }
  if (quiet) return out;
  const Counts c = count(survey);
  // The holding count is given even when it is 0, while the counts after it appear only above 0:
  // three units with one drifted give "3 units: 2 hold their maps, 1 drifted".
  out += plural(c.units, "unit", "units") + ": " + std::to_string(c.holding) +
         (c.holding == 1 ? " holds its map" : " hold their maps");
  if (c.drifted > 0) out += ", " + std::to_string(c.drifted) + " drifted";
  if (c.unread > 0) out += ", " + std::to_string(c.unread) + " not read";
  if (c.uncompared > 0) out += ", " + std::to_string(c.uncompared) + " not compared";
  if (c.maintenance > 0) out += ", " + std::to_string(c.maintenance) + " in maintenance";
  if (survey.stopped) out += "; stopped before the reads had ended";
  return out + "\n";
}

// Builds on ordered_json, which keeps keys in the order they are set here, so moving an assignment
// moves the key in the output. A value that does not apply is null rather than an empty string or
// false.
nlohmann::ordered_json status_json(const Inventory& inventory, const Survey& survey) {
  nlohmann::ordered_json j;
  j["inventory"] = {{"file", inventory.path}, {"sha256", inventory.sha256}};
  j["time"] = iso_time(survey.start);
  j["duration_seconds"] = survey.duration.count();
  nlohmann::ordered_json units = nlohmann::ordered_json::array();
  for (const UnitSurvey& u : survey.units) {
    nlohmann::ordered_json x;
    x["name"] = u.unit->name;
    x["port"] = u.unit->port;
    x["state"] = state_name(u.unit->state);
    x["comment"] = u.unit->comment;
    x["map"] = u.unit->map;
    x["names"] =
        u.unit->names.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(u.unit->names);
    x["outcome"] = outcome_line(u);
    x["read"] = u.read;
    x["why"] = u.why.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(u.why);
    // Null when no comparison was made, so that a reader does not take a unit that was not
    // compared for one that holds another map.
    x["holds_map"] = u.compared() ? nlohmann::ordered_json(u.holds_map()) : nlohmann::ordered_json(nullptr);
    const tools::DiffCount counts = u.counts();
    x["differing_switches"] = counts.switches;
    x["differing_groups"] = counts.groups;
    nlohmann::ordered_json differences = nlohmann::ordered_json::array();
    for (const tools::Finding& f : u.differences) {
      nlohmann::ordered_json d = tools::finding_json(f, u.names);
      // The finding's fields and its sentence go out together, so a script can show the difference
      // without wording it itself.
      d["line"] = tools::format_finding(f, u.names);
      differences.push_back(std::move(d));
    }
    x["differences"] = std::move(differences);
    x["read_at"] = u.read ? nlohmann::ordered_json(iso_time(u.read_at)) : nlohmann::ordered_json(nullptr);
    units.push_back(std::move(x));
  }
  j["units"] = std::move(units);
  return j;
}

namespace {

// The leading " | " is what starts the performance data for the monitor. Counts of 0 are written
// too, so each series has a value in every surveyed run.
std::string perfdata(const Counts& c) {
  return " | units=" + std::to_string(c.units) + " holding=" + std::to_string(c.holding) +
         " drifted=" + std::to_string(c.drifted) + " unread=" + std::to_string(c.unread) +
         " uncompared=" + std::to_string(c.uncompared) + " maintenance=" + std::to_string(c.maintenance);
}

std::string holding_words(const Counts& c) {
  return std::to_string(c.holding) + (c.holding == 1 ? " holds its map" : " hold their maps");
}

// The text of a plugin line: what a terminal or a monitor's page may show, on one line, and never a
// '|', which would start the performance data early.
std::string plugin_text(const std::string& text) {
  // The replacement comes after printable(), so it sees the text as it will be shown; a reason
  // such as "a|b" comes out as "a/b".
  std::string out = printable(text);
  for (char& ch : out)
    if (ch == '|') ch = '/';
  return out;
}

}  // namespace

// Sorts the units that need attention into two lists and lets the worse one choose the status: any
// drift is critical, otherwise any unit not read or not compared is a warning. A critical line
// names the unread units too. The two OK branches leave status at PluginAnswer's default.
PluginAnswer status_nagios(const Survey& survey) {
  const Counts c = count(survey);
  std::string drifted, unread;
  for (const UnitSurvey& u : survey.units) {
    if (u.outcome == Outcome::kDrift) {
      drifted +=
          (drifted.empty() ? "" : ", ") + u.unit->name + " drifted (" + tools::count_words(u.counts()) + ")";
    } else if (u.outcome == Outcome::kNotRead || u.outcome == Outcome::kNoMap) {
      unread += (unread.empty() ? "" : ", ") + u.unit->name +
                (u.outcome == Outcome::kNotRead ? " not read (" : " not compared (") + u.why + ")";
    }
  }
  PluginAnswer a;
  if (!drifted.empty()) {
    a.status = kPluginCritical;
    a.line = "KD714 CRITICAL - " + drifted;
    if (!unread.empty()) a.line += "; " + unread;
    a.line += "; " + holding_words(c);
  } else if (!unread.empty()) {
    a.status = kPluginWarning;
    a.line = "KD714 WARNING - " + unread + "; " + holding_words(c);
  } else if (c.holding == 0) {
    // Nothing was read: every unit is in maintenance, which is no unit holding its map.
    a.line = "KD714 OK - no unit is up: " + std::to_string(c.maintenance) + " in maintenance";
  } else {
    a.line = "KD714 OK - " + std::to_string(c.holding) +
             (c.holding == 1 ? " unit holds its map" : " units hold their maps");
  }
  // The performance data is added after plugin_text(), which would otherwise turn its separating
  // '|' into '/'.
  a.line = plugin_text(a.line) + perfdata(c);
  return a;
}

PluginAnswer nagios_unknown(const std::string& reason) {
  // No performance data: a run that could not survey has no counts, and zeros would graph as a fleet of
  // no units.
  return {plugin_text("KD714 UNKNOWN - " + reason), kPluginUnknown};
}

std::string json_text(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Starts from a copy, so a unit not read in this run keeps its earlier time, and so does a name
// the survey does not hold.
LastReads updated_last_reads(const LastReads& before, const Survey& survey) {
  LastReads after = before;
  // Cut down to whole milliseconds, never up, so the time kept is not later than the read:
  // 1766682192.9876 becomes 1766682192.987.
  for (const UnitSurvey& u : survey.units)
    if (u.read) after[u.unit->name] = std::floor(epoch_seconds(u.read_at) * 1000.0) / 1000.0;
  return after;
}

namespace {

// The Prometheus text format, a family at a time: its HELP and TYPE, then its samples.
class Metrics {
 public:
  // To be called once for each name, just before its samples, since the format allows one HELP and
  // one TYPE line a metric. Every family is declared a gauge.
  void family(const char* name, const char* help) {
    out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
  }
  // Takes labels already joined and escaped, as unit_label() makes them. Empty labels leave the
  // braces out: "kd714_fleet_inventory_ok 1".
  void sample(const char* name, const std::string& labels, double value) {
    out_ += std::string(name) + (labels.empty() ? "" : "{" + labels + "}") + " " + number(value) + "\n";
  }
  // The run's own: whether its inventory read, when it started and how long it took.
  void run(bool inventory_ok, std::chrono::system_clock::time_point start,
           std::optional<std::chrono::duration<double>> duration) {
    family("kd714_fleet_inventory_ok",
           "Whether this run of kd714 fleet status could read its inventory (1) or not (0).");
    sample("kd714_fleet_inventory_ok", "", inventory_ok ? 1 : 0);
    family("kd714_fleet_run_timestamp_seconds", "When this run of kd714 fleet status started.");
    sample("kd714_fleet_run_timestamp_seconds", "", std::floor(epoch_seconds(start) * 1000.0) / 1000.0);
    // Without a duration the whole family is left out, its HELP and TYPE included, rather than
    // given a false 0.
    if (!duration) return;
    family("kd714_fleet_run_duration_seconds", "How long this run of kd714 fleet status took.");
    sample("kd714_fleet_run_duration_seconds", "", std::round(duration->count() * 1000.0) / 1000.0);
  }
  std::string text() const { return out_; }

 private:
  std::string out_;
};

// A label's value as the text format takes it: UTF-8 without control characters (printable), its
// backslashes, double quotes and line feeds escaped.
std::string label_value(const std::string& text) { return label(printable(text)); }

std::string unit_label(const UnitSurvey& u) { return "unit=\"" + label_value(u.unit->name) + "\""; }

}  // namespace

// Walks the units once for each family instead of writing all of a unit's values together, because
// the text format wants a metric's samples in one group. Where a value has no meaning for a unit,
// its sample is left out, so a missing series and a 0 tell different things.
std::string status_metrics(const Survey& survey, const LastReads& last) {
  Metrics m;
  m.family("kd714_unit_up",
           "Whether the unit's read succeeded in this run (1) or not (0); units that are up only.");
  for (const UnitSurvey& u : survey.units)
    if (was_to_be_read(u)) m.sample("kd714_unit_up", unit_label(u), u.read ? 1 : 0);
  m.family("kd714_unit_compared",
           "Whether the unit, read in this run, was compared with its map (1) or its map or names file did "
           "not read (0).");
  // Only units read in this run get a sample; one that could not be read shows as 0 in
  // kd714_unit_up and is absent here.
  for (const UnitSurvey& u : survey.units)
    if (u.read) m.sample("kd714_unit_compared", unit_label(u), u.compared() ? 1 : 0);
  m.family("kd714_unit_holds_map",
           "Whether the unit holds the map it should (1) or another (0); units read and compared only.");
  for (const UnitSurvey& u : survey.units)
    if (u.compared()) m.sample("kd714_unit_holds_map", unit_label(u), u.holds_map() ? 1 : 0);
  m.family("kd714_unit_differing_switches", "How many switches differ from the unit's map.");
  for (const UnitSurvey& u : survey.units)
    if (u.compared())
      m.sample("kd714_unit_differing_switches", unit_label(u), static_cast<double>(u.counts().switches));
  m.family("kd714_unit_differing_groups", "How many groups differ from the unit's map.");
  for (const UnitSurvey& u : survey.units)
    if (u.compared())
      m.sample("kd714_unit_differing_groups", unit_label(u), static_cast<double>(u.counts().groups));
  m.family("kd714_unit_last_read_success_timestamp_seconds",
           "When the unit was last read successfully, in seconds since 1970; 0 when it never was. Units "
           "that are up only.");
  for (const UnitSurvey& u : survey.units) {
    if (!was_to_be_read(u)) continue;
    // Looks only in last, not in the survey's own read times: a read of this run counts only if
    // the caller passed what updated_last_reads() made of it.
    const auto it = last.find(u.unit->name);
    m.sample("kd714_unit_last_read_success_timestamp_seconds", unit_label(u),
             it != last.end() ? it->second : 0.0);
  }
  // The value is a constant 1 and the labels carry the information. Units in maintenance are
  // listed here too, unlike in the families above.
  m.family("kd714_unit_info", "The unit's port and state, as the inventory gives them.");
  for (const UnitSurvey& u : survey.units)
    m.sample("kd714_unit_info",
             unit_label(u) + ",port=\"" + label_value(u.unit->port) + "\",state=\"" +
                 state_name(u.unit->state) + "\"",
             1);
  // A survey exists only where the inventory was read, hence the fixed true;
  // inventory_fault_metrics() is the counterpart that reports 0.
  m.run(true, survey.start, survey.duration);
  return m.text();
}

// Writes no unit families at all, since without an inventory there are no units to name.
std::string inventory_fault_metrics(std::chrono::system_clock::time_point start) {
  Metrics m;
  m.run(false, start, std::nullopt);
  return m.text();
}

std::string last_reads_text(const LastReads& last) {
  nlohmann::ordered_json j;
  // Set to an object before the loop, so that an empty map is written as {} and parse_last_reads()
  // accepts it; left null, it would be refused.
  j["last_read_success"] = nlohmann::ordered_json::object();
  for (const auto& [name, seconds] : last) j["last_read_success"][name] = seconds;
  // The first line is not JSON. parse_last_reads() starts at the first '{', so this line must not
  // contain one.
  return "# kd714 fleet state: not to be edited or committed\n" + json_text(j);
}

// All or nothing: one entry that is not a finite number refuses the whole text, so the caller
// never gets part of the times. An empty last_read_success is valid and gives an empty map.
std::optional<LastReads> parse_last_reads(const std::string& text) {
  LastReads last;
  const std::size_t brace = text.find('{');
  if (brace == std::string::npos) return std::nullopt;
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line tests first.
  const nlohmann::json j = nlohmann::json::parse(text.substr(brace), nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("last_read_success")) return std::nullopt;
  // The contains() test above has to come first: on a const document, operator[] with a missing
  // key is undefined behaviour.
  const nlohmann::json& reads = j["last_read_success"];
  if (!reads.is_object()) return std::nullopt;
  for (const auto& [name, value] : reads.items()) {
    // The type is tested before get<double>(), which throws on a string or an object.
    if (!value.is_number() || !std::isfinite(value.get<double>())) return std::nullopt;
    last[name] = value.get<double>();
  }
  return last;
}

}  // namespace kd714::fleet
