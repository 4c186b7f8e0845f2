#pragma once
// The command line: `scim-gateway` (help), `scim-gateway run`, `scim-gateway keygen`,
// `scim-gateway check`, and the persistent `--config`.
namespace gateway::cli {

// Parses the command line and runs the chosen command; gives the process exit status. `run`
// does not return.
int Execute(int argc, char** argv);

}  // namespace gateway::cli
