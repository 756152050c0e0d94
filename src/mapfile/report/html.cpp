/*
 * Supplies the pieces that report pages are built from: escaped text, dates in UTC, the shared
 * style sheet and the time a page is made. escape takes its input one UTF-8 sequence at a time and
 * drops nothing silently, and time_element builds both of its forms through date_text. page_time
 * alone reads the environment.
 */
#include "mapfile/report/html.hpp"

#include <charconv>
#include <cstdlib>
#include <ostream>

#include "mapfile/lines/utf8.hpp"

namespace kd714::report {

namespace {

// Whether HTML takes the code point as text: not a control character other than tab, line feed and
// carriage return, and not a noncharacter.
bool html_text_char(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  if (cp >= 0x7F && cp <= 0x9F) return false;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
  // Catches the last two code points of every plane: 0x1FFFE and 0x1FFFF both mask to 0xFFFE.
  return (cp & 0xFFFE) != 0xFFFE;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t length = lines::utf8_sequence(text, cp);
    if (length == 0 || !html_text_char(cp)) {
      out += "\xEF\xBF\xBD";
      // A malformed sequence gives up one byte at a time, so the text must shrink on each pass and
      // a good character after a stray byte is still found; a well-formed but refused character
      // goes whole, as one mark.
      text.remove_prefix(length == 0 ? 1 : length);
      continue;
    }
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string date_text(std::time_t t, const char* format) {
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "?";
  char buffer[64];
  // strftime returns 0 when the result does not fit the buffer, which makes the text empty.
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

std::string time_element(std::time_t t) {
  return "<time datetime=\"" + date_text(t, "%Y-%m-%dT%H:%M:%SZ") + "\">" +
         date_text(t, "%Y-%m-%d %H:%M:%S UTC") + "</time>";
}

std::string base_style() {
  return R"(:root { color-scheme: light; }
body { font-family: sans-serif; color: #111; background: #fff; margin: 1.5em; line-height: 1.35; }
h1 { font-size: 1.6em; margin: 0 0 .2em; }
h2 { font-size: 1.25em; margin: 1.2em 0 .4em; }
.made { color: #444; margin: 0 0 .8em; }
nav ul { list-style: none; padding: 0; display: flex; gap: 1.2em; flex-wrap: wrap; }
.findings { border: 3px solid #b00020; padding: .2em 1em; margin: 1em 0; max-width: 60em; }
.findings h2 { color: #b00020; margin-top: .4em; }
.findings.clean { border-color: #2e7d32; }
.findings.clean h2 { color: #2e7d32; }
.findings .note { color: #444; }
@page { size: A4; margin: 12mm; }
@media print {
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  body { margin: 0; font-size: 10pt; }
  nav { display: none; }
}
)";
}

std::optional<std::time_t> page_time(std::ostream& err) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  // An empty variable counts as unset.
  if (epoch == nullptr || *epoch == '\0') return std::time(nullptr);
  const std::string_view text(epoch);
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  std::tm tm{};
  const auto t = static_cast<std::time_t>(seconds);
  // The number must use up the whole text, so "12x" is refused, as is a negative count. The year
  // is read only after gmtime_r has succeeded; tm_year counts from 1900, so 8099 is the last one
  // taken, which keeps years to four digits.
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 0 || gmtime_r(&t, &tm) == nullptr ||
      tm.tm_year > 9999 - 1900) {
    err << "SOURCE_DATE_EPOCH: not a count of seconds since 1970: '" << text << "'\n";
    return std::nullopt;
  }
  return t;
}

}  // namespace kd714::report
