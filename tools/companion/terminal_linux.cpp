/*
 * True for a terminal unless TERM is "dumb"; an unset TERM counts as capable.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tools/companion/terminal.h"

namespace morvane::companion {

bool StdoutIsAnsiTerminal() {
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) == 1 && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

}  // namespace morvane::companion
