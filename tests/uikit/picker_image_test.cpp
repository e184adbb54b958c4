// The file picker on a scripted chooser, and the image control's loads from files and URLs.
#include <gtest/gtest.h>
#include <poll.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <type_traits>

#include "uikit/controls/image_ex.h"
#include "uikit/controls/register.h"
#include "uikit/file_picker.h"
#include "uikit_test_util.h"
#include "win32/unique_fd.h"
#include "win32/window.h"

using namespace SOUI;

namespace {

class Picker : public uikit_test::UiTest {
 protected:
  void TearDown() override {
    win32::SetFileDialogHook(nullptr);
    UiTest::TearDown();
  }
};

TEST_F(Picker, ResultsAndCodesTable) {
  struct Case { unsigned options; std::vector<std::wstring> answer; int code; std::vector<std::wstring> results; };
  const std::vector<Case> cases = {
      {0x1068, {L"/media/disk/"}, 101, {L"/media/disk"}},
      {0x1068, {L"/"}, 101, {L"/"}},  // the root stays a folder
      {0x1248, {L"/a/x.jpg", L"/a/y.png"}, 101, {L"/a/x.jpg", L"/a/y.png"}},
      {0x1248, {L"/a/dir/"}, 101, {L"/a/dir/"}},  // files keep their names as given
      {0x1268, {}, 100, {}},
  };
  for (const auto& c : cases) {
    win32::FileDialogOptions seen;
    bool stacked = false;
    win32::SetFileDialogHook([&](const win32::FileDialogOptions& o) {
      seen = o;
      stacked = !CModalDlgStack::Instance().Stack().empty();
      return c.answer;
    });
    CDlgFileSel dlg;
    dlg.options = c.options;
    dlg.AddFilter(L"图片", L"*.jpg;*.png").AddFilter(L"nothing", L"");
    EXPECT_EQ(dlg.DoModal(nullptr), c.code);
    EXPECT_EQ(dlg.results, c.results);
    EXPECT_TRUE(stacked);
    EXPECT_TRUE(CModalDlgStack::Instance().Stack().empty());
    EXPECT_EQ(seen.selectFolder, (c.options & FOS_PICKFOLDERS) != 0);
    EXPECT_EQ(seen.multiSelect, (c.options & FOS_ALLOWMULTISELECT) != 0);
    ASSERT_EQ(dlg.filters.size(), 1u);  // an empty pattern adds nothing
    ASSERT_EQ(seen.filters.size(), 1u);
    EXPECT_EQ(seen.filters[0].patterns, (std::vector<std::wstring>{L"*.jpg", L"*.png"}));
  }
}

TEST_F(Picker, SecondRunHoldsOnlyItsOwnChoiceAndARecallDropsTheAnswer) {
  CDlgFileSel dlg;
  int run = 0;
  win32::SetFileDialogHook([&](const win32::FileDialogOptions&) {
    ++run;
    if (run == 3) dlg.Recall();
    return std::vector<std::wstring>{run == 1 ? L"/one" : L"/two"};
  });
  dlg.DoModal(nullptr);
  dlg.DoModal(nullptr);
  EXPECT_EQ(dlg.results, (std::vector<std::wstring>{L"/two"}));
  EXPECT_EQ(dlg.DoModal(nullptr), 100);
  EXPECT_TRUE(dlg.results.empty());
  EXPECT_EQ(dlg.GetHwnd(), nullptr);
}

class ImageLoads : public uikit_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (IsSkipped()) return;
    RegisterProgramControlsSecond(uikit_test::App());
    dir = std::filesystem::temp_directory_path() / ("lp_imgex_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    png = (dir / "head.png").string();
    SAutoRefPtr<IBitmap> b = IBitmap::Create(20, 20);
    ASSERT_TRUE(b->SaveAsPng(SStringW(std::filesystem::path(png).wstring().c_str())));
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    UiTest::TearDown();
  }
  std::filesystem::path dir;
  std::string png;
};

TEST_F(ImageLoads, FileUrlsLoadWithoutNetworkAndEmptyUrlsClear) {
  SImageWndEx img;
  const std::wstring wpng = std::filesystem::path(png).wstring();
  img.SetAttribute(L"shape", L"circle");
  img.SetAttribute(L"url", SStringW((L"FILE:///" + wpng).c_str()));
  img.WaitIdleForTesting();
  {
    std::lock_guard<std::mutex> g(img.Record()->lock);
    ASSERT_NE(img.Record()->picture, nullptr);
    // Round: a corner is transparent.
    EXPECT_EQ(GetAValue(img.Record()->picture->GetPixel(0, 0)), 0);
  }
  img.SetAttribute(L"url", L"");
  std::lock_guard<std::mutex> g(img.Record()->lock);
  EXPECT_EQ(img.Record()->picture, nullptr);
}

// The shape is set on the UI thread while loaders read it on their workers: the flag is an
// atomic, and the last shape set is the one the last load draws.
TEST_F(ImageLoads, ShapeChangesWhileLoadingAreSeenByTheWorkers) {
  static_assert(std::is_same_v<decltype(CASyncBitmap::round), std::atomic<bool>>);
  SImageWndEx img;
  const SStringW url((L"file:///" + std::filesystem::path(png).wstring()).c_str());
  for (int i = 0; i < 20; ++i) {
    img.SetAttribute(L"shape", i % 2 ? L"circle" : L"rect");
    img.SetAttribute(L"url", url);
  }
  img.SetAttribute(L"shape", L"circle");
  img.SetAttribute(L"url", L"");
  img.SetAttribute(L"url", url);
  img.WaitIdleForTesting();
  std::lock_guard<std::mutex> g(img.Record()->lock);
  ASSERT_NE(img.Record()->picture, nullptr);
  EXPECT_EQ(GetAValue(img.Record()->picture->GetPixel(0, 0)), 0);
}

TEST_F(ImageLoads, AttributesTable) {
  SImageWndEx img;
  EXPECT_FALSE(img.SetAttribute(L"shape", L"Circle"));
  EXPECT_FALSE(img.SetAttribute(L"filter", L"best"));
  EXPECT_TRUE(img.SetAttribute(L"filter", L"high"));
  const SStringW url((L"file:///" + std::filesystem::path(png).wstring()).c_str());
  img.SetAttribute(L"url_changeLoad", L"1");
  img.SetAttribute(L"url", url);
  img.SetAttribute(L"url", url);
  EXPECT_EQ(img.LoadsStarted(), 1);
  SImageWndEx twice;
  twice.SetAttribute(L"url", url);
  twice.SetAttribute(L"url", url);
  EXPECT_EQ(twice.LoadsStarted(), 2);
  SImageWndEx none;
  none.SetAttribute(L"url_retries", L"0");
  none.SetAttribute(L"url", url);
  none.WaitIdleForTesting();
  std::lock_guard<std::mutex> g(none.Record()->lock);
  EXPECT_EQ(none.Record()->picture, nullptr);
}

// The server answers nothing, and the download would wait three minutes for it: destroying
// the control stops the download instead, far sooner than its limit on any machine, and closes
// its connection.
TEST_F(ImageLoads, DestroyingTheControlStopsAStalledDownloadAtOnce) {
  // A server that accepts and never answers.
  win32::UniqueFd srv(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(srv.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(srv.get(), 4), 0);
  socklen_t len = sizeof a;
  getsockname(srv.get(), reinterpret_cast<sockaddr*>(&a), &len);
  auto img = std::make_unique<SImageWndEx>();
  img->SetAttribute(L"url_torecv", L"180000");
  img->SetAttribute(L"url_retries", L"1");
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(ntohs(a.sin_port)) + L"/head.png";
  img->SetAttribute(L"url", SStringW(url.c_str()));
  win32::UniqueFd peer(accept(srv.get(), nullptr, nullptr));
  ASSERT_TRUE(peer.valid());
  // The request has arrived: the download now waits for the answer.
  pollfd pfd{peer.get(), POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 300000), 1);
  const auto t0 = std::chrono::steady_clock::now();
  img.reset();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 60);
  // The connection went with the download: past the request, the server reads its end.
  char buf[4096];
  ssize_t n = 0;
  while ((n = recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0) {
  }
  EXPECT_EQ(n, 0);
}

}  // namespace
