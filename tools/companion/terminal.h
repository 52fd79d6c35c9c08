#pragma once
// Whether standard output is a terminal that understands ANSI sequences.

namespace morvane::companion {

// On Windows this also turns on the console's ANSI processing; false when
// output goes to a file or a pipe, or the console cannot do it.
bool StdoutIsAnsiTerminal();

}  // namespace morvane::companion
