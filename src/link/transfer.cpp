#include "link/transfer.hpp"

namespace kd714 {

int upload() { return 0; }
int download() { return 0; }

}  // namespace kd714
