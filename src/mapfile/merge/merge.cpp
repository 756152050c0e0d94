#include "mapfile/merge/merge.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>

#include "mapfile/lines/lines.hpp"

namespace kd714::merge {

namespace {

bool same_entry(const SwitchMap& a, const SwitchMap& b, int address) {
  return a.card[address] == b.card[address] && a.slot[address] == b.slot[address];
}

bool same_group(const SwitchMap& a, const SwitchMap& b, int g) {
  return std::equal(std::begin(a.groups[g]), std::end(a.groups[g]), std::begin(b.groups[g]));
}

// What the merge does with one switch or group.
enum class Take { kOurs, kTheirs, kConflict };

Take decide(bool ours_changed, bool theirs_changed, bool sides_alike) {
  if (!theirs_changed || sides_alike) return Take::kOurs;
  if (!ours_changed) return Take::kTheirs;
  return Take::kConflict;
}

// The words of a line before its comment, at most the first four.
std::vector<std::string_view> first_words(std::string_view line) {
  line = lines::without_byte_order_mark(line);  // the byte-order mark of a first line
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size() && words.size() < 4) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A number lo..hi written in decimal, or -1.
int number(std::string_view word, int lo, int hi) {
  if (word.empty() || word.size() > 3) return -1;
  int v = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v >= lo && v <= hi ? v : -1;
}

// An index over the switches and then the groups.
int index_of(const Subject& s) { return s.is_group() ? kAddresses + s.group : switch_address(s.sw, s.panel); }

}  // namespace

MergeResult merge_maps(const SwitchMap& base, const SwitchMap& ours, const SwitchMap& theirs) {
  MergeResult result{ours, {}, {}};
  for (int p = 0; p < kPanels; ++p) {
    for (int s = 0; s < kSwitches; ++s) {
      const int a = switch_address(s, p);
      const Take take =
          decide(!same_entry(base, ours, a), !same_entry(base, theirs, a), same_entry(ours, theirs, a));
      if (take == Take::kTheirs) {
        result.map.card[a] = theirs.card[a];
        result.map.slot[a] = theirs.slot[a];
        result.theirs.push_back({p, s, -1});
      } else if (take == Take::kConflict) {
        result.conflicts.push_back({p, s, -1});
      }
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    const Take take =
        decide(!same_group(base, ours, g), !same_group(base, theirs, g), same_group(ours, theirs, g));
    if (take == Take::kTheirs) {
      std::copy(std::begin(theirs.groups[g]), std::end(theirs.groups[g]), std::begin(result.map.groups[g]));
      result.theirs.push_back({-1, -1, g});
    } else if (take == Take::kConflict) {
      result.conflicts.push_back({-1, -1, g});
    }
  }
  return result;
}

std::optional<Subject> line_subject(std::string_view line) {
  const std::vector<std::string_view> words = first_words(line);
  if (words.size() >= 4 && words[0] == "panel" && words[2] == "switch") {
    const int panel = number(words[1], 1, kPanels);
    const int sw = number(words[3], 1, kSwitches);
    if (panel > 0 && sw > 0) return Subject{panel - 1, sw - 1, -1};
  }
  if (words.size() >= 2 && words[0] == "group") {
    const int g = number(words[1], 1, kGroups);
    if (g > 0) return Subject{-1, -1, g - 1};
  }
  return std::nullopt;
}

std::string merge_text(std::string_view ours_text, const SwitchMap& theirs, const MergeResult& result,
                       const LineWriter& line, const TextLabels& labels) {
  constexpr int kSubjects = kAddresses + kGroups;
  std::array<Take, kSubjects> take{};
  take.fill(Take::kOurs);
  for (const Subject& s : result.theirs) take[static_cast<std::size_t>(index_of(s))] = Take::kTheirs;
  for (const Subject& s : result.conflicts) take[static_cast<std::size_t>(index_of(s))] = Take::kConflict;

  // Our lines, each with its line end.
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < ours_text.size();) {
    std::size_t end = ours_text.find('\n', pos);
    end = end == std::string_view::npos ? ours_text.size() : end + 1;
    lines.push_back(ours_text.substr(pos, end - pos));
    pos = end;
  }
  const std::string eol = ours_text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

  // Where each switch and group first stands, and the last line of each panel and of the groups.
  std::array<int, kSubjects> first_line{};
  first_line.fill(-1);
  std::array<int, kPanels + 1> last_line{};  // the groups' last line at kPanels
  last_line.fill(-1);
  std::vector<std::optional<Subject>> subjects(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    subjects[i] = line_subject(lines[i]);
    if (!subjects[i]) continue;
    const auto k = static_cast<std::size_t>(index_of(*subjects[i]));
    if (first_line[k] < 0) first_line[k] = static_cast<int>(i);
    last_line[static_cast<std::size_t>(subjects[i]->is_group() ? kPanels : subjects[i]->panel)] =
        static_cast<int>(i);
  }

  // Our own line of a switch or group as our text has it, without its line end; else the writer's.
  auto our_line = [&](const Subject& s) {
    const int at = first_line[static_cast<std::size_t>(index_of(s))];
    if (at < 0) return line(result.map, s);
    std::string_view own = lines[static_cast<std::size_t>(at)];
    while (!own.empty() && (own.back() == '\n' || own.back() == '\r')) own.remove_suffix(1);
    return std::string(own);
  };
  auto block = [&](const Subject& s) {
    const Take t = take[static_cast<std::size_t>(index_of(s))];
    if (t == Take::kTheirs) return line(theirs, s) + eol;
    return "<<<<<<< " + labels.ours + eol + our_line(s) + eol + "=======" + eol + line(theirs, s) + eol +
           ">>>>>>> " + labels.theirs + eol;
  };

  // The switches and groups that our text leaves at their defaults but the merge changes, by the line
  // they follow (-1: the end).
  std::multimap<int, Subject> inserted;
  for (int k = 0; k < kSubjects; ++k) {
    if (take[static_cast<std::size_t>(k)] == Take::kOurs || first_line[static_cast<std::size_t>(k)] >= 0)
      continue;
    const Subject s = k < kAddresses ? Subject{k & 31, k >> 5, -1} : Subject{-1, -1, k - kAddresses};
    inserted.emplace(last_line[static_cast<std::size_t>(s.is_group() ? kPanels : s.panel)], s);
  }
  // Sorted by panel and switch within one anchor, as the writer orders them.
  auto inserts_after = [&](int anchor) {
    std::vector<Subject> list;
    const auto [from, to] = inserted.equal_range(anchor);
    for (auto it = from; it != to; ++it) list.push_back(it->second);
    std::sort(list.begin(), list.end(), [](const Subject& x, const Subject& y) {
      if (x.is_group() != y.is_group()) return !x.is_group();
      if (x.is_group()) return x.group < y.group;
      return x.panel != y.panel ? x.panel < y.panel : x.sw < y.sw;
    });
    std::string out;
    for (const Subject& s : list) out += block(s);
    return out;
  };

  std::string out;
  out.reserve(ours_text.size() + 256);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<Subject>& s = subjects[i];
    const auto k = s ? static_cast<std::size_t>(index_of(*s)) : 0;
    if (!s || take[k] == Take::kOurs) {
      out += lines[i];
    } else if (first_line[k] == static_cast<int>(i)) {
      out += block(*s);
    }  // else a later line of a switch or group that is written again: left out
    if (inserted.contains(static_cast<int>(i))) {
      if (!out.empty() && out.back() != '\n') out += eol;
      out += inserts_after(static_cast<int>(i));
    }
  }
  if (inserted.contains(-1)) {
    if (!out.empty() && out.back() != '\n') out += eol;
    out += inserts_after(-1);
  }
  return out;
}

}  // namespace kd714::merge
