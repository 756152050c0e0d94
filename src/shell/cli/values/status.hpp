// The exit statuses of kd714's commands, as diff(1) has them.
#pragma once

namespace kd714 {

inline constexpr int kSuccess = 0;   // the answer is yes: the maps are alike, the unit took its map
inline constexpr int kAnswerNo = 1;  // the answer is no: maps differ, findings, a failed exchange
inline constexpr int kTrouble = 2;   // trouble: bad usage, a file that is missing or not a map

}  // namespace kd714
