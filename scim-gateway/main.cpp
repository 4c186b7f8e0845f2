/*
 * Hands the command line to Execute, whose result becomes the process exit status.
 */
#include "cli/command_line.hpp"

int main(int argc, char** argv) { return gateway::cli::Execute(argc, argv); }
