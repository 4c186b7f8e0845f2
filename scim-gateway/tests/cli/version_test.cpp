// `scim-gateway --version`: the built program names itself and the CMake project's version, as
// help2man reads it for the manual page.
#include <gtest/gtest.h>

#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

TEST(VersionTest, PrintsTheProjectsVersion) {
  const testsupport::TempDir home("scim-gateway-version");
  const testsupport::ProgramRun run = testsupport::RunToEnd(
      {testsupport::BuiltProgram("scim-gateway/scim-gateway"), "--version"},
      {{"HOME", home.path().string()}}, home.path().string(), std::chrono::seconds(20));
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("scim-gateway ") + VVB_PROJECT_VERSION + "\n");
}

}  // namespace
