#include "mapfile/text/mapjson.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "mapfile/text/builder.hpp"
#include "mapfile/text/entry.hpp"
#include "mapfile/text/named.hpp"

namespace kd714::text {

// Keys in the order they are written, so that "switch" comes first and reads as a heading.
using json = nlohmann::ordered_json;

// ---- Writer

namespace {

json number_or_null(std::uint16_t stored) {
  if (stored > 31) return nullptr;
  return stored + 1;
}

json slot_json(std::uint16_t value) {
  if (value == kEmptySlot) return nullptr;
  if (value > 31) return json{{"raw", value}};
  return value + 1;
}

}  // namespace

json switch_json(std::uint16_t word, std::uint16_t source, int sw) {
  const SwitchView view = view_switch(word, source);
  // An object of the ordered kind is a vector of its members: room for all nine at once.
  json j = json::object();
  j.get_ref<json::object_t&>().reserve(9);
  j["switch"] = sw + 1;
  j["kind"] = kind_name(view.kind);
  j["source"] = number_or_null(view.source);
  j["destination"] = view.kind == Kind::Group ? json(nullptr) : json(view.destination + 1);
  j["invert"] = view.invert;
  j["answer"] = view.kind == Kind::Answer;
  j["group"] = view.kind == Kind::Group ? json(view.group + 1) : json(nullptr);
  j["word"] = word;
  j["source_raw"] = source;
  return j;
}

json switch_json(const SwitchMap& map, int panel, int sw) {
  const int a = switch_address(sw, panel);
  return switch_json(map.card[a], map.slot[a], sw);
}

json group_json(const SwitchMap& map, int g) {
  json slots = json::array();
  for (int k = 0; k < kSlots; ++k) slots.push_back(slot_json(map.groups[g][k]));
  return json{{"group", g + 1}, {"slots", std::move(slots)}};
}

json map_json(const SwitchMap& map) {
  json panels = json::array();
  for (int p = 0; p < kPanels; ++p) {
    json switches = json::array();
    for (int s = 0; s < kSwitches; ++s) switches.push_back(switch_json(map, p, s));
    panels.push_back(json{{"panel", p + 1}, {"switches", std::move(switches)}});
  }
  json groups = json::array();
  for (int g = 0; g < kGroups; ++g) groups.push_back(group_json(map, g));
  return json{{"panels", std::move(panels)}, {"groups", std::move(groups)}};
}

// ---- Reader

namespace {

struct BadValue {
  std::string where;  // JSON pointer
  std::string reason;
};

std::string at(const std::string& where, const std::string& key) { return where + "/" + key; }
std::string at(const std::string& where, std::size_t index) { return where + "/" + std::to_string(index); }

// An integer lo..hi, or a BadValue naming it.
int integer(const json& j, const std::string& where, long long lo, long long hi) {
  long long v;
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    v = u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
            ? std::numeric_limits<long long>::max()
            : static_cast<long long>(u);
  } else if (j.is_number_integer()) {
    v = j.get<std::int64_t>();
  } else {
    throw BadValue{where, "expected a whole number, not " + std::string(j.type_name())};
  }
  if (v < lo || v > hi)
    throw BadValue{where, std::to_string(v) + " is out of range (" + std::to_string(lo) + " to " +
                              std::to_string(hi) + ")"};
  return static_cast<int>(v);
}

const json& member(const json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) throw BadValue{where, std::string("\"") + key + "\" is missing"};
  return *it;
}

void expect_object(const json& j, const std::string& where, std::initializer_list<const char*> keys) {
  if (!j.is_object()) throw BadValue{where, "expected an object, not " + std::string(j.type_name())};
  for (const auto& item : j.items()) {
    bool known = false;
    for (const char* key : keys) known = known || item.key() == key;
    if (!known) throw BadValue{where, "unknown key \"" + item.key() + "\""};
  }
}

const json& array_of(const json& j, const std::string& where) {
  if (!j.is_array()) throw BadValue{where, "expected an array, not " + std::string(j.type_name())};
  return j;
}

// The entry of a switch object that has no word and source_raw: its kind and shown fields, with the
// switch's defaults for the fields left out.
SwitchView view_from_fields(const json& j, const std::string& where, int panel, int sw) {
  const json& kind = member(j, "kind", where);
  SwitchView view;
  if (!kind.is_string() || !kind_named(kind.get_ref<const std::string&>(), view.kind))
    throw BadValue{at(where, "kind"), "expected \"plain\", \"answer\" or \"group\""};
  view.source = static_cast<std::uint16_t>(panel);
  view.destination = sw;
  if (const auto it = j.find("source"); it != j.end()) {
    if (it->is_null())
      throw BadValue{at(where, "source"), "a source that names no panel needs word and source_raw"};
    view.source = static_cast<std::uint16_t>(integer(*it, at(where, "source"), 1, 32) - 1);
  }
  if (const auto it = j.find("destination"); it != j.end() && !(it->is_null() && view.kind == Kind::Group)) {
    if (view.kind == Kind::Group)
      throw BadValue{at(where, "destination"), "a group control has no destination"};
    view.destination = integer(*it, at(where, "destination"), 1, 32) - 1;
  }
  if (const auto it = j.find("invert"); it != j.end()) {
    if (!it->is_boolean()) throw BadValue{at(where, "invert"), "expected true or false"};
    if (*it == true && view.kind != Kind::Plain)
      throw BadValue{at(where, "invert"), "only a plain switch is inverted"};
    view.invert = *it == true;
  }
  if (const auto it = j.find("answer"); it != j.end()) {
    if (!it->is_boolean()) throw BadValue{at(where, "answer"), "expected true or false"};
    if ((*it == true) != (view.kind == Kind::Answer))
      throw BadValue{at(where, "answer"), "does not agree with the kind"};
  }
  const auto group = j.find("group");
  if (view.kind == Kind::Group) {
    if (group == j.end()) throw BadValue{where, "a group control needs \"group\""};
    view.group = integer(*group, at(where, "group"), 1, 8) - 1;
  } else if (group != j.end() && !group->is_null()) {
    throw BadValue{at(where, "group"), "only a group control has a group"};
  }
  return view;
}

void read_switch(const json& j, const std::string& where, int panel, MapBuilder& builder) {
  expect_object(j, where,
                {"switch", "kind", "source", "source_name", "destination", "destination_name", "invert",
                 "answer", "group", "word", "source_raw"});
  const int sw = integer(member(j, "switch", where), at(where, "switch"), 1, 32) - 1;
  const auto word = j.find("word");
  const auto source_raw = j.find("source_raw");
  std::uint16_t w, s;
  if (word != j.end() || source_raw != j.end()) {
    if (word == j.end() || source_raw == j.end())
      throw BadValue{where, "\"word\" and \"source_raw\" go together"};
    w = static_cast<std::uint16_t>(integer(*word, at(where, "word"), 0, 0xFF));
    s = static_cast<std::uint16_t>(integer(*source_raw, at(where, "source_raw"), 0, 0xFF));
    const json shown = switch_json(w, s, sw);
    for (const auto& item : j.items()) {
      if (is_name_key(item.key())) continue;  // names, which the map does not hold
      if (item.value() != shown[item.key()])
        throw BadValue{at(where, item.key()), item.value().dump() + " does not agree with word " +
                                                  std::to_string(w) + " and source_raw " + std::to_string(s) +
                                                  ", which give " + shown[item.key()].dump() +
                                                  " (change both, or leave word and source_raw out)"};
    }
  } else {
    const SwitchView view = view_from_fields(j, where, panel, sw);
    w = word_of(view);
    s = view.source;
  }
  const std::string refused = builder.set_switch(panel, sw, w, s, where);
  if (!refused.empty()) throw BadValue{where, refused};
}

void read_group(const json& j, const std::string& where, MapBuilder& builder) {
  expect_object(j, where, {"group", "slots"});
  const int g = integer(member(j, "group", where), at(where, "group"), 1, 8) - 1;
  std::uint16_t slots[kSlots];
  for (auto& slot : slots) slot = kEmptySlot;
  if (const auto it = j.find("slots"); it != j.end()) {
    const json& list = array_of(*it, at(where, "slots"));
    if (list.size() > kSlots)
      throw BadValue{at(where, "slots"), "a group has eight slots, and more are given"};
    for (std::size_t k = 0; k < list.size(); ++k) {
      const json& slot = list[k];
      const std::string place = at(at(where, "slots"), k);
      if (slot.is_null()) continue;
      if (slot.is_object()) {
        expect_object(slot, place, {"raw"});
        slots[k] = static_cast<std::uint16_t>(integer(member(slot, "raw", place), at(place, "raw"), 0, 0xFF));
      } else {
        slots[k] = static_cast<std::uint16_t>(integer(slot, place, 1, 32) - 1);
      }
    }
  }
  const std::string refused = builder.set_group(g, slots, where);
  if (!refused.empty()) throw BadValue{where, refused};
}

// Runs one step of the reading, turning a BadValue into an error and going on with the next value.
template <typename F>
void collect(ReadResult& result, F&& step) {
  try {
    step();
  } catch (const BadValue& bad) {
    result.errors.push_back({0, (bad.where.empty() ? "/" : bad.where) + ": " + bad.reason});
  }
}

int line_of(std::string_view text, std::size_t byte) {
  if (byte > text.size()) byte = text.size();
  int line = 1;
  for (std::size_t i = 0; i + 1 < byte; ++i) line += text[i] == '\n';
  return line;
}

}  // namespace

ReadResult read_map_json(std::string_view text) {
  ReadResult result{};
  MapBuilder builder;
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // The library's message reads "[json.exception.parse_error.101] parse error at line 2, column 5: why".
    std::string why = e.what();
    const std::size_t colon = why.find(": ");
    if (colon != std::string::npos) why = why.substr(colon + 2);
    result.errors.push_back({line_of(text, e.byte), "not valid JSON: " + why});
    result.map = builder.map();
    return result;
  }
  collect(result, [&] {
    expect_object(doc, "", {"panels", "groups"});
    if (const auto it = doc.find("panels"); it != doc.end()) {
      const json& panels = array_of(*it, "/panels");
      for (std::size_t i = 0; i < panels.size(); ++i) {
        const std::string where = at("/panels", i);
        collect(result, [&] {
          const json& panel = panels[i];
          expect_object(panel, where, {"panel", "name", "switches"});
          const int p = integer(member(panel, "panel", where), at(where, "panel"), 1, 32) - 1;
          if (const auto sw = panel.find("switches"); sw != panel.end()) {
            const json& switches = array_of(*sw, at(where, "switches"));
            for (std::size_t k = 0; k < switches.size(); ++k)
              collect(result, [&] { read_switch(switches[k], at(at(where, "switches"), k), p, builder); });
          }
        });
      }
    }
    if (const auto it = doc.find("groups"); it != doc.end()) {
      const json& groups = array_of(*it, "/groups");
      for (std::size_t i = 0; i < groups.size(); ++i)
        collect(result, [&] { read_group(groups[i], at("/groups", i), builder); });
    }
  });
  result.map = builder.map();
  return result;
}

}  // namespace kd714::text
