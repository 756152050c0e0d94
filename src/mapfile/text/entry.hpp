// One switch's entry (its word and its source) as the panel editor shows it once the panel is drawn:
// a kind, the fields that kind shows, and the bits of the word that the kind ignores, kept so that
// the entry can be rebuilt exactly.
//
// The word is read with bit 7 first: a group control (group index in bits 0-2) whatever else is set;
// otherwise bit 6 makes an answer switch (bits 0-4 still hold a destination the screen hides);
// otherwise a plain switch with its destination in bits 0-4 and invert in bit 5.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/map/switchmap.hpp"

namespace kd714::text {

enum class Kind { Plain, Answer, Group };

struct SwitchView {
  Kind kind = Kind::Plain;
  int destination = 0;       // 0..31, plain and answer switches
  bool invert = false;       // plain switches only
  int group = 0;             // 0..7, group controls only
  std::uint16_t bits = 0;    // bits of the word that the kind ignores: 0x20 for an answer switch,
                             // 0x78 for a group control, and bits 8-15 for any kind
  std::uint16_t source = 0;  // the stored source, 0..31, or any value a file or the unit delivered

  bool operator==(const SwitchView&) const = default;
};

// The bits of the word that a kind ignores.
std::uint16_t ignored_bits(Kind kind);

SwitchView view_switch(std::uint16_t word, std::uint16_t source);
std::uint16_t word_of(const SwitchView& view);

// The entry that drawing its panel (panel 0..31) leaves: normalised_entry() of the view's entry.
SwitchView drawn(const SwitchView& view, int panel);

// "plain", "answer", "group".
const char* kind_name(Kind kind);
// The kind that kind_name() gives that name; false for any other word.
bool kind_named(std::string_view name, Kind& kind);

}  // namespace kd714::text
