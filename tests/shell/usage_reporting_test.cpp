// Usage reporting: no event leaves without a configured web host; with one, the events of
// the foundation and of the web layer are posted as escaped form fields.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/json_record.h"
#include "shell/main/usage_reporting.h"
#include "shell/periphery/services_config.h"
#include "shell/webdlg/web_pages.h"
#include "shell_env.h"
#include "win32/text.h"

namespace {

struct Posts {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> sent;
  size_t Count() {
    std::lock_guard<std::mutex> l(m);
    return sent.size();
  }
};

TEST(UsageReporting, NothingLeavesWithoutAWebHost) {
  for (const wchar_t* url : {L"", L"ftp://usage.test/u", L"usage.test/u"}) {
    Posts posts;
    InstallUsageReporting(url, [&](const std::string& u, const std::string& b) {
      std::lock_guard<std::mutex> l(posts.m);
      posts.sent.push_back({u, b});
      return true;
    });
    ReportUsageEvent(L"MainWnd", L"<开始转换>按钮", L"click", {{L"result", L"1"}});
    ReportPageLoadFailure(L"https://svc.test/x?data=1");
    CUsageReporter direct(url, [&](const std::string&, const std::string&) { return true; });
    EXPECT_FALSE(direct.Send(L"1", L"{}"));
    RemoveUsageReporting();
    EXPECT_EQ(posts.Count(), 0u) << win32::WideToUtf8Str(url);
  }
}

TEST(UsageReporting, EventsOfBothLayersArePostedToTheConfiguredHost) {
  Posts posts;
  InstallUsageReporting(L"https://usage.test/collect", [&](const std::string& u, const std::string& b) {
    std::lock_guard<std::mutex> l(posts.m);
    posts.sent.push_back({u, b});
    return true;
  });
  ReportUsageEvent(L"MainWnd", L"btn", L"click", {{L"result", L"1"}});
  ReportPageLoadFailure(L"https://svc.test/x?data=secret");
  // Posting runs on a thread of its own: five minutes are room for a slow, busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (posts.Count() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  RemoveUsageReporting();
  ASSERT_EQ(posts.Count(), 2u);
  EXPECT_EQ(posts.sent[0].first, "https://usage.test/collect");
  EXPECT_EQ(posts.sent[0].second.rfind("data=%7B", 0), 0u) << posts.sent[0].second;
  EXPECT_NE(posts.sent[0].second.find("&type=1"), std::string::npos);
  EXPECT_NE(posts.sent[1].second.find("&type=3"), std::string::npos);
  // The page's query (user and session ids) does not leave.
  EXPECT_EQ(posts.sent[1].second.find("secret"), std::string::npos);
  // Form values cannot add fields of their own.
  EXPECT_EQ(CUsageReporter::BuildBody(L"1&x=2", L"a=b&c"), "data=a%3Db%26c&type=1%26x%3D2");
}

using UsageConfigTest = shelltest::ShellEnv;

TEST_F(UsageConfigTest, TheHostComesFromServicesIniAndMustBeAWebAddress) {
  const struct {
    const char* line;
    std::wstring url;
  } cases[] = {{"Url=https://usage.test/c", L"https://usage.test/c"}, {"Url=", L""}, {"Url=file:///tmp/x", L""}};
  for (const auto& c : cases) {
    const auto path = root / "services.ini";
    WriteBytes(path, std::string("[Usage]\n") + c.line + "\n");
    CServicesConfig config;
    ASSERT_TRUE(config.LoadFile(W(path)));
    EXPECT_EQ(config.usageUrl, c.url) << c.line;
  }
}

}  // namespace
