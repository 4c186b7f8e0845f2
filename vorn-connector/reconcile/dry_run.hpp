#pragma once
// A dry run of the reconciliation: one role pass and one deleted-user pass with every read they
// make and no write, so that an operator sees what the running service's next passes would do
// before letting them. Only the logins and logouts of the management-center session are sent
// besides the reads. The passes' pauses, which spare waiting API requests, are not waited.
#include "azure/directory.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"
#include "provisioning/provisioning.hpp"
#include "reconcile/pass_actions.hpp"

namespace connector::reconcile {

// Runs both passes against the management center and the directory and gives their plan; the
// deleted-user pass runs only when `directory_login`, the outcome of the directory's login, is a
// success. A pass that could not read what it needs is in the plan's `unreadable`, with the error
// naming the read; the passes log as they do in the service.
Plan DryRun(provisioning::Provisioning& provisioning, azure::Directory& directory,
            const platform::Result<>& directory_login, const platform::ConfigStore& config,
            platform::log::Logger& log);

}  // namespace connector::reconcile
