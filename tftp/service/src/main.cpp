/*
 * Hands the arguments after the program's name to ProgramMain, whose result becomes the exit
 * status.
 */
#include "tftp/service.h"

int main(int argc, char** argv) { return tftp::ProgramMain(std::vector<std::string>(argv + 1, argv + argc)); }
