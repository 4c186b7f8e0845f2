#pragma once
// The reconcile command: `vorn-connector reconcile --dry-run [--config FILE] [--json]` runs one
// role pass and one deleted-user pass with every read and no write, and prints their plan: each
// administrator whose roles would change (before -> after, with the superuser flag), each that
// would be deleted, each change refused (deletion limit, made by hand) with its reason, each
// administrator left alone and why (made by hand; no directory user of its name), and each read
// that failed. It never prompts for a password. Without --dry-run it refuses: the running
// service is the only writer.
#include <ostream>
#include <string>

#include "reconcile/pass_actions.hpp"

namespace connector::cli {

// Printed, with exit status 1, for `reconcile` without --dry-run.
inline constexpr char kReconcileNeedsDryRun[] =
    "reconcile only shows what the passes would do: the running service (vorn-connector run) is "
    "the only writer; run vorn-connector reconcile --dry-run";

// Loads the configuration as `run` does (without watching it), logs in to Azure without a prompt,
// runs the dry run and writes its plan to `out`, as text or, with `json`, as one JSON document.
// Log entries go to standard error. 0 when the plan is complete, 1 when a read failed (the plan
// names it) or without `dry_run`.
int ReconcileAction(const std::string& cfg_file, bool dry_run, bool json, std::ostream& out);

// The plan as text lines / as one JSON document.
std::string PlanText(const reconcile::Plan& plan);
std::string PlanJson(const reconcile::Plan& plan);

}  // namespace connector::cli
