// What every page of the reports shares: text made safe for HTML, and the date a page is made, shown
// in UTC and taken from SOURCE_DATE_EPOCH where it is set.
#pragma once

#include <ctime>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace kd714::report {

// Text for a page, which is declared UTF-8: the characters that mark-up gives a meaning escaped, and
// what HTML does not take as text (a byte that is not UTF-8, as a file name may hold; a control
// character, as a title may) shown as the replacement character U+FFFD.
std::string escape(std::string_view text);

// A number as the pages write it.
inline std::string num(long long n) { return std::to_string(n); }

// t in UTC in strftime's format; "?" for a time that has no date.
std::string date_text(std::time_t t, const char* format);

// t as a <time> element: "2023-11-14 22:13:20 UTC", with its ISO form as datetime.
std::string time_element(std::time_t t);

// The style that every report page starts with: its text, headings, navigation and the box of
// findings, A4 pages, and colours kept in print.
std::string base_style();

// When a page is made: SOURCE_DATE_EPOCH when it is set, so that the same input gives the same page
// again byte for byte, else now. A value that is not a plain count of seconds is told on err and refused
// rather than guessed at.
std::optional<std::time_t> page_time(std::ostream& err);

}  // namespace kd714::report
