/*
 * Checks one switch map for irregular entries, or compares two, and gives either result as one
 * list of findings that can be counted or put into a text line or JSON. Both walks visit the
 * switches panel by panel and then the groups, so findings come in that order. Indexes are 0-based
 * until at_switch and at_group turn them into the 1-based numbers of a finding. Nothing is kept
 * between calls: the helpers append to a vector that the caller owns.
 */
#include "mapfile/tools/analysis.hpp"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "mapfile/text/entry.hpp"
#include "mapfile/text/maptext.hpp"
#include "mapfile/text/named.hpp"

namespace kd714::tools {

namespace {

using text::SwitchView;

// Leaves group at 0, which the counting and formatting below take as the sign of a switch finding.
Finding at_switch(int panel, int sw, std::string code, std::string what, bool note = false) {
  return Finding{panel + 1, sw + 1, 0, note, std::move(what), std::move(code)};
}

// Leaves panel and switch at 0, so panel - 1 is no valid index for a group finding; test group
// before using it.
Finding at_group(int g, std::string code, std::string what) {
  return Finding{0, 0, g + 1, false, std::move(what), std::move(code)};
}

bool holds(const std::uint16_t (&slots)[kSlots], int value) {
  return std::find(std::begin(slots), std::end(slots), value) != std::end(slots);
}

// The tests are independent, so one switch can give several findings.
void check_switch(const SwitchMap& map, int p, int s, const names::Names& names, std::vector<Finding>& out) {
  const int a = switch_address(s, p);
  const SwitchView view = text::view_switch(map.card[a], map.slot[a]);
  if (view.source > 31)
    out.push_back(
        at_switch(p, s, "source-range", "source " + text::number_text(view.source) + " is outside 1 to 32"));
  // Slots store members 0-based, so s compares directly: the third switch of a panel (s = 2)
  // controlling a group that holds a stored 2 is reported as switch 3.
  if (view.kind == text::Kind::Group && holds(map.groups[view.group], s))
    out.push_back(at_switch(p, s, "member-control",
                            "the control of group " + std::to_string(view.group + 1) + ", which has switch " +
                                std::to_string(s + 1) + " as a member"));
  // Compares the entry with what drawing its panel would make of it; a difference is only a note,
  // unlike the findings above.
  const SwitchView after = text::drawn(view, p);
  if (!(after == view))
    out.push_back(at_switch(p, s, "not-normalised",
                            text::describe_named(view, p, names) + " becomes " +
                                text::describe_named(after, p, names) + " when its panel is drawn",
                            true));
}

void check_group(const SwitchMap& map, int g, std::vector<Finding>& out) {
  const auto& slots = map.groups[g];
  for (int k = 0; k < kSlots; ++k) {
    if (slots[k] != kEmptySlot && slots[k] > 31)
      out.push_back(at_group(g, "slot-value",
                             "slot " + std::to_string(k + 1) + " holds " + text::slot_text(slots[k]) +
                                 ", neither a member 1 to 32 nor empty"));
  }
  // Equal neighbours pass as sorted, so 3 3 5 followed by empty slots gives no slot-order finding,
  // only the slot-repeat one below.
  if (!std::is_sorted(std::begin(slots), std::end(slots)))
    out.push_back(at_group(
        g, "slot-order", "slots " + text::slots_text(slots) + " are not ascending with the empty ones last"));
  // Only member values are counted, so several empty slots, or a raw value stored twice, are no
  // repeat.
  for (int member = 0; member < 32; ++member) {
    if (std::count(std::begin(slots), std::end(slots), member) > 1)
      out.push_back(at_group(g, "slot-repeat",
                             "member " + std::to_string(member + 1) + " stands in it more than once"));
  }
}

// Whether the slots are as the group editor leaves them: members 0..31 ascending, each once, then the
// empty ones.
bool in_order(const std::uint16_t (&slots)[kSlots]) {
  for (int k = 0; k < kSlots; ++k) {
    // After the first empty slot nothing else may follow: 3 - 5 fails here.
    if (slots[k] == kEmptySlot) {
      for (int rest = k + 1; rest < kSlots; ++rest)
        if (slots[rest] != kEmptySlot) return false;
      return true;
    }
    // The <= also refuses a repeated member, which makes this stricter than the sort test in
    // check_group.
    if (slots[k] > 31 || (k > 0 && slots[k] <= slots[k - 1])) return false;
  }
  return true;
}

// The members of a group in order, "6 7 8", or "none"; with names each member with its panel's name,
// "6 Studio A, 7, 8".
std::string members_text(const std::uint16_t (&slots)[kSlots], const names::Names& names) {
  std::string out;
  // Names can contain blanks, so a comma has to separate the members once names are given.
  const char* between = names.given ? ", " : " ";
  for (const std::uint16_t slot : slots)
    if (slot != kEmptySlot) out += (out.empty() ? "" : between) + text::number_named(slot, names);
  return out.empty() ? "none" : out;
}

// The change of one switch: the fields that changed when it keeps its kind and its ignored bits, else
// both entries; with names each number with its panel's name.
std::string changes(const SwitchView& a, const SwitchView& b, int p, const names::Names& names) {
  // Once the kind or the ignored bits differ, a list of fields would not tell the whole change.
  if (a.kind != b.kind || a.bits != b.bits)
    return text::describe_named(a, p, names) + " -> " + text::describe_named(b, p, names);
  std::vector<std::string> parts;
  if (a.kind == text::Kind::Group && a.group != b.group)
    parts.push_back("group " + std::to_string(a.group + 1) + " -> " + std::to_string(b.group + 1));
  // A group control has no destination of its own in the text form, so a difference there is left
  // out.
  if (a.kind != text::Kind::Group && a.destination != b.destination)
    parts.push_back("destination " + text::number_named(static_cast<std::uint16_t>(a.destination), names) +
                    " -> " + text::number_named(static_cast<std::uint16_t>(b.destination), names));
  if (a.source != b.source)
    parts.push_back("source " + text::number_named(a.source, names) + " -> " +
                    text::number_named(b.source, names));
  if (a.invert != b.invert)
    parts.emplace_back(a.invert ? "invert -> not inverted" : "not inverted -> invert");
  // A plain switch moved from destination 4 to 7 and inverted reads "destination 4 -> 7, not
  // inverted -> invert" without names.
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

}  // namespace

std::vector<Finding> check_map(const SwitchMap& map, const names::Names& names) {
  std::vector<Finding> out;
  for (int p = 0; p < kPanels; ++p)
    for (int s = 0; s < kSwitches; ++s) check_switch(map, p, s, names, out);
  for (int g = 0; g < kGroups; ++g) check_group(map, g, out);
  return out;
}

std::vector<Finding> diff_maps(const SwitchMap& a, const SwitchMap& b, const names::Names& names,
                               DiffWords words) {
  std::vector<Finding> out;
  for (int p = 0; p < kPanels; ++p) {
    for (int s = 0; s < kSwitches; ++s) {
      const int i = switch_address(s, p);
      // Stored values are compared, not views, so a difference only in bits that the kind ignores
      // is still listed.
      if (a.card[i] == b.card[i] && a.slot[i] == b.slot[i]) continue;
      const SwitchView before = text::view_switch(a.card[i], a.slot[i]);
      const SwitchView after = text::view_switch(b.card[i], b.slot[i]);
      out.push_back(at_switch(p, s, "switch",
                              words == DiffWords::kChanges ? changes(before, after, p, names)
                                                           : text::describe_named(before, p, names) + " -> " +
                                                                 text::describe_named(after, p, names)));
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    if (std::equal(std::begin(a.groups[g]), std::end(a.groups[g]), std::begin(b.groups[g]))) continue;
    // The members when both sides are as the group editor leaves a group; the slots where the order or
    // a raw value is part of the difference.
    const std::string what =
        in_order(a.groups[g]) && in_order(b.groups[g])
            ? "members " + members_text(a.groups[g], names) + " -> " + members_text(b.groups[g], names)
            : "slots " + text::slots_text(a.groups[g]) + " -> " + text::slots_text(b.groups[g]);
    out.push_back(at_group(g, "group", what));
  }
  return out;
}

// Expects the result of diff_maps, which has at most one finding per switch or group. With
// check_map the totals would count findings, since one entry can have several.
DiffCount count_differences(const std::vector<Finding>& differences) {
  DiffCount count;
  for (const Finding& f : differences) (f.group != 0 ? count.groups : count.switches) += 1;
  return count;
}

std::string count_words(const DiffCount& count) {
  const auto of = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string out;
  if (count.switches > 0) out = of(count.switches, "switch", "switches");
  if (count.groups > 0) out += (out.empty() ? "" : " and ") + of(count.groups, "group", "groups");
  return out.empty() ? "nothing" : out;
}

// Zero takes the singular as well, giving "nothing differs"; 2 switches and 1 group give "2
// switches and 1 group differ".
std::string differ_words(const DiffCount& count) {
  return count_words(count) + (count.total() <= 1 ? " differs" : " differ");
}

// A finding's panel is 1-based while names are looked up 0-based, hence the - 1.
std::string format_finding(const Finding& finding, const names::Names& names) {
  std::string line;
  if (finding.group)
    line = "group " + std::to_string(finding.group);
  else if (names.named(finding.panel - 1))
    line = "panel " + names::labelled(names, finding.panel - 1) + ", switch " + std::to_string(finding.sw);
  else
    line = "panel " + std::to_string(finding.panel) + " switch " + std::to_string(finding.sw);
  line += ": ";
  if (finding.note) line += "note: ";
  line += finding.what;
  return line;
}

nlohmann::ordered_json finding_json(const Finding& finding, const names::Names& names) {
  nlohmann::ordered_json j;
  if (finding.group) {
    j["group"] = finding.group;
  } else {
    j["panel"] = finding.panel;
    // Without names the key is absent; with names given, a panel that has none gets null, so a
    // consumer can tell the two apart.
    if (names.given) {
      if (names.named(finding.panel - 1))
        j["name"] = names.of[static_cast<std::size_t>(finding.panel - 1)];
      else
        j["name"] = nullptr;
    }
    j["switch"] = finding.sw;
  }
  j["note"] = finding.note;
  j["code"] = finding.code;
  j["what"] = finding.what;
  return j;
}

}  // namespace kd714::tools
