// Saving the switch map to a map file and loading it back.
#pragma once

namespace kd714 {

int save();
int load();

}  // namespace kd714
