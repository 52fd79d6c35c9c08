/*
 * Passes the arguments after the program name to RunCommand, with both output streams and whether
 * stdout takes ANSI sequences.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/companion/companion.h"
#include "tools/companion/terminal.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return morvane::companion::RunCommand(args, std::cout, std::cerr, morvane::companion::StdoutIsAnsiTerminal());
}
