#pragma once
// A matcher for a failed platform::Result: the whole error at once (message, kind and status), so
// that a test states what a failure must be in one line and a mismatch shows the error it got.
#include <gmock/gmock.h>

#include <string>

#include "platform/error.hpp"

namespace testsupport::matchers {

MATCHER_P3(FailsWith, message, kind, status,
           std::string(negation ? "does not fail" : "fails") + " with \"" + std::string(message) +
               "\", kind " + std::to_string(static_cast<int>(kind)) + ", status " +
               std::to_string(status)) {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  const platform::Error& error = arg.error();
  *result_listener << "failed with \"" << error.message << "\", kind "
                   << static_cast<int>(error.kind) << ", status " << error.status;
  return error.message == message && error.kind == kind && error.status == status;
}

}  // namespace testsupport::matchers
