/*
 * Passes the command line to Execute, whose result becomes the exit status.
 */
#include "cli/root.hpp"

int main(int argc, char** argv) { return connector::cli::Execute(argc, argv); }
