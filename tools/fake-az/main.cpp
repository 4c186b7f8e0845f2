// az: a stand-in for the Azure CLI, for tests and the demo. Put its folder first on PATH.
//
// It answers these argument vectors (options in any order):
//   az login -u NAME -p PASSWORD                      (also --password=PASSWORD, one argument)
//   az login --service-principal -u CLIENT_ID -p SECRET --tenant TENANT
//   az login --service-principal -u CLIENT_ID --certificate FILE --tenant TENANT   (cliVersion
//            2.67 and later; before, `-p FILE` takes the certificate file instead)
//   az version [--output json]                         (azure-cli's version: cliVersion)
//   az rest --method GET --uri URL --output json [--headers ConsistencyLevel=eventual]
// where URL lies under the fixture's graphUrl + "/v1.0/" and reads Microsoft Graph as it answers:
//   servicePrincipals[?$filter=displayName eq 'NAME']
//   servicePrincipals/ID/appRoleAssignedTo
//   users[?$filter=id in ('ID',...) | mailNickname eq 'NAME']      (at most 15 values in `in`)
//   groups/ID/transitiveMembers/microsoft.graph.user   (needs the header and $count=true)
// with $select, $top (1..999, default 100), $count and $skiptoken; pages of at most
// min($top, maxPageSize) elements, "@odata.nextLink" on every page but the last; Graph's errors on
// standard error with exit status 1 ("ERROR: Not Found({...})"). Anything else is a usage error:
// a message on standard error and exit status 2.
//
// Environment:
//   FAKE_AZ_FIXTURE  the fixture file (YAML or JSON), required; see examples/demo-fixture.yaml
//   FAKE_AZ_LOG      when set, every argument vector received is appended to this file as one
//                    JSON array per line (passwords replaced by "<redacted>", an empty one kept)
//
// A fault with holdWhileExists makes it wait, before answering, while that file exists (looking
// every 20 ms, for at most 60 s). The password it receives is never printed nor logged.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_az.hpp"

namespace {

constexpr int kSetupError = 2;

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// One line per call, appended in one write so concurrent runs never interleave within a line.
bool AppendToLog(const std::string& path, const std::vector<std::string>& args) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, nlohmann::json(fake_az::Redacted(args)).dump() + "\n");
  return close(fd) == 0 && written;
}

int Fail(const std::string& message) {
  WriteAll(STDERR_FILENO, "ERROR: fake az: " + message + "\n");
  return kSetupError;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);

  const auto log_path = Env("FAKE_AZ_LOG");
  if (!log_path.empty() && !AppendToLog(log_path, args)) {
    return Fail("cannot append to FAKE_AZ_LOG " + log_path + ": " + std::strerror(errno));
  }

  const auto fixture_path = Env("FAKE_AZ_FIXTURE");
  if (fixture_path.empty()) return Fail("set FAKE_AZ_FIXTURE to the fixture file");
  std::string error;
  const auto fixture = fake_az::LoadFixture(fixture_path, error);
  if (!fixture) return Fail(error);

  const auto answer = fake_az::Respond(*fixture, args);
  if (answer.hold_while_exists) fake_az::HoldWhileExists(*answer.hold_while_exists);
  WriteAll(STDOUT_FILENO, answer.out);
  WriteAll(STDERR_FILENO, answer.err);
  return answer.exit_status;
}
