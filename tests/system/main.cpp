// One stack for every test of the binary: the gateway's start-up delay is paid once.
#include <gtest/gtest.h>

#include "stack.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new system_test::Stack);  // owned by GoogleTest
  return RUN_ALL_TESTS();
}
