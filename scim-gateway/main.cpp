#include "cmd/root.hpp"

int main(int argc, char** argv) { return cmd::Execute(argc, argv); }
