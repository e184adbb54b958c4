/*
 * Checks that the foundation library links and reports version 1.
 */
#include <gtest/gtest.h>
namespace foundation { int LibraryVersion(); }
TEST(FoundationLibrary, Links) { EXPECT_EQ(foundation::LibraryVersion(), 1); }
