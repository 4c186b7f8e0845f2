/*
 * Turns events reported by the rest of the connector into Prometheus series held in one registry.
 * The constructor registers the families there; the reporting methods then pick a series by its
 * labels and count, time or set it. Administrator changes and refusals are not reported directly
 * but read off the audit entries given to EntryWritten, while MeasuredCommands wraps a command
 * runner and hands each run's outcome and duration to AzRun. Action, refusal and command labels
 * pass through fixed lists first, so unexpected text cannot multiply the series.
 */
#include "metrics/connector_metrics.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "provisioning/audit.hpp"

namespace connector::metrics {
namespace {

using platform::metrics::DurationBuckets;

// `value` when it is one of `allowed`, else "other": a label value never comes from outside.
template <std::size_t N>
std::string OneOf(std::string_view value, const std::array<std::string_view, N>& allowed) {
  return std::ranges::find(allowed, value) != allowed.end() ? std::string(value) : "other";
}

// An audit action that is not listed here is still counted, but as "other"; a new action needs an
// entry to get its own series.
constexpr std::array<std::string_view, 5> kActions = {"create", "enable", "disable", "delete",
                                                      "roles"};
// Built from the provisioning code's constants instead of repeated literals, so a reworded refusal
// keeps matching here and does not slip into "other".
constexpr std::array<std::string_view, 6> kRefusals = {
    provisioning::kRefusalDeletionLimit,
    provisioning::kRefusalSeveralAdministrators,
    provisioning::kRefusalHandMade,
    provisioning::kRefusalNamesDifferInCase,
    provisioning::kRefusalStillCarriesDeletedUserId,
    provisioning::kRefusalChangedDuringWrite};
constexpr std::array<std::string_view, 2> kAzCommands = {"login", "rest"};

// A missing key reads as empty text, which matches none of the values EntryWritten looks for. The
// view points into `fields`, so it must not outlive that map.
std::string_view Member(const platform::log::Fields& fields, const std::string& key) {
  const auto found = fields.find(key);
  return found == fields.end() ? std::string_view() : std::string_view(found->second);
}

// Fractional seconds, the unit that the "_seconds" metric names promise: 250 ms is observed as
// 0.25.
double Seconds(std::chrono::duration<double> took) { return took.count(); }

// The family `name` that `builder` (prometheus::BuildCounter(), ...) registers in `registry`.
template <class Builder>
auto& Registered(Builder builder, prometheus::Registry& registry, const std::string& name,
                 const std::string& help) {
  // The registry owns the family, so the returned reference is valid only as long as the registry
  // lives.
  return builder.Name(name).Help(help).Register(registry);
}

}  // namespace

// Members are initialised in declaration order, and registry_ has to stay first because the
// families behind the references after it live in that registry. The two session-turn metrics have
// no labels, so their single series is added here and is exposed with zero counts from the start;
// the other families registered here show a series only once a method below adds one.
ConnectorMetrics::ConnectorMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      api_requests_(*registry_, "vorn_connector"),
      vorn_requests_(Registered(
          prometheus::BuildCounter(), *registry_, "vorn_connector_management_center_requests_total",
          "Requests to the management center, by operation and status (\"none\": no answer came)")),
      vorn_durations_(
          Registered(prometheus::BuildHistogram(), *registry_,
                     "vorn_connector_management_center_request_duration_seconds",
                     "Duration of the requests to the management center, by operation")),
      logins_(Registered(prometheus::BuildCounter(), *registry_,
                         "vorn_connector_management_center_logins_total",
                         "Logins to the management center, by outcome: accepted (200), refused "
                         "(another status) or failed (no answer)")),
      turn_waits_(Registered(prometheus::BuildHistogram(), *registry_,
                             "vorn_connector_session_wait_seconds",
                             "How long a unit of work waited for its turn at the management-center "
                             "session before it got it")
                      .Add({}, prometheus::Histogram::BucketBoundaries{0.001, 0.01, 0.1, 0.5, 1,
                                                                       2.5, 5, 10, 20, 40})),
      turn_refusals_(Registered(prometheus::BuildCounter(), *registry_,
                                "vorn_connector_session_turn_limit_refusals_total",
                                "Units of work that gave up after waiting the turn limit (40 s) "
                                "for the session; their request answered 502")
                         .Add({})),
      changes_(Registered(prometheus::BuildCounter(), *registry_,
                          "vorn_connector_administrator_changes_total",
                          "Changes made to administrators (the audit trail's entries), by action "
                          "and outcome (done or failed)")),
      refusals_(Registered(prometheus::BuildCounter(), *registry_, "vorn_connector_refusals_total",
                           "Changes refused to protect administrators, by action and refusal "
                           "(deletion_limit, several_administrators, hand_made)")),
      passes_(
          Registered(prometheus::BuildCounter(), *registry_, "vorn_connector_passes_total",
                     "Background passes, by kind (roles, deleted_users) and outcome (ok, failed)")),
      pass_durations_(Registered(prometheus::BuildHistogram(), *registry_,
                                 "vorn_connector_pass_duration_seconds",
                                 "Duration of the background passes, by kind")),
      last_pass_end_(Registered(prometheus::BuildGauge(), *registry_,
                                "vorn_connector_last_pass_end_time_seconds",
                                "When the last background pass of each kind ended (Unix time)")),
      loop_start_(
          Registered(prometheus::BuildGauge(), *registry_, "vorn_connector_loop_start_time_seconds",
                     "When the background loop started, before its Azure login (Unix time)")),
      pass_interval_(Registered(prometheus::BuildGauge(), *registry_,
                                "vorn_connector_pass_interval_seconds",
                                "The wait between the background loop's rounds of passes "
                                "(ROLES_UPDATE_TIME_IN_MINUTES, as last read)")),
      az_runs_(Registered(
          prometheus::BuildCounter(), *registry_, "vorn_connector_az_runs_total",
          "Runs of the Azure CLI, by command (login, rest) and outcome: ok (exit status 0), failed "
          "(another status), error (not started, or stopped at its time limit)")),
      az_durations_(Registered(prometheus::BuildHistogram(), *registry_,
                               "vorn_connector_az_run_duration_seconds",
                               "Duration of the runs of the Azure CLI, by command")),
      azure_login_ok_(Registered(prometheus::BuildGauge(), *registry_,
                                 "vorn_connector_azure_login_ok",
                                 "1 after a successful Azure login of the background loop, 0 "
                                 "after a failed or refused one; absent before the first")) {}

// Each distinct `operation` opens its own series, so it has to be an operation name and not a text
// that varies by request, such as a URL.
void ConnectorMetrics::RequestDone(std::string_view operation, int status,
                                   std::chrono::duration<double> took) {
  const std::string op(operation);
  // Status 0 stands for a request that got no answer: 0 is labelled "none", 502 is labelled "502".
  vorn_requests_.Add({{"operation", op}, {"status", status == 0 ? "none" : std::to_string(status)}})
      .Increment();
  // Add returns the existing series when the labels are already known, so the buckets matter only
  // on the first call for an operation.
  vorn_durations_.Add({{"operation", op}}, DurationBuckets()).Observe(Seconds(took));
  // A login is counted twice on purpose of the two families: above as a request like any other,
  // and here by outcome. Status 200 is "accepted", 0 "failed", and 401 would be "refused".
  if (operation == "login") {
    logins_.Add({{"outcome", status == 200 ? "accepted"
                             : status == 0 ? "failed"
                                           : "refused"}})
        .Increment();
  }
}

void ConnectorMetrics::TurnWaited(std::chrono::duration<double> waited, bool served) {
  if (served) {
    // Only waits that ended with the session enter the histogram; units that gave up are counted
    // apart, so their long waits do not distort it. The units that asked are the histogram's count
    // plus the refusals.
    turn_waits_.Observe(Seconds(waited));
  } else {
    turn_refusals_.Increment();
  }
}

void ConnectorMetrics::PassEnded(std::string_view kind, bool ok,
                                 std::chrono::duration<double> took) {
  const std::string pass(kind);
  passes_.Add({{"kind", pass}, {"outcome", ok ? "ok" : "failed"}}).Increment();
  pass_durations_.Add({{"kind", pass}}, DurationBuckets()).Observe(Seconds(took));
  // Set after failed passes too, so this gauge tells that passes still run, not that they succeed;
  // the outcome label above tells that. The system clock is used because the value is Unix time.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  last_pass_end_.Add({{"kind", pass}}).Set(std::chrono::duration<double>(now).count());
}

void ConnectorMetrics::LoopStarted() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Add({}) creates the one unlabelled series on the first call, which is why the metric is absent
  // until the loop starts.
  loop_start_.Add({}).Set(std::chrono::duration<double>(now).count());
}

void ConnectorMetrics::Waiting(std::chrono::milliseconds interval) {
  // Milliseconds become seconds here: an interval of 300000 ms is exposed as 300.
  pass_interval_.Add({}).Set(std::chrono::duration<double>(interval).count());
}

// Relies on the field names that AuditFields writes: "audit", "action", "outcome" and "refusal".
// Renaming one there without changing it here would stop or blur the counting.
void ConnectorMetrics::EntryWritten(platform::log::Level /*level*/, std::string_view /*msg*/,
                                    const platform::log::Fields& fields) {
  // Ordinary log entries leave here, so only those marked by the audit code are counted.
  if (Member(fields, "audit") != "true") return;
  const std::string action = OneOf(Member(fields, "action"), kActions);
  const std::string_view outcome = Member(fields, "outcome");
  // The outcome needs no OneOf, since this test already limits the label to two values. An audit
  // entry with an outcome other than these and "refused" is counted nowhere.
  if (outcome == "done" || outcome == "failed") {
    changes_.Add({{"action", action}, {"outcome", std::string(outcome)}}).Increment();
  } else if (outcome == "refused") {
    refusals_.Add({{"action", action}, {"refusal", OneOf(Member(fields, "refusal"), kRefusals)}})
        .Increment();
  }
}

void ConnectorMetrics::AzRun(std::string_view command, std::string_view outcome,
                             std::chrono::duration<double> took) {
  // Only the command is limited to the list; `outcome` becomes a label as given, so callers must
  // keep to the three documented words.
  const std::string name = OneOf(command, kAzCommands);
  az_runs_.Add({{"command", name}, {"outcome", std::string(outcome)}}).Increment();
  az_durations_.Add({{"command", name}}, DurationBuckets()).Observe(Seconds(took));
}

void ConnectorMetrics::AzureLoginEnded(bool logged_in) {
  // The series appears with the first login's outcome: before it, nothing is known.
  azure_login_ok_.Add({}).Set(logged_in ? 1 : 0);
}

// Measures around the wrapped runner and returns its result unchanged, error included, so callers
// see no difference from using the runner directly.
platform::Result<platform::ProcessResult> MeasuredCommands::Run(
    const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> time_limit) {
  // A steady clock keeps the duration right when the system time is adjusted during the run.
  const auto started = std::chrono::steady_clock::now();
  auto run = runner_.Run(argv, time_limit);
  // The error case is tested first because a failed result holds no exit status to read. Exit
  // status 0 gives "ok", 1 gives "failed".
  const std::string_view outcome = !run ? "error" : run->exit_status == 0 ? "ok" : "failed";
  // The command is the word after the program: {"az", "login"} counts as "login". With no second
  // word the text is empty and AzRun counts it as "other".
  metrics_.AzRun(argv.size() > 1 ? std::string_view(argv[1]) : std::string_view(), outcome,
                 std::chrono::steady_clock::now() - started);
  return run;
}

}  // namespace connector::metrics
