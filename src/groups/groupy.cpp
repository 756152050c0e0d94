#include "groups/groupy.hpp"

namespace kd714 {

int groupy() { return 0; }

}  // namespace kd714
