#pragma once
// The gmock names the tests of every layer use, declared once: a test file takes them all with
// `using namespace testsupport::matchers;` instead of naming each at its top. Header-only, for
// the platform's own tests too.
#include <gmock/gmock.h>

namespace testsupport::matchers {

using ::testing::_;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::testing::Return;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

}  // namespace testsupport::matchers
