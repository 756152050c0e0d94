#include "mapfile/saveload.hpp"

namespace kd714 {

int save() { return 0; }
int load() { return 0; }

}  // namespace kd714
