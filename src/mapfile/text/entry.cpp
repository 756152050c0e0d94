/*
 * Splits a switch's word into fields and rebuilds it without loss: view_switch() and word_of()
 * share the masks of ignored_bits(), so what one sets aside the other puts back.
 */
#include "mapfile/text/entry.hpp"

namespace kd714::text {

std::uint16_t ignored_bits(Kind kind) {
  switch (kind) {
    case Kind::Group:
      return 0xFF78;
    case Kind::Answer:
      return 0xFF20;
    case Kind::Plain:
      break;
  }
  return 0xFF00;
}

SwitchView view_switch(std::uint16_t word, std::uint16_t source) {
  SwitchView view;
  view.source = source;
  // Bit 7 is tested before bit 6, so 0xC3 is group index 3 with 0x40 kept in bits, not an answer
  // switch.
  if (word & kGroupControl) {
    view.kind = Kind::Group;
    view.group = word & 0x07;
  } else if (word & kAnswer) {
    view.kind = Kind::Answer;
    view.destination = word & 0x1F;
  } else {
    view.kind = Kind::Plain;
    view.destination = word & 0x1F;
    view.invert = (word & kInvert) != 0;
  }
  view.bits = static_cast<std::uint16_t>(word & ignored_bits(view.kind));
  return view;
}

std::uint16_t word_of(const SwitchView& view) {
  // The mask stops stray bits from changing the kind: 0x80 in a plain view's bits is dropped.
  unsigned word = view.bits & ignored_bits(view.kind);
  switch (view.kind) {
    case Kind::Group:
      word |= kGroupControl | (static_cast<unsigned>(view.group) & 0x07);
      break;
    case Kind::Answer:
      word |= kAnswer | (static_cast<unsigned>(view.destination) & 0x1F);
      break;
    case Kind::Plain:
      word |= static_cast<unsigned>(view.destination) & 0x1F;
      if (view.invert) word |= kInvert;
      break;
  }
  return static_cast<std::uint16_t>(word);
}

SwitchView drawn(const SwitchView& view, int panel) {
  // Going through the word also resets fields that the kind does not use, such as invert on an
  // answer switch.
  const SwitchEntry entry = normalised_entry({word_of(view), view.source}, panel);
  return view_switch(entry.word, entry.source);
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Group:
      return "group";
    case Kind::Answer:
      return "answer";
    case Kind::Plain:
      break;
  }
  return "plain";
}

bool kind_named(std::string_view name, Kind& kind) {
  // Comparing with kind_name() keeps both directions in step; kind stays untouched when nothing
  // matches.
  for (const Kind k : {Kind::Plain, Kind::Answer, Kind::Group}) {
    if (name == kind_name(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

}  // namespace kd714::text
