// The metrics of both programs, read as Prometheus reads them: GET /metrics on each program's
// listener of its own. They move as SCIM requests, token requests, calls of the connector,
// management-center requests, background passes and refusals happen, and no label value holds a
// user's name or id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "stack.hpp"

namespace system_test {
namespace {

// One scrape: each sample line "name{labels} value" by its name and labels.
class Scrape {
 public:
  explicit Scrape(const std::string& url) {
    const Answer answer = Call("GET", url);
    EXPECT_EQ(answer.status, 200) << url << ": " << answer.error;
    text_ = answer.body;
    std::istringstream lines(text_);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.starts_with('#')) continue;
      const auto blank = line.rfind(' ');
      if (blank != std::string::npos)
        samples_[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
    }
  }
  // The sample's value; 0 when the series does not exist yet.
  double operator[](const std::string& series) const {
    const auto found = samples_.find(series);
    return found == samples_.end() ? 0 : found->second;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::map<std::string, double> samples_;
};

class MetricsTest : public SystemTest {
 protected:
  void TearDown() override {
    if (reconciler_.pid() > 0) reconciler_.Kill();
    SystemTest::TearDown();
  }
  std::string GatewayMetrics() { return Stack::MetricsUrl(stack().gateway); }
  std::string ConnectorMetrics() { return Stack::MetricsUrl(stack().connector); }

  testsupport::ChildProcess reconciler_;
};

// Every name and id of the example directory that a label must never carry.
void ExpectNoUserInLabels(const std::string& text, const std::vector<std::string>& ids) {
  std::vector<std::string> words = {"alice", "bob", "carol", "dave", "velmora-demo", "Alice"};
  words.insert(words.end(), ids.begin(), ids.end());
  for (const std::string& word : words) {
    EXPECT_THAT(text, Not(HasSubstr(word))) << word;
  }
}

TEST_F(MetricsTest, RequestsTokensAndConnectorCallsMoveTheMetrics) {
  ASSERT_FALSE(GatewayMetrics().empty()) << stack().gateway.stdout_text();
  ASSERT_FALSE(ConnectorMetrics().empty()) << stack().connector.stdout_text();
  const Scrape gateway_before(GatewayMetrics());
  const Scrape connector_before(ConnectorMetrics());

  const std::string id = stack().Provision(kAlice);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(stack().Scim("GET", "/Users/" + id).status, 200);
  EXPECT_EQ(stack().Scim("GET", "/Users/" + id + "/no/such/path").status, 404);
  EXPECT_EQ(Call("POST", stack().ScimUrl("/token"),
                 "productName=vorn&userName=api-admin&password=not-the-key",
                 {{"Content-Type", "application/x-www-form-urlencoded"}})
                .status,
            406);

  const Scrape gateway(GatewayMetrics());
  const auto moved = [](const Scrape& before, const Scrape& after, const std::string& series) {
    return after[series] - before[series];
  };
  EXPECT_EQ(
      moved(gateway_before, gateway,
            R"(scim_gateway_http_requests_total{method="POST",route="AddUsers",status="201"})"),
      1);
  EXPECT_EQ(
      moved(gateway_before, gateway,
            R"(scim_gateway_http_requests_total{method="GET",route="getUsersByID",status="200"})"),
      1);
  EXPECT_EQ(
      moved(gateway_before, gateway,
            R"(scim_gateway_http_requests_total{method="GET",route="unmatched",status="404"})"),
      1);
  EXPECT_EQ(
      moved(gateway_before, gateway,
            R"(scim_gateway_http_request_duration_seconds_count{method="POST",route="AddUsers"})"),
      1);
  EXPECT_EQ(
      moved(gateway_before, gateway, R"(scim_gateway_token_requests_total{outcome="refused"})"), 1);
  EXPECT_EQ(moved(gateway_before, gateway,
                  R"(scim_gateway_connector_calls_total{entry_point="CreateUser",outcome="ok"})"),
            1);
  EXPECT_EQ(
      moved(gateway_before, gateway,
            R"(scim_gateway_connector_calls_total{entry_point="TokenPermission",outcome="ok"})"),
      1);
  EXPECT_EQ(
      moved(gateway_before, gateway,
            R"(scim_gateway_connector_call_duration_seconds_count{entry_point="CreateUser"})"),
      1);

  const Scrape connector(ConnectorMetrics());
  EXPECT_EQ(
      moved(
          connector_before, connector,
          R"(vorn_connector_management_center_requests_total{operation="create_admin",status="201"})"),
      1);
  EXPECT_GE(moved(connector_before, connector,
                  R"(vorn_connector_management_center_logins_total{outcome="accepted"})"),
            1);
  EXPECT_GE(
      moved(
          connector_before, connector,
          R"(vorn_connector_management_center_request_duration_seconds_count{operation="login"})"),
      1);
  EXPECT_EQ(moved(connector_before, connector,
                  R"(vorn_connector_administrator_changes_total{action="create",outcome="done"})"),
            1);
  // The creation and the read; the refused token needs no session.
  EXPECT_GE(moved(connector_before, connector, "vorn_connector_session_wait_seconds_count"), 2);
  EXPECT_EQ(
      moved(connector_before, connector,
            R"(vorn_connector_http_requests_total{method="POST",route="CreateUser",status="201"})"),
      1);

  const std::vector<std::string> ids = {id, stack().LdapUserId("bob"), stack().LdapUserId("carol")};
  ExpectNoUserInLabels(gateway.text(), ids);
  ExpectNoUserInLabels(connector.text(), ids);
}

TEST_F(MetricsTest, PassesAzureRunsAndRefusalsMoveTheMetrics) {
  // A connector whose rounds follow each other, with a deletion limit that carol and dave exceed.
  ConnectorSettings settings;  // port 0: it binds a free one
  settings.interval_minutes = 0;
  settings.metrics_port = "0";
  const auto config = stack().dir() / "metrics-reconciler.yaml";
  stack().WriteConnectorConfig(config, settings);
  {
    std::ofstream append(config, std::ios::app);
    append << "MAX_DELETIONS_PER_PASS: \"1\"\n";
  }
  ASSERT_NE(stack().StartConnector(reconciler_, config, stack().dir() / "metrics-az.log"), 0);
  ASSERT_FALSE(Stack::MetricsUrl(reconciler_).empty()) << reconciler_.stdout_text();

  std::optional<Scrape> scrape;
  ASSERT_TRUE(Eventually([&] {
    scrape.emplace(Stack::MetricsUrl(reconciler_));
    return (*scrape)[R"(vorn_connector_passes_total{kind="deleted_users",outcome="failed"})"] >= 1;
  })) << reconciler_.stdout_text();
  const Scrape& metrics = *scrape;
  EXPECT_GE(metrics[R"(vorn_connector_passes_total{kind="roles",outcome="ok"})"], 1);
  EXPECT_GE(metrics[R"(vorn_connector_pass_duration_seconds_count{kind="roles"})"], 1);
  EXPECT_GE(metrics[R"(vorn_connector_refusals_total{action="delete",refusal="deletion_limit"})"],
            1);
  EXPECT_GT(metrics[R"(vorn_connector_last_pass_end_time_seconds{kind="deleted_users"})"],
            1.7e9);  // a Unix time of this century
  // The loop's start and interval, which tell a loop whose passes stopped from one that waits.
  const double loop_start = metrics["vorn_connector_loop_start_time_seconds"];
  EXPECT_GT(loop_start, 1.7e9);
  EXPECT_LE(loop_start,
            metrics[R"(vorn_connector_last_pass_end_time_seconds{kind="deleted_users"})"]);
  EXPECT_THAT(metrics.text(), HasSubstr("\nvorn_connector_pass_interval_seconds 0\n"));
  EXPECT_GE(metrics[R"(vorn_connector_az_runs_total{command="login",outcome="ok"})"], 1);
  EXPECT_GE(metrics[R"(vorn_connector_az_runs_total{command="rest",outcome="ok"})"], 3);
  EXPECT_GE(metrics[R"(vorn_connector_az_run_duration_seconds_count{command="rest"})"], 3);
  EXPECT_GE(
      metrics
          [R"(vorn_connector_management_center_requests_total{operation="list_admin",status="200"})"],
      1);
  // The refusal changed nothing.
  EXPECT_FALSE(stack().Admin("carol").is_null());
  ExpectNoUserInLabels(metrics.text(), {stack().LdapUserId("carol"), stack().LdapUserId("dave")});
}

}  // namespace
}  // namespace system_test
