/*
 * Asks the console behind standard output to process ANSI sequences and reports whether it agreed.
 */
#include "platform/windows_api.h"

#include "tools/companion/terminal.h"

namespace morvane::companion {

bool StdoutIsAnsiTerminal() {
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) {
        return false;  // a file or a pipe
    }
    // Adds the flag to the current mode, so the console's other settings stay.
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace morvane::companion
