#include "platform/request_log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::http {
namespace {

TEST(LoggedTargetTest, HidesTheValuesOfSecretParameters) {
  struct Case {
    std::string target;
    std::string logged;
  };
  const Case cases[] = {
      {"/scim/v2/Users?filter=userName+eq+%22a%22", "/scim/v2/Users?filter=userName+eq+%22a%22"},
      {"/scim/v2/Users?access_token=eyJ.x.y&count=5", "/scim/v2/Users?access_token=[redacted]&count=5"},
      {"/x?Password=hunter2", "/x?Password=[redacted]"},
      {"/x?api_KEY=1&client_secret=2&TOKEN=3", "/x?api_KEY=[redacted]&client_secret=[redacted]&TOKEN=[redacted]"},
      // The name as a handler decodes it.
      {"/x?pass%77ord=hunter2&to%6Ben=t", "/x?pass%77ord=[redacted]&to%6Ben=[redacted]"},
      // A pair after ';' is hidden too: some servers split there.
      {"/x?a=1;password=hunter2", "/x?a=1;password=[redacted]"},
      // Values that merely look secret, names without a value, and paths stay.
      {"/token/password?a=token&key", "/token/password?a=token&key"},
      {"/x?password=", "/x?password=[redacted]"},
      {"/x?", "/x?"},
      {"/x", "/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoggedTarget(c.target), c.logged) << c.target;
  }
}

TEST(LoggedTargetTest, CutsLongTargetsAfterHidingSecrets) {
  const std::string query(1 << 20, 'a');
  const std::string logged = LoggedTarget("/scim/v2/Users?q=" + query);
  EXPECT_EQ(logged.size(), kLoggedTargetLimit + kCutMark.size());
  EXPECT_EQ(logged.substr(0, 17), "/scim/v2/Users?q=");
  EXPECT_TRUE(logged.ends_with(std::string("a") + std::string(kCutMark)));

  // A secret beyond the cut does not show; one before it is hidden.
  const std::string padded = "/x?password=hunter2&q=" + std::string(3000, 'b') + "&token=abc";
  const std::string cut = LoggedTarget(padded);
  EXPECT_EQ(cut.find("hunter2"), std::string::npos);
  EXPECT_EQ(cut.find("abc"), std::string::npos);
  EXPECT_TRUE(cut.ends_with(kCutMark));

  const std::string exact = "/" + std::string(kLoggedTargetLimit - 1, 'c');
  EXPECT_EQ(LoggedTarget(exact), exact);
}

}  // namespace
}  // namespace platform::http
