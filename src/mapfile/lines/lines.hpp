// A text as its lines, as the readers of the text form, of names files and of merges take it: a UTF-8
// byte-order mark at its start (which some editors write) passed over, and each line without its LF
// and without a CR before it (a text saved with CR LF).
#pragma once

#include <cstddef>
#include <string_view>

namespace kd714::lines {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

inline std::string_view without_byte_order_mark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// Calls each(number, line) for every line of text, numbered from 1; a last line without its LF counts.
template <class Each>
void for_each_line(std::string_view text, Each&& each) {
  int number = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    each(++number, line);
  }
}

}  // namespace kd714::lines
