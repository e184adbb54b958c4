// The processors this process may use: its CPU affinity, not the machine's count.
#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

#include "win32/processors.h"

namespace {

// A thread bound to one processor (as under taskset -c N) counts one, however many the
// machine has.
TEST(Processors, AThreadBoundToOneProcessorCountsOne) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  unsigned counted = 0;
  std::thread bound([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    counted = win32::UsableProcessorCount();
  });
  bound.join();
  EXPECT_EQ(counted, 1u);
}

}  // namespace
