/*
 * Tests the single-instance guard by forking children that try to take the same named lock while
 * the parent holds it, with window lookup and raising replaced by fakes. The remaining tests cover
 * three things: the polling window search, a named shared memory block that carries an int32 from
 * the parent to a child, and the elevation and OS-name helpers.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

#include "foundation/single_instance.h"
#include "support/temp_env.h"

namespace {

// Runs body in a child process and returns its exit code.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so the parent's atexit handlers and gtest teardown do not run
  // twice. The lambda's result becomes the exit status.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which never matches the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleExe, GuardsAgainstASecondProcess) {
  testsupport::ScopedXdgEnv env;
  CSingleExe first;
  first.name = L"MUTEX_Lumapack";
  first.className = L"MainClsLumapack";
  first.title = L"Corvina图片压缩软件";
  first.timeoutMs = 3000;
  // The first holder gets true and keeps a non-null mutex until Release.
  ASSERT_TRUE(first.Check());
  ASSERT_NE(first.mutex, nullptr);

  // Second process, activate off: false at once.
  EXPECT_EQ(InChild([] {
              CSingleExe second;
              second.name = L"MUTEX_Lumapack";
              second.activate = false;
              return second.Check() ? 1 : 0;
            }),
            0);
  // Second process, activate on: looks for the window and raises it.
  EXPECT_EQ(InChild([] {
              // Static so the captureless lambdas below can read and count them without capturing
              // anything.
              static HWND fake = reinterpret_cast<HWND>(0x1234);
              static int raised = 0;
              SetSingleExeWindowCalls({[](const wchar_t* cls, const wchar_t* title) {
                                         return std::wstring(cls) == L"MainClsLumapack" &&
                                                        std::wstring(title) == L"Corvina图片压缩软件"
                                                    ? fake
                                                    : nullptr;
                                       },
                                       [](HWND w) { raised += w == fake; }});
              CSingleExe second;
              second.name = L"MUTEX_Lumapack";
              second.className = L"MainClsLumapack";
              second.title = L"Corvina图片压缩软件";
              const bool first_instance = second.Check();
              // Passes only when Check reports another instance and the fake raise ran once on the
              // window matched by class and title.
              return !first_instance && raised == 1 ? 0 : 1;
            }),
            0);
  // Released: a new process is first.
  first.Release();
  EXPECT_EQ(first.mutex, nullptr);
  EXPECT_EQ(InChild([] {
              CSingleExe again;
              again.name = L"MUTEX_Lumapack";
              return again.Check() ? 0 : 1;
            }),
            0);
  first.Reset();
  // Reset empties the name, turns activate back on and restores a 120000 ms timeout, yet the title
  // set earlier survives.
  EXPECT_TRUE(first.name.empty() && first.activate && first.timeoutMs == 120000u);
  EXPECT_EQ(first.title, L"Corvina图片压缩软件");
}

TEST(SingleExe, FindWindowWithTimeoutPolls) {
  std::atomic<int> calls{0};
  SetSingleExeWindowCalls({[&](const wchar_t*, const wchar_t*) -> HWND {
                             // The third lookup succeeds, so a long timeout must return the window
                             // after two misses.
                             return ++calls >= 3 ? reinterpret_cast<HWND>(7) : nullptr;
                           },
                           nullptr});
  EXPECT_EQ(FindWindowWithTimeout(L"c", L"", 0), nullptr);
  EXPECT_EQ(calls, 1);  // a time-out of 0 is one attempt
  calls = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FindWindowWithTimeout(L"c", L"", 30000), reinterpret_cast<HWND>(7));
  // The two failed attempts took at least 190 ms in all, so the search waits between attempts
  // instead of spinning.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  SetSingleExeWindowCalls({});
  // With no lookup installed nothing is found, and the search returns null once 50 ms have passed.
  EXPECT_EQ(FindWindowWithTimeout(L"c", L"", 50), nullptr);
}

TEST(SharedMemoryBlock, CarriesThePortToAnotherProcess) {
  testsupport::ScopedXdgEnv env;
  SharedMemoryBlock empty;
  EXPECT_FALSE(empty.Create());
  SharedMemoryBlock unnamed(L"", 4);
  // An empty name is refused by both Create and Open.
  EXPECT_FALSE(unnamed.Create());
  EXPECT_FALSE(unnamed.Open());
  SharedMemoryBlock server(L"LumapackSocketSharedMemory", 4);
  ASSERT_TRUE(server.Create());
  HANDLE first = server.mapping;
  ASSERT_TRUE(server.Create());
  // Calling Create again keeps the existing mapping.
  EXPECT_EQ(server.mapping, first);  // created once
  ASSERT_TRUE(server.WriteInt32(40123));
  // The child knows only the name, so the port can reach it only through the shared mapping.
  EXPECT_EQ(InChild([] {
              SharedMemoryBlock client(L"LumapackSocketSharedMemory", 4);
              std::int32_t port = 0;
              return client.Open() && client.ReadInt32(port) && port == 40123 ? 0 : 1;
            }),
            0);
}

TEST(ProcessHelpers, ElevationAndOsName) {
  EXPECT_EQ(IsProcessElevated(static_cast<DWORD>(::getpid())), ::geteuid() == 0 ? 1 : 0);
  // A pid far beyond usual ranges reports 0.
  EXPECT_EQ(IsProcessElevated(0x7ffffff0), 0);
  EXPECT_TRUE(QueryOsVersionInfo());
  EXPECT_NE(GetWindowsVersionName(), L"unknown");
}

}  // namespace
