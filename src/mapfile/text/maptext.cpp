// The writer and the reader of the text form, side by side: every line the writer makes, the reader
// takes back to the same entry. The kind of a switch entry and its normalisation are in entry.hpp.
#include "mapfile/text/maptext.hpp"

#include <cstddef>
#include <cstdio>
#include <optional>

#include "mapfile/lines/lines.hpp"
#include "mapfile/text/builder.hpp"
#include "mapfile/text/entry.hpp"
#include "mapfile/text/mapjson.hpp"

namespace kd714::text {

// ---- Writer

std::string hex_text(std::uint16_t value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, value > 0xFF ? "0x%04X" : "0x%02X", static_cast<unsigned>(value));
  return buf;
}

std::string number_text(std::uint16_t value) {
  if (value > 31) return "raw:" + hex_text(value);
  return std::to_string(value + 1);
}

std::string slot_text(std::uint16_t value) {
  if (value == kEmptySlot) return "-";
  return number_text(value);
}

std::string slots_text(const std::uint16_t (&slots)[kSlots]) {
  std::string out;
  for (int k = 0; k < kSlots; ++k) {
    if (k) out += ' ';
    out += slot_text(slots[k]);
  }
  return out;
}

std::string describe(const SwitchView& view, int panel) {
  std::string out = kind_name(view.kind);
  if (view.kind == Kind::Group) {
    out += ' ';
    out += std::to_string(view.group + 1);
    if (view.source != panel) out += " source " + number_text(view.source);
  } else {
    out += " source " + number_text(view.source);
    out += " destination " + std::to_string(view.destination + 1);
    if (view.invert) out += " invert";
  }
  if (view.bits) out += " bits " + hex_text(view.bits);
  return out;
}

std::string switch_line(const SwitchMap& map, int panel, int sw) {
  const int a = switch_address(sw, panel);
  return "panel " + std::to_string(panel + 1) + " switch " + std::to_string(sw + 1) + " " +
         describe(view_switch(map.card[a], map.slot[a]), panel);
}

std::string group_line(const SwitchMap& map, int g) {
  return "group " + std::to_string(g + 1) + " slots " + slots_text(map.groups[g]);
}

std::string write_map_text(const SwitchMap& map) {
  std::string out;
  out.reserve(64 * (kAddresses + kGroups));
  out += kTextHeader;
  out += '\n';
  for (int p = 0; p < kPanels; ++p) {
    for (int s = 0; s < kSwitches; ++s) {
      out += switch_line(map, p, s);
      out += '\n';
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    out += group_line(map, g);
    out += '\n';
  }
  return out;
}

// ---- Reader

namespace {

// The largest value a map file holds in an entry.
constexpr unsigned kByteMax = 0xFF;

struct BadLine {
  std::string reason;
};

// A word of the line as a message shows it: at most 24 characters, anything unprintable as "?".
std::string clip(std::string_view word) {
  std::string out;
  const std::size_t shown = word.size() > 24 ? 24 : word.size();
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (shown < word.size()) out += "...";
  return out;
}

std::string quoted(std::string_view word) { return "'" + clip(word) + "'"; }

std::string kind_phrase(Kind kind) {
  switch (kind) {
    case Kind::Group:
      return "a group control";
    case Kind::Answer:
      return "an answer switch";
    case Kind::Plain:
      break;
  }
  return "a plain switch";
}

// Decimal digits; a number too long to hold comes out as a large value, so that it is out of range.
std::optional<unsigned> decimal(std::string_view word) {
  if (word.empty()) return std::nullopt;
  unsigned v = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v < 100000) v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// "0x" and one to eight hexadecimal digits.
std::optional<unsigned> hexadecimal(std::string_view word) {
  if (word.size() < 3 || word.size() > 10 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X'))
    return std::nullopt;
  unsigned v = 0;
  for (const char c : word.substr(2)) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    v = (v << 4) | d;
  }
  return v;
}

// The words of one line, after its comment is cut off.
class Words {
 public:
  explicit Words(std::string_view line) {
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start) words_.push_back(line.substr(start, i - start));
    }
  }

  bool empty() const { return words_.empty(); }
  bool done() const { return next_ >= words_.size(); }
  std::string_view peek() const { return words_[next_]; }

  // The next word; what names what was expected, for the message when the line has ended.
  std::string_view take(const char* what) {
    if (done()) throw BadLine{std::string("the line ends before the ") + what};
    return words_[next_++];
  }

  void expect(std::string_view keyword, const char* after) {
    const std::string_view word = take(("word '" + std::string(keyword) + "'").c_str());
    if (word != keyword)
      throw BadLine{"expected '" + std::string(keyword) + "' " + after + ", not " + quoted(word)};
  }

  // A number lo..hi, told in messages as what.
  unsigned number(const char* what, unsigned lo, unsigned hi) {
    const std::string_view word = take((std::string(what) + " number").c_str());
    const auto v = decimal(word);
    if (!v) throw BadLine{std::string(what) + " " + quoted(word) + " is not a number"};
    if (*v < lo || *v > hi)
      throw BadLine{std::string(what) + " " + clip(word) + " is out of range (" + std::to_string(lo) +
                    " to " + std::to_string(hi) + ")"};
    return *v;
  }

  // A stored value given 1-based (1 to 32), or raw ("raw:0x40"), as what.
  std::uint16_t stored(const char* what) {
    const std::string_view word = take((std::string(what) + " value").c_str());
    if (word.substr(0, 4) == "raw:") return raw(what, word);
    const auto v = decimal(word);
    if (!v) throw BadLine{std::string(what) + " " + quoted(word) + " is neither a number nor raw:0x.."};
    if (*v < 1 || *v > 32)
      throw BadLine{std::string(what) + " " + clip(word) +
                    " is out of range (1 to 32; raw:0x.. gives a stored value)"};
    return static_cast<std::uint16_t>(*v - 1);
  }

  // A group slot: "-", a member 1 to 32, or raw.
  std::uint16_t slot(int k) {
    const std::string what = "slot " + std::to_string(k + 1) + ":";
    if (peek() == "-") {
      take("");
      return kEmptySlot;
    }
    return stored(what.c_str());
  }

  // The value of "bits" (a group control's or an answer switch's): hexadecimal, and only bits that the
  // kind ignores.
  std::uint16_t bits(Kind kind) {
    const std::string_view word = take("bits value");
    const auto v = hexadecimal(word);
    if (!v) throw BadLine{"bits " + quoted(word) + " is not a hexadecimal number 0x.."};
    const unsigned allowed = ignored_bits(kind) & kByteMax;
    if ((*v & ~allowed) != 0) {
      throw BadLine{"bits " + clip(word) + ": " + kind_phrase(kind) + " ignores only the bits " +
                    hex_text(static_cast<std::uint16_t>(allowed))};
    }
    return static_cast<std::uint16_t>(*v);
  }

 private:
  std::uint16_t raw(const char* what, std::string_view word) {
    const auto v = hexadecimal(word.substr(4));
    if (!v) throw BadLine{std::string(what) + " " + quoted(word) + ": raw: takes a hexadecimal number 0x.."};
    if (*v > kByteMax)
      throw BadLine{std::string(what) + " " + clip(word) + " is above 0xFF, the largest value of a map file"};
    return static_cast<std::uint16_t>(*v);
  }

  std::vector<std::string_view> words_;
  std::size_t next_ = 0;
};

// "panel P switch S KIND ...", after "panel".
void read_switch(Words& words, MapBuilder& builder, const std::string& where) {
  const int panel = static_cast<int>(words.number("panel", 1, 32)) - 1;
  words.expect("switch", "after the panel number");
  const int sw = static_cast<int>(words.number("switch", 1, 32)) - 1;
  const std::string_view kind_word = words.take("kind (plain, answer or group)");
  SwitchView view;
  if (!kind_named(kind_word, view.kind))
    throw BadLine{"the kind is plain, answer or group, not " + quoted(kind_word)};
  if (view.kind == Kind::Group) view.group = static_cast<int>(words.number("group", 1, 8)) - 1;
  // The switch's defaults for the fields left out.
  view.source = static_cast<std::uint16_t>(panel);
  view.destination = sw;
  bool have_source = false, have_destination = false, have_invert = false, have_bits = false;
  auto once = [](bool& seen, std::string_view field) {
    if (seen) throw BadLine{std::string(field) + " is given twice"};
    seen = true;
  };
  while (!words.done()) {
    const std::string_view field = words.take("");
    if (field == "source") {
      once(have_source, field);
      view.source = words.stored("source");
    } else if (field == "destination" && view.kind != Kind::Group) {
      once(have_destination, field);
      view.destination = static_cast<int>(words.number("destination", 1, 32)) - 1;
    } else if (field == "invert" && view.kind == Kind::Plain) {
      once(have_invert, field);
      view.invert = true;
    } else if (field == "bits" && view.kind != Kind::Plain) {
      once(have_bits, field);
      view.bits = words.bits(view.kind);
    } else {
      const char* fields = view.kind == Kind::Plain    ? "source, destination or invert"
                           : view.kind == Kind::Answer ? "source, destination or bits"
                                                       : "source or bits";
      throw BadLine{kind_phrase(view.kind) + " takes " + fields + ", not " + quoted(field)};
    }
  }
  const std::string refused = builder.set_switch(panel, sw, word_of(view), view.source, where);
  if (!refused.empty()) throw BadLine{refused};
}

// "group G slots ...", after "group".
void read_group(Words& words, MapBuilder& builder, const std::string& where) {
  const int g = static_cast<int>(words.number("group", 1, 8)) - 1;
  words.expect("slots", "after the group number");
  std::uint16_t slots[kSlots];
  for (auto& slot : slots) slot = kEmptySlot;
  for (int k = 0; !words.done(); ++k) {
    if (k == kSlots) throw BadLine{"a group has eight slots, and more are given"};
    slots[k] = words.slot(k);
  }
  const std::string refused = builder.set_group(g, slots, where);
  if (!refused.empty()) throw BadLine{refused};
}

}  // namespace

namespace {

// The marker that a merge conflict leaves on the line, if any: '<' (its start, "<<<<<<< ours"), '|'
// (the common ancestor's part), '=' (between the two sides) or '>' (its end): seven or more of the
// character at the start of the line, then the end of the line or a blank.
char conflict_marker(std::string_view line) {
  if (line.empty()) return 0;
  const char c = line[0];
  if (c != '<' && c != '|' && c != '=' && c != '>') return 0;
  std::size_t n = 0;
  while (n < line.size() && line[n] == c) ++n;
  if (n < 7) return 0;
  if (n == line.size() || line[n] == ' ' || line[n] == '\t') return c;
  return 0;
}

}  // namespace

ReadResult read_map_text(std::string_view text) {
  MapBuilder builder;
  ReadResult result{};
  int conflict = 0;  // the line where an open merge conflict starts, 0 when none is open
  lines::for_each_line(lines::without_byte_order_mark(text), [&](int number, std::string_view line) {
    // A merge conflict is one error at its first line; the lines of both sides are not read, since one
    // of them is to go.
    const char marker = conflict_marker(line);
    if (conflict != 0) {
      if (marker == '>') {
        result.errors.push_back({conflict, "a merge conflict is left in the text (lines " +
                                               std::to_string(conflict) + " to " + std::to_string(number) +
                                               "): keep one side and remove the markers"});
        conflict = 0;
      }
      return;
    }
    if (marker == '<') {
      conflict = number;
      return;
    }
    if (marker != 0) {
      result.errors.push_back({number, "a merge conflict is left in the text (a marker " +
                                           std::string(7, marker) + " without its start)"});
      return;
    }
    try {
      Words words(line);
      if (words.empty()) return;
      const std::string_view first = words.take("");
      const std::string where = "line " + std::to_string(number);
      if (first == "panel")
        read_switch(words, builder, where);
      else if (first == "group")
        read_group(words, builder, where);
      else
        throw BadLine{"a line starts with 'panel' or 'group', not " + quoted(first)};
    } catch (const BadLine& bad) {
      result.errors.push_back({number, bad.reason});
    }
  });
  if (conflict != 0) {
    result.errors.push_back({conflict, "a merge conflict is left in the text (from line " +
                                           std::to_string(conflict) + " on, without its end marker)"});
  }
  result.map = builder.map();
  return result;
}

ReadResult read_map_source(std::string_view text) {
  text = lines::without_byte_order_mark(text);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') return read_map_json(text);
  return read_map_text(text);
}

}  // namespace kd714::text
