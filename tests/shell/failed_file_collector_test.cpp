/*
 * Checks how CFailedFileCollector groups failed file names by reason and counts outcomes: Add
 * takes its reason only with code -1 and a non-empty reason, callers touching GetFiles or counters
 * hold its mutex, and concurrent Add loses nothing.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/failed_file_collector.h"

namespace {

TEST(FailedFileCollector, AddFilesByReasonAndCode) {
  CFailedFileCollector c;
  struct Case {
    const wchar_t* name;
    const wchar_t* reason;
    int code;
  };
  const Case cases[] = {
      {L"a", L"", -1},            // empty reason: default
      {L"b", L"格式不支持", -1},  // own reason
      {L"c", L"格式不支持", 0},   // any other code ignores the reason
      {L"d", L"格式不支持", -1},
      {L"e", L"x", 5},
  };
  // Traced: a, c and e go under the default reason, b and d under their own, so five failures fall
  // into two groups.
  for (const auto& k : cases) c.Add(k.name, k.reason, k.code);
  EXPECT_EQ(c.failed, 5);
  EXPECT_EQ(c.failures.size(), 2u);
  EXPECT_EQ(c.failures[L"文件压缩失败"], (std::vector<std::wstring>{L"a", L"c", L"e"}));
  EXPECT_EQ(c.failures[L"格式不支持"], (std::vector<std::wstring>{L"b", L"d"}));
}

TEST(FailedFileCollector, OwnersPatternAndClear) {
  CFailedFileCollector c;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.GetFiles(kReasonUserCancelled).push_back(L"x");
    ++c.cancelled;
    ++c.succeeded;
  }
  // Asking about an unknown reason adds an empty group.
  EXPECT_TRUE(c.GetFiles(L"never").empty());
  EXPECT_EQ(c.failures.count(L"never"), 1u);  // the empty entry stays until Clear
  c.Clear();
  EXPECT_TRUE(c.failures.empty());
  EXPECT_EQ(c.succeeded + c.failed + c.cancelled, 0);
}

TEST(FailedFileCollector, AddFromManyThreads) {
  CFailedFileCollector c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&c] {
      // 4 threads × 500 calls gives 2000, so a lost update would show in both counts.
      for (int i = 0; i < 500; ++i) c.Add(L"f", L"r", -1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.failed, 2000);
  EXPECT_EQ(c.failures[L"r"].size(), 2000u);
}

}  // namespace
