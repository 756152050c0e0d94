// Placeholder until the map tools land: equality only.
#include "mapfile/tools/analysis.hpp"

namespace kd714::tools {

std::vector<Finding> check_map(const SwitchMap&) { return {}; }

std::vector<Finding> diff_maps(const SwitchMap& a, const SwitchMap& b) {
  if (a == b) return {};
  return {Finding{0, 0, 0, false, "the maps differ"}};
}

std::string format_finding(const Finding& finding) { return finding.what; }

}  // namespace kd714::tools
