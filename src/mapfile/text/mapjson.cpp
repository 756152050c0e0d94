#include "mapfile/text/mapjson.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

// Switch sw's object. The stored word and source go in only where the readable fields cannot tell the
// entry (bits that the kind ignores, a source above 31), or always with raw, for the reader's agreement
// check.
json switch_object(std::uint16_t word, std::uint16_t source, int sw, bool raw) {
  const SwitchView view = view_switch(word, source);
  raw = raw || needs_raw(word, source);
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
  if (raw) {
    j["word"] = word;
    j["source_raw"] = source;
  }
  return j;
}

}  // namespace

bool needs_raw(std::uint16_t word, std::uint16_t source) {
  return view_switch(word, source).bits != 0 || source > 31;
}

json switch_json(std::uint16_t word, std::uint16_t source, int sw) {
  return switch_object(word, source, sw, false);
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

// Deeper than any map: the document, "panels", a panel, "switches", a switch (or "groups", a group,
// "slots", a raw slot) is five; a little room is left for a hand-written document's mistakes to be
// told by their place rather than refused as too deep.
constexpr std::size_t kMaxDepth = 8;

// How much of a key or a value a message shows.
constexpr std::size_t kShownLength = 40;

struct BadValue {
  std::string where;  // JSON pointer
  std::string reason;
};

// Text for a message: what is not printable ASCII as "?", at most kShownLength characters.
std::string printable(std::string_view text) {
  std::string out;
  const std::size_t shown = std::min(text.size(), kShownLength);
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (shown < text.size()) out += "...";
  return out;
}

// A key in quotes, its control and other characters escaped as JSON escapes them, cut when long.
std::string shown_key(const std::string& key) {
  return printable(json(key).dump(-1, ' ', true, json::error_handler_t::replace));
}

// A short form of a value for a message: a number, a literal or a string (escaped and cut), or only
// the kind of an array or an object, so that a message never grows with the document.
std::string shown_value(const json& j) {
  if (j.is_array()) return j.empty() ? "[]" : "an array";
  if (j.is_object()) return j.empty() ? "{}" : "an object";
  return printable(j.dump(-1, ' ', true, json::error_handler_t::replace));
}

std::string at(const std::string& where, const std::string& key) { return where + "/" + key; }
std::string at(const std::string& where, std::size_t index) { return where + "/" + std::to_string(index); }

// The 1-based line of the byte at offset.
int line_at(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  int line = 1;
  for (std::size_t i = 0; i < offset; ++i) line += text[i] == '\n';
  return line;
}

// A message of the JSON library without its "[json.exception.parse_error.101] parse error at line 2,
// column 5: " head, so that only the reason is left, made printable.
std::string library_reason(const std::string& what) {
  std::string why = what;
  if (!why.empty() && why.front() == '[') {
    const std::size_t close = why.find("] ");
    if (close != std::string::npos) why.erase(0, close + 2);
  }
  if (why.compare(0, 11, "parse error") == 0) {
    const std::size_t colon = why.find(": ");
    if (colon != std::string::npos) why.erase(0, colon + 2);
  }
  std::string out;
  for (const char ch : why) {
    const unsigned char c = static_cast<unsigned char>(ch);
    out += (c >= 0x20 && c < 0x7F) ? ch : '?';
  }
  if (out.size() > 4 * kShownLength) out = out.substr(0, 4 * kShownLength) + "...";
  return out;
}

// A character iterator that leaves its place where the document builder can see it: the parser reads
// through it, so at each key the builder knows how far the text has been read, and so the key's line.
class TrackedChar {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedChar() = default;
  TrackedChar(const char* at, const char** seen) : at_(at), seen_(seen) {}
  reference operator*() const { return *at_; }
  TrackedChar& operator++() {
    ++at_;
    if (seen_ != nullptr) *seen_ = at_;
    return *this;
  }
  // A plain copy, as the standard library's iterators return.
  TrackedChar operator++(int) {  // NOLINT(cert-dcl21-cpp)
    TrackedChar before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChar& other) const { return at_ == other.at_; }
  bool operator!=(const TrackedChar& other) const { return at_ != other.at_; }

 private:
  const char* at_ = nullptr;
  const char** seen_ = nullptr;
};

// Builds the document from the parser's events, refusing what the library would take silently or
// could not take at all: a key given twice in one object (the library keeps the last), nesting deeper
// than a map ever is (which would make every later walk over the value deep), and every error of the
// library itself, each with its line.
class DocumentBuilder {
 public:
  DocumentBuilder(std::string_view text, const char* const* seen) : text_(text), seen_(seen) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& key) {
    Open& top = stack_.back();
    const int line = line_here();
    for (const auto& [name, first] : top.keys) {
      if (name == key) {
        errors_.push_back({line, "the key " + shown_key(key) +
                                     " is given twice in one object (first on line " + std::to_string(first) +
                                     ")"});
        break;
      }
    }
    top.keys.emplace_back(key, line);
    key_ = std::move(key);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const json::exception& e) {
    errors_.push_back(
        {line_at(text_, position > 0 ? position - 1 : 0), "not valid JSON: " + library_reason(e.what())});
    return false;
  }

  json& document() { return document_; }
  std::vector<LineError>& errors() { return errors_; }

 private:
  struct Open {
    json* value;
    std::vector<std::pair<std::string, int>> keys;  // an object's keys so far, each with its line
  };

  // The line that the parser has read to. The text is read forward only, so the count goes on from
  // where it last stood.
  int line_here() {
    const std::size_t offset = static_cast<std::size_t>(*seen_ - text_.data());
    for (; counted_ < offset && counted_ < text_.size(); ++counted_) line_ += text_[counted_] == '\n';
    return line_;
  }

  // Puts a value where the document stands: the whole document, the next element of an array, or the
  // value of the last key of an object. The containers that are still open are never moved by it: only
  // the innermost grows, and its earlier members are closed.
  json* place(json&& value) {
    if (stack_.empty()) {
      document_ = std::move(value);
      return &document_;
    }
    json& top = *stack_.back().value;
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    json& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(json&& container) {
    if (stack_.size() >= kMaxDepth) {
      errors_.push_back({line_here(), "the values are nested more than " + std::to_string(kMaxDepth) +
                                          " deep, deeper than any map"});
      return false;
    }
    json* value = place(std::move(container));
    stack_.push_back({value, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const char* const* seen_;
  std::size_t counted_ = 0;  // the bytes whose line ends line_ counts
  int line_ = 1;
  json document_;
  std::vector<Open> stack_;
  std::string key_;
  std::vector<LineError> errors_;
};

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
    if (!known) throw BadValue{where, "unknown key " + shown_key(item.key())};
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
    // Every field given says what the stored values say (the form that writes them on every switch
    // included).
    const json shown = switch_object(w, s, sw, true);
    for (const auto& item : j.items()) {
      if (is_name_key(item.key())) continue;  // names, which the map does not hold
      const json& expected = shown.at(item.key());
      if (item.value() != expected)
        throw BadValue{at(where, item.key()), shown_value(item.value()) + " does not agree with word " +
                                                  std::to_string(w) + " and source_raw " + std::to_string(s) +
                                                  ", which give " + shown_value(expected) +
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

// Runs one step of the reading, turning a BadValue into an error and going on with the next value. An
// error of the JSON library while walking the document ends that step the same way.
template <typename F>
void collect(ReadResult& result, const std::string& where, F&& step) {
  try {
    step();
  } catch (const BadValue& bad) {
    result.errors.push_back({0, (bad.where.empty() ? "/" : bad.where) + ": " + bad.reason});
  } catch (const json::exception& e) {
    result.errors.push_back({0, (where.empty() ? "/" : where) + ": " + library_reason(e.what())});
  }
}

}  // namespace

ReadResult read_map_json(std::string_view text) {
  ReadResult result{};
  MapBuilder builder;
  const char* seen = text.data();
  DocumentBuilder reader(text, &seen);
  const TrackedChar first(text.data(), &seen), last(text.data() + text.size(), nullptr);
  try {
    json::sax_parse(first, last, &reader);
  } catch (const json::exception& e) {
    // The builder takes every error the parser tells; this is for any the library throws instead.
    reader.errors().push_back({line_at(text, static_cast<std::size_t>(seen - text.data())),
                               "not valid JSON: " + library_reason(e.what())});
  }
  if (!reader.errors().empty()) {
    result.errors = std::move(reader.errors());
    result.map = builder.map();
    return result;
  }
  const json& doc = reader.document();
  collect(result, "", [&] {
    expect_object(doc, "", {"panels", "groups"});
    if (const auto it = doc.find("panels"); it != doc.end()) {
      const json& panels = array_of(*it, "/panels");
      for (std::size_t i = 0; i < panels.size(); ++i) {
        const std::string where = at("/panels", i);
        collect(result, where, [&] {
          const json& panel = panels[i];
          expect_object(panel, where, {"panel", "name", "switches"});
          const int p = integer(member(panel, "panel", where), at(where, "panel"), 1, 32) - 1;
          if (const auto sw = panel.find("switches"); sw != panel.end()) {
            const json& switches = array_of(*sw, at(where, "switches"));
            for (std::size_t k = 0; k < switches.size(); ++k) {
              const std::string place = at(at(where, "switches"), k);
              collect(result, place, [&] { read_switch(switches[k], place, p, builder); });
            }
          }
        });
      }
    }
    if (const auto it = doc.find("groups"); it != doc.end()) {
      const json& groups = array_of(*it, "/groups");
      for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::string place = at("/groups", i);
        collect(result, place, [&] { read_group(groups[i], place, builder); });
      }
    }
  });
  result.map = builder.map();
  return result;
}

}  // namespace kd714::text
