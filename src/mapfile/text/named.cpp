/*
 * Puts panel names beside the numbers of a switch map, in its text lines, in descriptions of an
 * entry and in its JSON. The numbers come from the same writers that the unnamed forms use or
 * follow their wording, and names are only added. In map text a name stands after "#", where the
 * reader cuts the line off; in JSON it has a key of its own, which is_name_key recognises. A
 * number without a name keeps the plain form in text and gets null in JSON.
 */
#include "mapfile/text/named.hpp"

#include <algorithm>
#include <vector>

#include "mapfile/text/mapjson.hpp"
#include "mapfile/text/maptext.hpp"

namespace kd714::text {

namespace {

using json = nlohmann::ordered_json;

// A panel as a comment tells of it: its name, or "panel 5".
std::string who(int panel, const names::Names& names) {
  return names.named(panel) ? names.of[panel] : "panel " + std::to_string(panel + 1);
}

// The destinations that group control sw of group g keys on panel: those of the group's members there,
// in slot order, each once (a member that is itself a group control there keys none).
std::vector<int> group_destinations(const SwitchMap& map, int panel, int g) {
  std::vector<int> out;
  for (const std::uint16_t member : map.groups[g]) {
    // Empty slots and raw values name no switch, so they are dropped before the value can index
    // the card.
    if (member >= kSwitches) continue;
    // Only the kind and destination are used here, so 0 stands in for the stored source.
    const SwitchView target = view_switch(map.card[switch_address(member, panel)], 0);
    if (target.kind == Kind::Group) continue;
    // Members that key destinations 7, 3 and 7 give 7, 3.
    if (std::find(out.begin(), out.end(), target.destination) == out.end()) out.push_back(target.destination);
  }
  return out;
}

// The name of a 1-based panel number in a JSON value, or null.
json name_of(const json& number, const names::Names& names) {
  // A null source or destination ends here and so gets a null name.
  if (!number.is_number_integer()) return nullptr;
  // The range is checked in the wide type, before the cast to int could cut a large number down to
  // a valid panel.
  const auto n = number.get<long long>();
  if (n < 1 || n > kPanels || !names.named(static_cast<int>(n - 1))) return nullptr;
  return names.of[static_cast<std::size_t>(n - 1)];
}

// A switch object with its names after "source" and "destination".
json with_names(const json& sw, const names::Names& names) {
  json out = json::object();
  for (const auto& item : sw.items()) {
    out[item.key()] = item.value();
    // ordered_json keeps insertion order, so adding the name now puts it directly after its
    // number.
    if (item.key() == "source" || item.key() == "destination")
      out[item.key() + "_name"] = name_of(item.value(), names);
  }
  return out;
}

}  // namespace

// Returns an empty string unless at least one panel it mentions has a name; "panel 5 hears panel
// 2" would only repeat the line.
std::string names_comment(const SwitchMap& map, int panel, int sw, const names::Names& names) {
  const int a = switch_address(sw, panel);
  const SwitchView view = view_switch(map.card[a], map.slot[a]);
  bool any = names.named(panel);
  std::string says = who(panel, names);
  switch (view.kind) {
    case Kind::Answer:
      says += " answers";
      break;
    case Kind::Group: {
      const std::vector<int> keys = group_destinations(map, panel, view.group);
      says += " keys group " + std::to_string(view.group + 1);
      if (keys.empty()) says += ", which keys no one";
      for (std::size_t i = 0; i < keys.size(); ++i) {
        says += (i == 0 ? ": " : ", ") + who(keys[i], names);
        any = any || names.named(keys[i]);
      }
      break;
    }
    case Kind::Plain:
      // A raw source such as 0x40 is no panel index and must not reach who().
      if (view.source < kPanels) {
        says += " hears " + who(view.source, names);
        any = any || names.named(view.source);
      } else {
        says += " hears no panel";
      }
      says += ", keys " + who(view.destination, names);
      any = any || names.named(view.destination);
      break;
  }
  return any ? "  # " + says : "";
}

std::string named_switch_line(const SwitchMap& map, int panel, int sw, const names::Names& names) {
  return switch_line(map, panel, sw) + names_comment(map, panel, sw, names);
}

std::string write_named_map_text(const SwitchMap& map, const names::Names& names) {
  if (!names.given) return write_map_text(map);
  std::string out;
  out.reserve(96 * (kAddresses + kGroups));
  out += kTextHeader;
  out += '\n';
  for (int p = 0; p < kPanels; ++p) {
    for (int s = 0; s < kSwitches; ++s) {
      out += named_switch_line(map, p, s, names);
      out += '\n';
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    out += group_line(map, g);
    out += '\n';
  }
  return out;
}

std::string number_named(std::uint16_t value, const names::Names& names) {
  std::string out = number_text(value);
  // The range test comes first, since a raw value has no entry in the names.
  if (value < kPanels && names.named(value)) out += " " + names.of[value];
  return out;
}

// Keeps the wording and field order of describe(), so a change to one belongs in both. The text
// reader would take an inline name for the next field, so this form does not read back.
std::string describe_named(const SwitchView& view, int panel, const names::Names& names) {
  std::string out = kind_name(view.kind);
  if (view.kind == Kind::Group) {
    out += ' ';
    out += std::to_string(view.group + 1);
    if (view.source != panel) out += " source " + number_named(view.source, names);
  } else {
    out += " source " + number_named(view.source, names);
    out += " destination " + number_named(static_cast<std::uint16_t>(view.destination), names);
    if (view.invert) out += " invert";
  }
  if (view.bits) out += " bits " + hex_text(view.bits);
  return out;
}

json named_switch_json(const SwitchMap& map, int panel, int sw, const names::Names& names) {
  return with_names(switch_json(map, panel, sw), names);
}

json named_map_json(const SwitchMap& map, const names::Names& names) {
  json doc = map_json(map);
  if (!names.given) return doc;
  for (json& panel : doc["panels"]) {
    // Each panel is rebuilt because a key added to the existing object would land after
    // "switches", not beside "panel".
    json named = json::object();
    for (const auto& item : panel.items()) {
      if (item.key() == "switches") {
        json switches = json::array();
        for (const json& sw : item.value()) switches.push_back(with_names(sw, names));
        named["switches"] = std::move(switches);
        continue;
      }
      named[item.key()] = item.value();
      if (item.key() == "panel") {
        const json name = name_of(item.value(), names);
        named["name"] = name;
      }
    }
    // Replaced only after the loop, which still iterates over the old object.
    panel = std::move(named);
  }
  return doc;
}

// Must list each key that with_names and named_map_json add.
bool is_name_key(std::string_view key) {
  return key == "name" || key == "source_name" || key == "destination_name";
}

}  // namespace kd714::text
