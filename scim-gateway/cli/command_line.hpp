#pragma once
// The command line: `scim` (help), `scim run`, `scim keygen`, `scim check`, and the persistent
// `--config`.
namespace gateway::cli {

// Parses the command line and runs the chosen command; gives the process exit status. `run`
// does not return.
int Execute(int argc, char** argv);

}  // namespace gateway::cli
