// The plan file: written by fleet plan, read by fleet apply.
#include "fleet/model/plan.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mapfile/codec/format.hpp"
#include "mapfile/tools/analysis.hpp"

namespace kd714::fleet {

namespace {

// plan_text writes this number and parse_plan accepts no other, so a change to the file's shape
// that today's reader would misread needs a new one.
constexpr int kPlanVersion = 1;

using Json = nlohmann::ordered_json;

// Gives nullptr for a missing key and also when j is no object, so callers can step into nested
// values unchecked. The pointer leads into j and lasts only as long as j does. A key whose value
// is null is still found.
const Json* member(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// On false, out keeps what it had; the unread entries in parse_plan count on that.
bool text_of(const Json& j, const char* key, std::string& out) {
  const Json* m = member(j, key);
  if (m == nullptr || !m->is_string()) return false;
  out = m->get<std::string>();
  return true;
}

// Upper-case digits are refused, so a digest has one spelling and can be compared as plain text.
bool is_digest(const std::string& s) {
  return s.size() == 64 &&
         std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A map with its digest: {"sha256": ..., "map": HEX} (and "file", "file_sha256" for the map to send).
bool map_of(const Json& j, SwitchMap& map, std::string& digest, std::string* file, std::string* file_digest) {
  std::string hex;
  if (!text_of(j, "sha256", digest) || !is_digest(digest) || !text_of(j, "map", hex)) return false;
  // A null pointer means the text is not asked for: the held map has no file, the map to send
  // needs both.
  if (file != nullptr && !text_of(j, "file", *file)) return false;
  if (file_digest != nullptr && (!text_of(j, "file_sha256", *file_digest) || !is_digest(*file_digest)))
    return false;
  const std::optional<SwitchMap> m = map_of_hex(hex);
  if (!m) return false;
  // Set last, so a false return leaves map as it was, though digest and the file texts may already
  // be filled.
  map = *m;
  return true;
}

}  // namespace

std::vector<std::string> change_lines(const SwitchMap& held, const SwitchMap& send,
                                      const names::Names& names) {
  std::vector<std::string> lines;
  for (const tools::Finding& f : tools::diff_maps(held, send, names))
    lines.push_back(tools::format_finding(f, names));
  return lines;
}

std::string map_hex(const SwitchMap& map) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const MapFileBytes bytes = encode_mapfile(map);
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high half goes first: 0xA7 becomes "A7", and byte i stands at digits 2i and 2i+1, where
    // map_of_hex looks for it.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::optional<SwitchMap> map_of_hex(const std::string& hex) {
  // Checked before the loop, which indexes hex without further tests; 2112 bytes need exactly 4224
  // digits.
  if (hex.size() != 2 * kMapFileSize) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Lower-case digits end here too: only the spelling of map_hex is read back.
    return -1;
  };
  MapFileBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  SwitchMap map{};
  decode_mapfile(bytes.data(), bytes.size(), map);
  return map;
}

std::string plan_text(const Plan& plan) {
  Json j;
  j["kd714_plan"] = kPlanVersion;
  j["time"] = plan.time;
  j["operator"] = plan.operator_name;
  j["inventory"] = {{"file", plan.inventory_file}, {"sha256", plan.inventory_sha256}};
  // Made an array even when there are no units, since parse_plan refuses a plan whose units are
  // not an array.
  j["units"] = Json::array();
  for (const PlannedUnit& u : plan.units) {
    // The JSON library turns a braced list into an object only if every element is a pair that
    // starts with a string; one element of another form would make the whole list an array.
    j["units"].push_back({{"unit", u.unit},
                          {"port", u.port},
                          {"held", {{"sha256", u.held_sha256}, {"map", map_hex(u.held)}}},
                          {"send",
                           {{"file", u.send_file},
                            {"file_sha256", u.send_file_sha256},
                            {"sha256", u.send_sha256},
                            {"map", map_hex(u.send)}}},
                          {"changes", u.changes}});
  }
  j["holding"] = plan.holding;
  j["unread"] = Json::array();
  for (const UnreadUnit& u : plan.unread)
    j["unread"].push_back({{"unit", u.unit}, {"port", u.port}, {"why", u.why}});
  // Bytes that are not UTF-8 are replaced instead of making dump throw, so such a text reads back
  // changed.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Plan> parse_plan(const std::string& text, std::string& error) {
  // With exceptions off, a syntax error comes back as a discarded value, tested next.
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "not a plan: not a JSON object";
    return std::nullopt;
  }
  const Json* version = member(j, "kd714_plan");
  if (version == nullptr) {
    error = "not a plan: no \"kd714_plan\"";
    return std::nullopt;
  }
  // The type is tested first because get would throw on a string; 1.0 counts as a float and is
  // refused.
  if (!version->is_number_integer() || version->get<long long>() != kPlanVersion) {
    error = "a plan of another version than " + std::to_string(kPlanVersion);
    return std::nullopt;
  }
  Plan plan;
  const Json* inventory = member(j, "inventory");
  const Json* units = member(j, "units");
  if (!text_of(j, "time", plan.time) || !text_of(j, "operator", plan.operator_name) || inventory == nullptr ||
      !text_of(*inventory, "file", plan.inventory_file) ||
      !text_of(*inventory, "sha256", plan.inventory_sha256) || !is_digest(plan.inventory_sha256) ||
      units == nullptr || !units->is_array()) {
    error = "not a plan: its time, operator, inventory or units are missing or malformed";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < units->size(); ++i) {
    const Json& u = (*units)[i];
    PlannedUnit p;
    const Json* held = member(u, "held");
    const Json* send = member(u, "send");
    // The null tests must precede the map_of calls that dereference held and send. One malformed
    // unit refuses the whole plan, told by its place counted from 1, as its name may be what is
    // missing.
    if (!text_of(u, "unit", p.unit) || !text_of(u, "port", p.port) || held == nullptr || send == nullptr ||
        !map_of(*held, p.held, p.held_sha256, nullptr, nullptr) ||
        !map_of(*send, p.send, p.send_sha256, &p.send_file, &p.send_file_sha256)) {
      error = "not a plan: unit " + std::to_string(i + 1) + " is malformed";
      return std::nullopt;
    }
    // Read leniently: a missing list stays empty, and entries that are not strings are skipped.
    if (const Json* changes = member(u, "changes"); changes != nullptr && changes->is_array()) {
      for (const Json& c : *changes) {
        if (c.is_string()) p.changes.push_back(c.get<std::string>());
      }
    }
    plan.units.push_back(std::move(p));
  }
  if (const Json* holding = member(j, "holding"); holding != nullptr && holding->is_array()) {
    for (const Json& h : *holding) {
      if (h.is_string()) plan.holding.push_back(h.get<std::string>());
    }
  }
  if (const Json* unread = member(j, "unread"); unread != nullptr && unread->is_array()) {
    for (const Json& u : *unread) {
      UnreadUnit r;
      // The results are ignored on purpose: a missing text stays empty and the entry is kept.
      text_of(u, "unit", r.unit);
      text_of(u, "port", r.port);
      text_of(u, "why", r.why);
      plan.unread.push_back(std::move(r));
    }
  }
  // Unknown keys have been passed over silently, and each unit's open_port is still empty here.
  return plan;
}

}  // namespace kd714::fleet
