/*
 * Passes the arguments after the program name to RunLens, whose result becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/lens/lens_cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return morvane::lens::RunLens(args, std::cout, std::cerr);
}
