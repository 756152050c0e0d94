/*
 * Turns the text of a names file into one name per panel, and a panel into the label shown for it.
 * read_names walks the lines in order and hands each that is neither blank nor a comment to
 * read_line, which returns a panel and name or throws a Bad. The throw is caught for that line
 * alone, so a bad line becomes an error and reading goes on.
 */
#include "mapfile/names/names.hpp"

#include <cstdio>
#include <optional>

#include "mapfile/lines/lines.hpp"
#include "mapfile/lines/utf8.hpp"

namespace kd714::names {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The code points of a line of UTF-8, or nothing when it holds a byte sequence that is not UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t length = lines::utf8_sequence(text, c);
    if (length == 0) return std::nullopt;
    out.push_back(c);
    text.remove_prefix(length);
  }
  return out;
}

// The control characters of C0 and C1 and DEL.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string code_text(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, c > 0xFF ? "U+%04X" : "0x%02X", static_cast<unsigned>(c));
  return buf;
}

// A word of a bad line as a message shows it: at most 24 characters, anything unprintable as "?".
std::string shown(std::string_view word) {
  std::string out = "'";
  const std::size_t n = word.size() > 24 ? 24 : word.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (n < word.size()) out += "...";
  return out + "'";
}

struct Bad {
  std::string reason;
};

// One line that is neither blank nor a comment: the panel (0..31) and its name.
std::pair<int, std::string> read_line(std::string_view line) {
  // Checking the whole line first lets the name be decoded below without a test: it is cut out at
  // blanks, which are single bytes, so no sequence is split.
  if (!decode_utf8(line)) throw Bad{"bytes that are not UTF-8"};
  std::size_t i = 0;
  while (i < line.size() && blank(line[i])) ++i;
  std::size_t end = i;
  while (end < line.size() && !blank(line[end])) ++end;
  const std::string_view number = line.substr(i, end - i);
  unsigned value = 0;
  for (const char c : number) {
    if (c < '0' || c > '9')
      throw Bad{"a line gives a panel number 1 to 32 and then its name, not " + shown(number)};
    // Stops growing at four digits so that a long number cannot overflow: "99999" ends as 9999,
    // still out of range, while leading zeros are harmless and "007" gives 7.
    if (value < 1000) value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > kPanels) throw Bad{"panel " + shown(number) + " is out of range (1 to 32)"};
  const int panel = static_cast<int>(value) - 1;
  std::string_view name = line.substr(end);
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  if (name.empty()) throw Bad{"panel " + std::to_string(panel + 1) + " has no name"};
  const std::vector<char32_t> characters = *decode_utf8(name);
  for (const char32_t c : characters) {
    // A tab inside the name is refused here as 0x09; only tabs around the name were trimmed.
    if (control(c))
      throw Bad{"the name of panel " + std::to_string(panel + 1) + " holds a control character (" +
                code_text(c) + ")"};
  }
  // Counts code points, so 32 two-byte letters fit although they take 64 bytes.
  if (characters.size() > static_cast<std::size_t>(kMaxNameLength))
    throw Bad{"the name of panel " + std::to_string(panel + 1) + " has " + std::to_string(characters.size()) +
              " characters; a name has at most " + std::to_string(kMaxNameLength)};
  return {panel, std::string(name)};
}

}  // namespace

NamesResult read_names(std::string_view text) {
  NamesResult result;
  result.names.given = true;
  std::array<int, kPanels> named_on{};  // the line that named each panel, 0: none yet
  lines::for_each_line(lines::without_byte_order_mark(text), [&](int number, std::string_view line) {
    std::size_t first = 0;
    while (first < line.size() && blank(line[first])) ++first;
    if (first == line.size() || line[first] == '#') return;
    try {
      auto [panel, name] = read_line(line);
      // Tested only once the line has read well, so a bad line does not claim its panel and a
      // later good one can still name it.
      if (named_on[panel] != 0)
        throw Bad{"panel " + std::to_string(panel + 1) + " is named on line " +
                  std::to_string(named_on[panel]) + " already"};
      named_on[panel] = number;
      result.names.of[panel] = std::move(name);
    } catch (const Bad& bad) {
      result.errors.push_back({number, bad.reason});
    }
  });
  return result;
}

// A panel outside 0..31 gets its number alone, since named() checks the range before the array is
// read.
std::string labelled(const Names& names, int panel) {
  std::string out = std::to_string(panel + 1);
  if (names.named(panel)) out += " " + names.of[panel];
  return out;
}

}  // namespace kd714::names
