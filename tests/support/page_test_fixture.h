#pragma once
// The frame of a module page test: a private home with "out" and "src" folders, the host
// window, the business object on scripted dialogs and a roomy disk, the recording page that
// the host hands its messages to, and the usage events the run sends. A test's own SetUp
// puts its module's business object and settings in between the steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/global_setting.h"
#include "foundation/json_record.h"
#include "foundation/task_pool.h"
#include "support/page_host_window.h"
#include "support/page_test_doubles.h"
#include "support/scripted_dialogs.h"
#include "support/temp_env.h"

namespace testsupport {

template <class Bll, class Page, class Core>
class PageTestFixture : public ::testing::Test {
 protected:
  using HostWindow = PageHostWindow<Core>;

  // The home (prefix names its folder) with empty "out" and "src", no product sub-folder made
  // yet, and the host window.
  void OpenHome(const char* prefix) {
    env_.emplace(prefix, false);
    ASSERT_FALSE(env_->root().empty());
    home = env_->root();
    out = home / "out";
    src = home / "src";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(src);
    GlobalSetting::Instance().doneCreatDir = false;
    host = std::make_unique<HostWindow>();
  }
  // Takes b (deleted in ClosePage) and gives it scripted dialogs and a roomy disk.
  void UseScriptedWorld(Bll* b) {
    bll = b;
    auto d = std::make_unique<ScriptedDialogs>();
    dialogs = d.get();
    bll->SetDialogs(std::move(d));
    bll->disks = RoomyDisks();
  }
  // The recording page on the business object; the usage events are collected from now on.
  void OpenPage() {
    page = std::make_unique<Page>(host->hwnd, bll);
    host->page = page.get();
    SetUsageEventSink([this](const std::wstring&, const std::wstring& json) { usage.push_back(json); });
  }
  // Undoes the steps: the gate opened, the workers given time to end (busy tells whether one
  // still runs), the host closed before the page and the business object, so that pending
  // sends complete before the pool joins its workers.
  void ClosePage(const std::function<bool()>& busy) {
    SetUsageEventSink({});
    CTaskThreadPool::SetTestHooks(nullptr, nullptr);
    TaskGate::open = true;
    if (bll != nullptr) {
      EXPECT_TRUE(HostWindow::Pump([&] { return !busy(); })) << "a worker still runs at the close";
    }
    host.reset();
    page.reset();
    delete bll;
    bll = nullptr;
    env_.reset();
  }

  std::optional<ScopedXdgEnv> env_;
  std::filesystem::path home, out, src;
  std::unique_ptr<HostWindow> host;
  Bll* bll = nullptr;
  ScriptedDialogs* dialogs = nullptr;
  std::unique_ptr<Page> page;
  std::vector<std::wstring> usage;
};

}  // namespace testsupport
