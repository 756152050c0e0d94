#include "mapfile/tools/analysis.hpp"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "mapfile/text/entry.hpp"
#include "mapfile/text/maptext.hpp"

namespace kd714::tools {

namespace {

using text::SwitchView;

Finding at_switch(int panel, int sw, std::string code, std::string what, bool note = false) {
  return Finding{panel + 1, sw + 1, 0, note, std::move(what), std::move(code)};
}

Finding at_group(int g, std::string code, std::string what) {
  return Finding{0, 0, g + 1, false, std::move(what), std::move(code)};
}

bool holds(const std::uint16_t (&slots)[kSlots], int value) {
  return std::find(std::begin(slots), std::end(slots), value) != std::end(slots);
}

void check_switch(const SwitchMap& map, int p, int s, std::vector<Finding>& out) {
  const int a = switch_address(s, p);
  const SwitchView view = text::view_switch(map.card[a], map.slot[a]);
  if (view.source > 31)
    out.push_back(
        at_switch(p, s, "source-range", "source " + text::number_text(view.source) + " is outside 1 to 32"));
  if (view.kind == text::Kind::Group && holds(map.groups[view.group], s))
    out.push_back(at_switch(p, s, "member-control",
                            "the control of group " + std::to_string(view.group + 1) + ", which has switch " +
                                std::to_string(s + 1) + " as a member"));
  const SwitchView after = text::drawn(view, p);
  if (!(after == view))
    out.push_back(at_switch(
        p, s, "not-normalised",
        text::describe(view, p) + " becomes " + text::describe(after, p) + " when its panel is drawn", true));
}

void check_group(const SwitchMap& map, int g, std::vector<Finding>& out) {
  const auto& slots = map.groups[g];
  for (int k = 0; k < kSlots; ++k) {
    if (slots[k] != kEmptySlot && slots[k] > 31)
      out.push_back(at_group(g, "slot-value",
                             "slot " + std::to_string(k + 1) + " holds " + text::slot_text(slots[k]) +
                                 ", neither a member 1 to 32 nor empty"));
  }
  if (!std::is_sorted(std::begin(slots), std::end(slots)))
    out.push_back(at_group(
        g, "slot-order", "slots " + text::slots_text(slots) + " are not ascending with the empty ones last"));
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
    if (slots[k] == kEmptySlot) {
      for (int rest = k + 1; rest < kSlots; ++rest)
        if (slots[rest] != kEmptySlot) return false;
      return true;
    }
    if (slots[k] > 31 || (k > 0 && slots[k] <= slots[k - 1])) return false;
  }
  return true;
}

// The members of a group in order, "6 7 8", or "none".
std::string members_text(const std::uint16_t (&slots)[kSlots]) {
  std::string out;
  for (const std::uint16_t slot : slots)
    if (slot != kEmptySlot) out += (out.empty() ? "" : " ") + text::slot_text(slot);
  return out.empty() ? "none" : out;
}

}  // namespace

std::vector<Finding> check_map(const SwitchMap& map) {
  std::vector<Finding> out;
  for (int p = 0; p < kPanels; ++p)
    for (int s = 0; s < kSwitches; ++s) check_switch(map, p, s, out);
  for (int g = 0; g < kGroups; ++g) check_group(map, g, out);
  return out;
}

std::vector<Finding> diff_maps(const SwitchMap& a, const SwitchMap& b) {
  std::vector<Finding> out;
  for (int p = 0; p < kPanels; ++p) {
    for (int s = 0; s < kSwitches; ++s) {
      const int i = switch_address(s, p);
      if (a.card[i] == b.card[i] && a.slot[i] == b.slot[i]) continue;
      out.push_back(at_switch(p, s, "switch",
                              text::describe(text::view_switch(a.card[i], a.slot[i]), p) + " -> " +
                                  text::describe(text::view_switch(b.card[i], b.slot[i]), p)));
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    if (std::equal(std::begin(a.groups[g]), std::end(a.groups[g]), std::begin(b.groups[g]))) continue;
    // The members when both sides are as the group editor leaves a group; the slots where the order or
    // a raw value is part of the difference.
    const std::string what =
        in_order(a.groups[g]) && in_order(b.groups[g])
            ? "members " + members_text(a.groups[g]) + " -> " + members_text(b.groups[g])
            : "slots " + text::slots_text(a.groups[g]) + " -> " + text::slots_text(b.groups[g]);
    out.push_back(at_group(g, "group", what));
  }
  return out;
}

std::string format_finding(const Finding& finding) {
  std::string line = finding.group
                         ? "group " + std::to_string(finding.group)
                         : "panel " + std::to_string(finding.panel) + " switch " + std::to_string(finding.sw);
  line += ": ";
  if (finding.note) line += "note: ";
  line += finding.what;
  return line;
}

nlohmann::ordered_json finding_json(const Finding& finding) {
  nlohmann::ordered_json j;
  if (finding.group) {
    j["group"] = finding.group;
  } else {
    j["panel"] = finding.panel;
    j["switch"] = finding.sw;
  }
  j["note"] = finding.note;
  j["code"] = finding.code;
  j["what"] = finding.what;
  return j;
}

}  // namespace kd714::tools
