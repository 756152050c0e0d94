// The forms of fleet status.
#include "fleet/formats/formats.hpp"

#include <cmath>
#include <cstdio>

namespace kd714::fleet {

namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A label value in the text format: backslash, double quote and line feed escaped.
std::string label(const std::string& value) {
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
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

bool was_to_be_read(const UnitSurvey& u) { return u.outcome != Outcome::kMaintenance; }

}  // namespace

Counts count(const Survey& survey) {
  Counts c;
  for (const UnitSurvey& u : survey.units) {
    ++c.units;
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

int survey_status(const Survey& survey) {
  for (const UnitSurvey& u : survey.units)
    if (was_to_be_read(u) && !u.holds_map()) return 1;
  return 0;
}

std::string status_text(const Survey& survey, bool diff, bool quiet) {
  std::string out;
  for (const UnitSurvey& u : survey.units) {
    if (quiet && (u.holds_map() || u.outcome == Outcome::kMaintenance)) continue;
    out += u.unit->name + "  " + outcome_line(u) + "\n";
    if (diff && u.outcome == Outcome::kDrift)
      for (const std::string& line : difference_lines(u)) out += "    " + line + "\n";
  }
  if (quiet) return out;
  const Counts c = count(survey);
  out += plural(c.units, "unit", "units") + ": " + std::to_string(c.holding) +
         (c.holding == 1 ? " holds its map" : " hold their maps");
  if (c.drifted > 0) out += ", " + std::to_string(c.drifted) + " drifted";
  if (c.unread > 0) out += ", " + std::to_string(c.unread) + " not read";
  if (c.uncompared > 0) out += ", " + std::to_string(c.uncompared) + " not compared";
  if (c.maintenance > 0) out += ", " + std::to_string(c.maintenance) + " in maintenance";
  if (survey.stopped) out += "; stopped before the reads had ended";
  return out + "\n";
}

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
    x["holds_map"] = u.compared() ? nlohmann::ordered_json(u.holds_map()) : nlohmann::ordered_json(nullptr);
    const tools::DiffCount counts = u.counts();
    x["differing_switches"] = counts.switches;
    x["differing_groups"] = counts.groups;
    nlohmann::ordered_json differences = nlohmann::ordered_json::array();
    for (const tools::Finding& f : u.differences) {
      nlohmann::ordered_json d = tools::finding_json(f, u.names);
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

std::string perfdata(const Counts& c) {
  return " | units=" + std::to_string(c.units) + " holding=" + std::to_string(c.holding) +
         " drifted=" + std::to_string(c.drifted) + " unread=" + std::to_string(c.unread + c.uncompared) +
         " maintenance=" + std::to_string(c.maintenance);
}

std::string holding_words(const Counts& c) {
  return std::to_string(c.holding) + (c.holding == 1 ? " holds its map" : " hold their maps");
}

}  // namespace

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
    a.status = 2;
    a.line = "KD714 CRITICAL - " + drifted;
    if (!unread.empty()) a.line += "; " + unread;
    a.line += "; " + holding_words(c);
  } else if (!unread.empty()) {
    a.status = 1;
    a.line = "KD714 WARNING - " + unread + "; " + holding_words(c);
  } else if (c.units == 0) {
    a.line = "KD714 OK - the inventory has no units";
  } else if (c.holding == 0) {
    // Nothing was read: every unit is in maintenance, which is no unit holding its map.
    a.line = "KD714 OK - no unit is up: " + std::to_string(c.maintenance) + " in maintenance";
  } else {
    a.line = "KD714 OK - " + std::to_string(c.holding) +
             (c.holding == 1 ? " unit holds its map" : " units hold their maps");
  }
  // Performance data is the plugin line's end: a '|' in a reason would start it early.
  for (char& ch : a.line)
    if (ch == '|' || ch == '\n') ch = ch == '|' ? '/' : ' ';
  a.line += perfdata(c);
  return a;
}

std::string nagios_unknown(const std::string& reason) {
  std::string line = "KD714 UNKNOWN - " + reason;
  for (char& ch : line)
    if (ch == '|' || ch == '\n') ch = ch == '|' ? '/' : ' ';
  return line + perfdata(Counts{});
}

std::string json_text(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

LastReads updated_last_reads(const LastReads& before, const Survey& survey) {
  LastReads after = before;
  for (const UnitSurvey& u : survey.units)
    if (u.read) after[u.unit->name] = std::floor(epoch_seconds(u.read_at) * 1000.0) / 1000.0;
  return after;
}

std::string status_metrics(const Survey& survey, const LastReads& last) {
  std::string out;
  auto family = [&out](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  auto sample = [&out](const char* name, const std::string& labels, double value) {
    out += std::string(name) + "{" + labels + "} " + number(value) + "\n";
  };
  auto unit_label = [](const UnitSurvey& u) { return "unit=\"" + label(u.unit->name) + "\""; };

  family("kd714_unit_up", "gauge", "Whether the unit's read succeeded in this run (1) or not (0).");
  for (const UnitSurvey& u : survey.units)
    if (was_to_be_read(u)) sample("kd714_unit_up", unit_label(u), u.read ? 1 : 0);
  family("kd714_unit_holds_map", "gauge",
         "Whether the unit holds the map it should (1) or another (0); units read only.");
  for (const UnitSurvey& u : survey.units)
    if (u.compared()) sample("kd714_unit_holds_map", unit_label(u), u.holds_map() ? 1 : 0);
  family("kd714_unit_differing_switches", "gauge", "How many switches differ from the unit's map.");
  for (const UnitSurvey& u : survey.units)
    if (u.compared())
      sample("kd714_unit_differing_switches", unit_label(u), static_cast<double>(u.counts().switches));
  family("kd714_unit_differing_groups", "gauge", "How many groups differ from the unit's map.");
  for (const UnitSurvey& u : survey.units)
    if (u.compared())
      sample("kd714_unit_differing_groups", unit_label(u), static_cast<double>(u.counts().groups));
  family("kd714_unit_last_read_success_timestamp_seconds", "gauge",
         "When the unit was last read successfully, in seconds since 1970.");
  for (const UnitSurvey& u : survey.units) {
    const auto it = last.find(u.unit->name);
    if (it != last.end()) sample("kd714_unit_last_read_success_timestamp_seconds", unit_label(u), it->second);
  }
  family("kd714_unit_info", "gauge", "The unit's port and state, as the inventory gives them.");
  for (const UnitSurvey& u : survey.units)
    sample(
        "kd714_unit_info",
        unit_label(u) + ",port=\"" + label(u.unit->port) + "\",state=\"" + state_name(u.unit->state) + "\"",
        1);
  family("kd714_fleet_run_timestamp_seconds", "gauge", "When this run of kd714 fleet status started.");
  out += "kd714_fleet_run_timestamp_seconds " +
         number(std::floor(epoch_seconds(survey.start) * 1000.0) / 1000.0) + "\n";
  family("kd714_fleet_run_duration_seconds", "gauge", "How long this run of kd714 fleet status took.");
  out += "kd714_fleet_run_duration_seconds " + number(std::round(survey.duration.count() * 1000.0) / 1000.0) +
         "\n";
  return out;
}

std::string last_reads_text(const LastReads& last) {
  nlohmann::ordered_json j;
  j["last_read_success"] = nlohmann::ordered_json::object();
  for (const auto& [name, seconds] : last) j["last_read_success"][name] = seconds;
  return "# kd714 fleet state: not to be edited or committed\n" + json_text(j);
}

LastReads parse_last_reads(const std::string& text) {
  LastReads last;
  const std::size_t brace = text.find('{');
  if (brace == std::string::npos) return last;
  const nlohmann::json j = nlohmann::json::parse(text.substr(brace), nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("last_read_success")) return last;
  const nlohmann::json& reads = j["last_read_success"];
  if (!reads.is_object()) return last;
  for (const auto& [name, value] : reads.items())
    if (value.is_number() && std::isfinite(value.get<double>())) last[name] = value.get<double>();
  return last;
}

}  // namespace kd714::fleet
