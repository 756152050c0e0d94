/*
 * Reads a switch map into what the report shows: who talks to and hears whom, counts by kind, and
 * the groups with their controls. describe_word sorts a switch word into a kind, and the pictures,
 * the summary and group_controls build on it; group_members cleans a group's slots for the others.
 * Nothing is kept between calls.
 */
#include "mapfile/report/model.hpp"

#include <algorithm>

#include "mapfile/text/entry.hpp"

namespace kd714::report {

SwitchWord describe_word(std::uint16_t word) {
  // Only the word matters here, so 0 stands in for the second argument.
  const text::SwitchView view = text::view_switch(word, 0);
  switch (view.kind) {
    case text::Kind::Group:
      return {Kind::GroupControl, 0, view.group};
    case text::Kind::Answer:
      return {Kind::Answer, view.destination, 0};
    case text::Kind::Plain:
      break;
  }
  return {view.invert ? Kind::Inverted : Kind::Plain, view.destination, 0};
}

std::string kind_mark(Kind kind) {
  switch (kind) {
    case Kind::Inverted:
      return "I";
    case Kind::Answer:
      return "A";
    default:
      return "";
  }
}

// Slots that hold no switch number are skipped and repeats keep their first place: 5, 5, 40, 2
// gives 5, 2.
std::vector<int> group_members(const SwitchMap& map, int g) {
  std::vector<int> members;
  for (const std::uint16_t slot : map.groups[g]) {
    if (slot >= kSwitches) continue;
    if (std::find(members.begin(), members.end(), slot) == members.end()) members.push_back(slot);
  }
  return members;
}

Picture talk_picture(const SwitchMap& map) {
  Picture talk;
  std::vector<int> members[kGroups];
  for (int g = 0; g < kGroups; ++g) members[g] = group_members(map, g);
  for (int p = 0; p < kPanels; ++p) {
    for (int s = 0; s < kSwitches; ++s) {
      const SwitchWord w = describe_word(map.card[switch_address(s, p)]);
      if (w.kind != Kind::GroupControl) {
        // Rows are the talking panel and columns the destination: panel 2 to destination 5 is cell
        // 2 * 32 + 5 = 69. The -1 means that no group member is involved.
        talk.cells[p * kPanels + w.destination].push_back({p, s, w.kind, 0, -1});
        continue;
      }
      for (const int m : members[w.group]) {
        // A group's members are switch numbers, looked up on the panel of the control itself, so
        // one group can reach different destinations from each panel.
        const SwitchWord target = describe_word(map.card[switch_address(m, p)]);
        // A member that is itself a group control adds nothing; groups are not followed into
        // groups.
        if (target.kind == Kind::GroupControl) continue;
        talk.cells[p * kPanels + target.destination].push_back({p, s, Kind::GroupControl, w.group, m});
      }
    }
  }
  return talk;
}

ListenPicture listen_picture(const SwitchMap& map) {
  ListenPicture listen;
  for (int p = 0; p < kPanels; ++p) {
    for (int s = 0; s < kSwitches; ++s) {
      const int a = switch_address(s, p);
      const SwitchWord w = describe_word(map.card[a]);
      if (w.kind != Kind::Plain && w.kind != Kind::Inverted) continue;
      const Crosspoint point{p, s, w.kind, 0, -1};
      // Such a source has no column in the grid and would index into another row or past the end,
      // so the point is listed apart.
      if (map.slot[a] >= kPanels) {
        listen.off_picture.push_back(point);
      } else {
        listen.picture.cells[p * kPanels + map.slot[a]].push_back(point);
      }
    }
  }
  return listen;
}

Summary summarise(const SwitchMap& map) {
  Summary summary;
  for (const std::uint16_t word : map.card) {
    switch (describe_word(word).kind) {
      case Kind::Plain:
        ++summary.plain;
        break;
      case Kind::Inverted:
        ++summary.inverted;
        break;
      case Kind::Answer:
        ++summary.answer;
        break;
      case Kind::GroupControl:
        ++summary.group_controls;
        break;
    }
  }
  // Counts groups by their members alone, whether or not a switch controls them.
  for (int g = 0; g < kGroups; ++g)
    if (!group_members(map, g).empty()) ++summary.groups_with_members;
  return summary;
}

std::vector<SwitchPlace> group_controls(const SwitchMap& map, int g) {
  std::vector<SwitchPlace> places;
  for (int p = 0; p < kPanels; ++p) {
    for (int s = 0; s < kSwitches; ++s) {
      const SwitchWord w = describe_word(map.card[switch_address(s, p)]);
      if (w.kind == Kind::GroupControl && w.group == g) places.push_back({p, s});
    }
  }
  return places;
}

}  // namespace kd714::report
