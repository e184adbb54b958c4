#pragma once
// Bodies a test runs in a process of its own. They are no tests: the test program's main runs
// the one named by LP_TEST_CHILD instead of the tests, and its return value is the exit code.
//
//   LP_CHILD_BODY(picture_batch) { ...; return 0; }
//   ... spawn the test program with LP_TEST_CHILD=picture_batch in its environment.
#include <cstdio>
#include <map>
#include <string>

namespace testsupport {

inline constexpr const char* kChildBodyVar = "LP_TEST_CHILD";

using ChildBody = int (*)();

inline std::map<std::string, ChildBody>& ChildBodies() {
  static std::map<std::string, ChildBody> bodies;
  return bodies;
}

struct ChildBodyRegistration {
  ChildBodyRegistration(const char* name, ChildBody body) { ChildBodies()[name] = body; }
};

// Runs the body registered under name; 127 when there is none.
inline int RunChildBody(const std::string& name) {
  const auto it = ChildBodies().find(name);
  if (it == ChildBodies().end()) {
    std::fprintf(stderr, "no child body named %s\n", name.c_str());
    return 127;
  }
  return it->second();
}

}  // namespace testsupport

#define LP_CHILD_BODY(name)                                                                           \
  static int LpChildBody_##name();                                                                    \
  static const ::testsupport::ChildBodyRegistration lpChildBodyRegistration_##name(#name, &LpChildBody_##name); \
  static int LpChildBody_##name()
