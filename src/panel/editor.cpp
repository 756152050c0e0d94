#include "panel/editor.hpp"

namespace kd714 {

int edit() { return 0; }

}  // namespace kd714
