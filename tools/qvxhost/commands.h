// The qvxhost commands. Each takes the words after its name, prints its
// results on stdout, and returns an exit code or throws a ToolError.
#pragma once

#include <string>
#include <vector>

namespace qvxhost {

using Words = std::vector<std::string>;

int RunInspect(const Words& words);
int RunSplit(const Words& words);
int RunJoin(const Words& words);
int RunBench(const Words& words);

}  // namespace qvxhost
