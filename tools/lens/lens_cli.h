#pragma once
// The morvane-lens command line.
#include <iosfwd>
#include <string>
#include <vector>

namespace morvane::lens {

// Arguments without the program name. 0 when the picture was written, 1 when
// a file or the block failed, 2 for bad arguments or parameters.
int RunLens(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace morvane::lens
