// The entry of every test program: the child body named by LP_TEST_CHILD when a test started
// this program as its child, the tests otherwise.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/child_body.h"

int main(int argc, char** argv) {
  if (const char* body = std::getenv(testsupport::kChildBodyVar)) return testsupport::RunChildBody(body);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
