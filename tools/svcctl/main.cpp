/*
 * Hands the arguments after the program name to svcctl::Run and exits with its result.
 */
#include <iostream>

#include "svcctl.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return svcctl::Run(args, std::cout, std::cerr);
}
