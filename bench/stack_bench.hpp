#pragma once
// What the benchmarks that measure the whole stack on loopback share: their command line, the
// management center they seed and the empty Azure AD directory their connector logs in to.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/seed_text.hpp"
#include "testsupport/stack.hpp"

namespace bench {

inline constexpr char kAccessKey[] = "bench-access-key";
// The connector logs in to Azure at start: the fake `az` answers, with an empty directory.
inline constexpr char kEmptyAzureDirectory[] =
    "login: {name: bench@example.test, password: bench-password}\n"
    "users: []\nservicePrincipals: []\n";

// The main of such a benchmark: reads `[--sizes N,N,...] [--bin-dir BUILD_DIR]` (the sizes to
// measure, `defaults` without --sizes; the build folder of the programs), prints `heading`, then
// runs `measure` for each size and then prints the reference of the run (PrintNginxReference).
// The exit status: 0 when every measure and the reference succeeded, 1 when one failed, 2 (with
// the usage on standard error) when the arguments are not these.
int MeasureEachSize(int argc, char** argv, std::string_view program,
                    const std::vector<int>& defaults, std::string_view heading,
                    const std::function<bool(int size)>& measure);

// The LDAP users user0, user1, ... with the user ids uid-0, uid-1, ...
std::vector<testsupport::SeedUser> NumberedUsers(int count);

// Starts `stack` with `options` and the empty directory; false, with the reason on standard
// error, when it does not start.
bool StartStack(testsupport::Stack& stack, testsupport::StackOptions options);

double MillisecondsSince(std::chrono::steady_clock::time_point start);

// The reference of this machine, measured in the same run as the figures beside it: the median
// wall time of one GET of nginx's static answer on loopback, called the way the benchmarks call
// the stack (testsupport::Call). Prints one line; false, with the reason, when nginx does not
// serve.
bool PrintNginxReference();

}  // namespace bench
