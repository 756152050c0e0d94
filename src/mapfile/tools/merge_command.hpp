// kd714 merge: the three-way merge of map files or their text form, switch by switch and group by group,
// which git can use as a merge driver.
#pragma once

namespace CLI {
class App;
}

namespace kd714 {

// Adds the command to app; when it runs it leaves its exit status in status: 0 merged clean, 1 conflicts,
// 2 trouble.
void add_merge_command(CLI::App& app, int& status);

}  // namespace kd714
