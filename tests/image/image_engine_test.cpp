// The picture engine: tables, records, settings file, item store, tasks and queueing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <set>
#include <filesystem>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "support/child_body.h"
#include "support/temp_env.h"
#include "support/work_name_swaps.h"
#include "foundation/os_bridge.h"
#include "modules/image/img_convert_task.h"
#include "modules/image/img_item.h"
#include "modules/image/img_settings.h"
#include "modules/image/option_table.h"
#include "modules/image/task_pool.h"
#include "win32/profile.h"
#include "win32/text.h"

namespace fs = std::filesystem;
using lptest::PictureFixtures;

namespace {

// Converts a path to the engine's wide SStringW through its UTF-8 string form, so fixture and
// temporary paths can be passed to calls that take wide text.
SStringW W(const fs::path& p) { return SStringW(win32::Utf8ToWideStr(p.string())); }

// Every test runs with its own home, data and runtime folders.
class PictureEngineTest : public ::testing::Test {
 protected:
  // Each test gets a fresh scoped environment; an empty root means it could not be made, so the
  // test stops before anything is written. The out folder under that home keeps one test's outputs
  // apart from another's.
  void SetUp() override {
    env_.emplace("lp-imghome-", false);
    ASSERT_FALSE(env_->root().empty());
    home = env_->root();
    out = home / "out";
    fs::create_directories(out);
  }
  // Passes an empty set of window calls before the environment goes. This replaces any hooks a
  // WindowRecorder installed, whose lambdas capture a recorder that no longer exists once the test
  // body has ended.
  void TearDown() override {
    foundation::detail::SetWindowCallsForTesting({});
    env_.reset();
  }
  // Resolves a fixture in the folder shared by the whole run. PictureFixtures::Get makes that
  // folder on first use.
  static SStringW Src(const char* name) { return W(PictureFixtures::Get().Path(name)); }

  // Held as optional so it can be built in SetUp and destroyed at a chosen point in TearDown,
  // after the window hooks are cleared.
  std::optional<testsupport::ScopedXdgEnv> env_;
  fs::path home, out;
};

TEST_F(PictureEngineTest, FormatTableAndLookups) {
  CiOptionTable* t = CiOptionTable::Instance();
  // Building the map twice gives the same 83 entries, so a second build on the singleton does not
  // pile up duplicates.
  EXPECT_EQ(t->BuildInputFormatMap().size(), 83u);
  EXPECT_EQ(t->BuildInputFormatMap().size(), 83u);
  EXPECT_EQ(t->GetInputFormats().size(), 81u);
  EXPECT_EQ(t->GetOutputFormats().size(), 56u);
  PictureFormatRow jpg = t->GetFormat(32);
  EXPECT_EQ(jpg.extension, L"jpg");
  EXPECT_EQ(jpg.formatName, L"JPG");
  // An unknown id is not an error: it gives a row with formatId 92 and an empty extension.
  EXPECT_EQ(t->GetFormat(9999).formatId, 92);
  EXPECT_TRUE(t->GetFormat(9999).extension.IsEmpty());
  auto in = t->GetInputExtensions();
  // The table decides each direction separately. GIF is in neither list, ICO and SVG are inputs
  // only, and BRF is an output only.
  EXPECT_FALSE(in.count(L"gif"));
  EXPECT_TRUE(in.count(L"ico"));
  EXPECT_TRUE(in.count(L"svg"));
  EXPECT_FALSE(in.count(L"brf"));
  auto outs = t->GetOutputFormats();
  auto isOut = [&](const wchar_t* name) {
    return std::any_of(outs.begin(), outs.end(), [&](const PictureFormatRow& r) { return r.formatName == name; });
  };
  EXPECT_TRUE(isOut(L"BRF"));
  EXPECT_FALSE(isOut(L"GIF"));
  EXPECT_FALSE(isOut(L"ICO"));
  EXPECT_FALSE(isOut(L"SVG"));
  EXPECT_EQ(t->NameOf(t->modeNames, 3), L"指定大小(报考专用)");
  // A separately constructed table, not the singleton. Index 5 lies past its four preset names,
  // and NameOf answers with empty text instead of failing.
  CiOptionTable local;
  EXPECT_TRUE(local.NameOf(local.presetNames, 5).IsEmpty());
  EXPECT_EQ(local.presetNames.size(), 4u);
}

TEST_F(PictureEngineTest, RecordsAndOutputFolder) {
  CImgConvertParam p;
  p.outputFolder = L"/x/out/";
  // With createSubFolder set, the fixed subfolder name is appended after exactly one '/', whether
  // or not outputFolder already ends in one. Without it, the folder comes back exactly as stored,
  // trailing slash included.
  EXPECT_EQ(p.GetOutputFolder(), L"/x/out/Corvina图片压缩软件");
  p.outputFolder = L"/x/out";
  EXPECT_EQ(p.GetOutputFolder(), L"/x/out/Corvina图片压缩软件");
  p.createSubFolder = false;
  EXPECT_EQ(p.GetOutputFolder(), L"/x/out");
  p.outputFolder = L"/x/out/";
  EXPECT_EQ(p.GetOutputFolder(), L"/x/out/");
  CImgTaskResult r;
  // A fresh result starts as the failure code 3 and not cancelled. The failure tests below expect
  // 3, and the success checks expect 2.
  EXPECT_EQ(r.resultCode, 3);
  EXPECT_EQ(r.cancelled, 0);
  struct Case { std::uint32_t bytes; const wchar_t* text; };
  // Sizes step up in units of 1024 and always show two decimals. 1536 gives 1.50KB, 1023 stays in
  // bytes because it is below 1024, and 1048576 gives 1.00MB.
  for (const Case& c : {Case{1536, L"1.50KB"}, Case{500, L"500.00B"}, Case{1048576, L"1.00MB"}, Case{1023, L"1023.00B"}})
    EXPECT_EQ(FormatAnalyzedSize(c.bytes), c.text);
}

TEST_F(PictureEngineTest, ParametersFileRoundTripsAndReadsEdgeValues) {
  SStringW path = W(out / "config_img.ini");
  CiFileArgCmps ini;
  // Open answers 0 or 1 for a usable file. Here the file does not exist yet, so Load fills in the
  // defaults: 204800 bytes, and format 32, which is the JPG row.
  ASSERT_LE(ini.Open(path.c_str()), 1);
  ini.Load();
  EXPECT_EQ(ini.saved.fileSize, 204800u);
  EXPECT_EQ(ini.saved.formatId, 32);
  CiImgParam p = ini.saved;
  p.outputFolder = L"/some/where/";
  p.outputType = 1;
  p.SetOutputFormat(L"PNG");
  p.mode = 3;
  p.fastQuality = 2;
  p.ratioQuality = 44;
  p.ratioSize = 0.333;
  p.pixelWidth = 640;
  p.pixelHeight = 480;
  p.fileSize = 4293918720u;
  ini.SetParam(p);
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(win32::ProfileGetString(L"IMGPARAM", L"ratio_size", path.c_str()), L"33");
  // The size is written as a signed 32-bit value. 4293918720 - 2^32 = -1048576, and on reading it
  // becomes the same unsigned value again.
  EXPECT_EQ(win32::ProfileGetString(L"IMGPARAM", L"filesize", path.c_str()), L"-1048576");
  // The format is written as its lowercase extension, and reading it back gives formatId 62 with
  // the name PNG.
  EXPECT_EQ(win32::ProfileGetString(L"IMGPARAM", L"format", path.c_str()), L"png");
  CiFileArgCmps again;
  again.Open(path.c_str());
  again.Load();
  const CiImgParam& q = again.saved;
  EXPECT_EQ(q.outputFolder, L"/some/where/");
  EXPECT_EQ(q.outputType, 1);
  EXPECT_EQ(q.formatId, 62);
  EXPECT_EQ(q.formatName, L"PNG");
  EXPECT_EQ(q.mode, 3);
  EXPECT_EQ(q.fastQuality, 2);
  EXPECT_EQ(q.ratioQuality, 44);
  // The ratio is stored as a whole percent. 0.333 is written as "33" and reads back as 0.33, not
  // 0.333.
  EXPECT_DOUBLE_EQ(q.ratioSize, 0.33);
  EXPECT_EQ(q.pixelWidth, 640);
  EXPECT_EQ(q.fileSize, 4293918720u);

  struct Case { const wchar_t* key; const wchar_t* value; };
  // Raw writes into the file test the fallbacks. Uppercase "PNG" is not recognised and falls back
  // to the default format 32, an empty filesize gives 204800, and "50" becomes 0.5.
  WritePrivateProfileStringW(L"IMGPARAM", L"format", L"PNG", path.c_str());
  WritePrivateProfileStringW(L"IMGPARAM", L"filesize", L"", path.c_str());
  WritePrivateProfileStringW(L"IMGPARAM", L"ratio_size", L"50", path.c_str());
  again.Load();
  EXPECT_EQ(again.saved.formatId, 32);
  EXPECT_EQ(again.saved.fileSize, 204800u);
  EXPECT_DOUBLE_EQ(again.saved.ratioSize, 0.5);
  CiImgSettings s;
  s.current = again.saved;
  s.current.mode = 1;
  // Mode 1 takes its scale from the ratio: 0.5 gives scalePercent 50.
  EXPECT_EQ(s.ToConvertParam().scalePercent, 50);
}

// Every whole percent survives the trip through the ratio, the settings file and the
// conversion record (a truncating conversion gives back 29, 57 and 58 one lower).
TEST_F(PictureEngineTest, ScalePercentsSurviveTheRatioRoundTrip) {
  for (int percent = 1; percent <= 100; ++percent) {
    CiImgSettings s;
    s.current.mode = 1;
    s.current.ratioSize = percent / 100.0;
    EXPECT_EQ(RatioPercent(s.current.ratioSize), percent);
    EXPECT_EQ(s.ToConvertParam().scalePercent, percent);
  }
  SStringW path = W(out / "ratio.ini");
  CiFileArgCmps ini;
  ASSERT_LE(ini.Open(path.c_str()), 1);
  ini.Load();
  // Only the three percents that truncation gets wrong go through the file. Each one overwrites
  // the same ratio.ini, and a fresh reader loads it, so no value is served from memory.
  for (int percent : {29, 57, 58}) {
    CiImgParam p = ini.saved;
    p.ratioSize = percent / 100.0;
    ini.SetParam(p);
    ASSERT_TRUE(ini.Save());
    CiFileArgCmps again;
    again.Open(path.c_str());
    again.Load();
    EXPECT_EQ(RatioPercent(again.saved.ratioSize), percent);
  }
}

TEST_F(PictureEngineTest, SettingsSettersAndConversionRecord) {
  CiImgSettings s;
  // The setters store their value even when they return false: the 120 still reaches ini.saved.
  EXPECT_TRUE(s.SetPixelWidth(100));
  EXPECT_FALSE(s.SetPixelWidth(120));
  EXPECT_EQ(s.ini.saved.pixelWidth, 120);
  s.SetRatioSize(0.5);
  EXPECT_TRUE(s.SetRatioSize(0.504));
  struct Case { int mode; int preset; int quality; };
  // Only mode 0 uses the preset, with 0, 1 and 2 giving quality 35, 21 and 49. An unknown preset
  // (7) or any other mode gives 35.
  for (const Case& c : {Case{0, 0, 35}, Case{0, 1, 21}, Case{0, 2, 49}, Case{0, 7, 35}, Case{1, 1, 35}, Case{3, 2, 35}}) {
    s.current.mode = c.mode;
    s.current.fastQuality = c.preset;
    EXPECT_EQ(s.ToConvertParam().quality, c.quality) << c.mode << " " << c.preset;
  }
  s.current.mode = 2;
  // Mode 2 takes the width from pixelWidth, leaves the scale at 100% and sets no target size.
  CImgConvertParam p = s.ToConvertParam();
  EXPECT_EQ(p.width, 120);
  EXPECT_EQ(p.scalePercent, 100);
  EXPECT_EQ(p.targetFileSize, 0);
  EXPECT_EQ(p.outputType, 1);
  CiImgParam f;
  f.SetOutputFormat(L"BMP");
  EXPECT_EQ(f.formatId, 6);
  // A trailing space makes the name unrecognised, and the format falls back to 32.
  f.SetOutputFormat(L"bmp ");
  EXPECT_EQ(f.formatId, 32);
}

TEST_F(PictureEngineTest, ItemStoreKeepsIndexesAndShares) {
  CiImgItemStore store;
  for (const wchar_t* p : {L"/a/1.jpg", L"/a/2.jpg", L"/a/3.jpg"}) {
    CiImgItem item;
    item.sourcePath = p;
    // The store is keyed by sourcePath. Adding a path that is already there replaces that row in
    // place, so the count stays 3 and the row stays at index 1.
    store.AddOrUpdate(item);
  }
  CiImgItem replaced;
  replaced.sourcePath = L"/a/2.jpg";
  replaced.sizeText = L"x";
  store.AddOrUpdate(replaced);
  EXPECT_EQ(store.Count(), 3u);
  EXPECT_EQ(store.CopyAt(1).sizeText, L"x");
  // Removing a row shifts the later rows down, so /a/3.jpg moves from index 2 to index 1.
  store.RemoveAt(1);
  EXPECT_EQ(store.IndexOf(L"/a/3.jpg"), 1);
  EXPECT_EQ(store.IndexOf(L"/a/2.jpg"), -1);
  // CopyAt hands back a copy, but its progress points at the same atomic as the stored row. The
  // write is therefore seen by TakeProgress, which returns the value and then resets it to 0.
  store.CopyAt(0).progress->store(57);
  EXPECT_EQ(store.TakeProgress(L"/a/1.jpg"), 57);
  EXPECT_EQ(store.TakeProgress(L"/a/1.jpg"), 0);
  // The error values differ: a bad index gives -2 and an unknown path gives -1.
  EXPECT_EQ(store.SetActionAt(5, 1), -2);
  EXPECT_EQ(store.SetResultSize(L"/nope", 1), -1);

  fs::create_directories(home / "data/Lumapack/module-image");
  fs::path raw = out / "Shot.CR2";
  { std::ofstream(raw) << "raw"; }
  // A raw source gets a PNG work file named after its stem in the module's data folder. A second
  // record of the same source gets "_0" appended instead of overwriting the first file.
  CiImgItem r1 = MakeImageItemRecord(W(raw));
  CiImgItem r2 = MakeImageItemRecord(W(raw));
  EXPECT_EQ(r1.fileName, L"Shot.CR2");
  EXPECT_EQ(r1.extension, L"cr2");
  EXPECT_EQ(r1.tempFile, W(home / "data/Lumapack/module-image/Shot.png"));
  EXPECT_EQ(r2.tempFile, W(home / "data/Lumapack/module-image/Shot_0.png"));
  EXPECT_TRUE(fs::exists(home / "data/Lumapack/module-image/Shot_0.png"));
  EXPECT_NE(r1.heldFile, nullptr);
  r1.DeleteTempFile();
  r2.DeleteTempFile();
  EXPECT_FALSE(fs::exists(home / "data/Lumapack/module-image/Shot.png"));
  // A path with no dot still gets a trailing dot in fileName, and its extension stays empty. A
  // .cr3 source gets no work file at all.
  CiImgItem noDot = MakeImageItemRecord(L"/a/noext");
  EXPECT_EQ(noDot.fileName, L"noext.");
  EXPECT_TRUE(noDot.extension.IsEmpty());
  EXPECT_TRUE(MakeImageItemRecord(L"/a/raw.cr3").tempFile.IsEmpty());
}

TEST_F(PictureEngineTest, ProgressWindowsNeverGoDown) {
  auto percent = std::make_shared<std::atomic<std::int32_t>>(0);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The two reporters share one percent and one cancel flag. Each maps its own stage onto a
  // window: resize covers 20..40 and save covers 85..100.
  CCMNProgress resize(percent, cancel, 2);
  resize.base = 20;
  resize.span = 20;
  resize.tag = "Resiz";
  resize.tagFilter = true;
  CCMNProgress save(percent, cancel, 1);
  save.base = 85;
  save.span = 15;
  save.tag = "Save/";
  save.tagFilter = true;
  // Worked example: 20 + 20 * 50 / 100 = 30.
  resize.OnProgress("Resize/Image/x", 50, 100);
  EXPECT_EQ(percent->load(), 30);
  // With tagFilter set, save ignores a stage name that does not begin with its tag "Save/", so the
  // percent stays at 30.
  save.OnProgress("Resize/Image/x", 100, 100);
  EXPECT_EQ(percent->load(), 30);
  // Going back to 10% would give 22, which is lower than 30, so it is ignored. A total of 0 is
  // skipped rather than divided by.
  resize.OnProgress("Resize/Image/x", 10, 100);
  EXPECT_EQ(percent->load(), 30);
  resize.OnProgress("Resize/Image/x", 10, 0);
  EXPECT_EQ(percent->load(), 30);
  resize.OnProgress("Resize/Image/x", 100, 100);
  EXPECT_EQ(percent->load(), 40);
  EXPECT_FALSE(resize.IsCancelled());
  // The cancel flag is shared, so setting it makes every reporter on it report cancelled.
  cancel->store(true);
  EXPECT_TRUE(save.IsCancelled());
}

// Each mode and preset through the conversion task on every fixture kind.
TEST_F(PictureEngineTest, ConversionTaskRunsEveryModeAndPreset) {
  struct Mode { int mode; int preset; };
  const Mode modes[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {2, 0}, {3, 0}};
  const char* inputs[] = {"photo.jpg", "alpha.png", "photo.bmp", "photo.gif", "two.tif", "orient6.jpg", "cmyk.jpg", "two.ico"};
  // Each mode meets each input once, the output format turning through JPG, PNG and BMP.
  const wchar_t* formats[] = {L"jpg", L"png", L"bmp"};
  // turn is not reset for each mode. Because 8 inputs mod 3 formats leaves 2, each mode starts on
  // a different format: the second mode begins at turn 8, so its photo.jpg goes out as BMP.
  int turn = 0;
  {
    for (const Mode& m : modes) {
      CiImgSettings s;
      s.current.mode = m.mode;
      s.current.fastQuality = m.preset;
      // Every field is set at once, and each mode reads only its own: the ratio for mode 1, 64x48
      // for mode 2, and 30000 bytes for mode 3.
      s.current.ratioSize = 0.5;
      s.current.pixelWidth = 64;
      s.current.pixelHeight = 48;
      s.current.fileSize = 30000;
      for (const char* in : inputs) {
        const wchar_t* format = formats[turn++ % 3];
        s.current.SetOutputFormat(format);
        CImgConvertParam param = s.ToConvertParam();
        SCOPED_TRACE(std::string(in) + " " + win32::WideToUtf8Str(format) + " mode " + std::to_string(m.mode) +
                     " preset " + std::to_string(m.preset));
        CImgConvertTask task;
        task.param = param;
        task.progress = std::make_shared<std::atomic<std::int32_t>>(0);
        CImgTaskResult r;
        r.sourcePath = Src(in);
        fs::path dst = out / (std::string(in) + "." + win32::WideToUtf8Str(format));
        r.outputPath = W(dst);
        ASSERT_TRUE(task.Run(&r));
        EXPECT_EQ(r.resultCode, 2) << win32::WideToUtf8Str(r.errorText.c_str());
        EXPECT_EQ(r.cancelled, 0);
        // A finished task leaves its progress at exactly 100.
        EXPECT_EQ(task.progress->load(), 100);
        ASSERT_TRUE(fs::exists(dst));
        std::string id = lptest::Identify(dst);
        if (m.mode == 2) {
          // Identify prints "FORMAT WIDTH HEIGHT", so mode 2 must give exactly 64x48, whatever the
          // source's proportions.
          EXPECT_NE(id.find(" 64 48"), std::string::npos) << id;
        }
        if (m.mode == 3) {
          EXPECT_LE(fs::file_size(dst), 30000u);
        }
        // Output names repeat across modes, so each file is removed to make sure the next run of
        // that name writes a new one.
        fs::remove(dst);
      }
    }
  }
}

TEST_F(PictureEngineTest, FailedConversionLeavesNoFileAndSaysWhy) {
  for (const char* in : {"text.jpg", "huge.png", "missing.jpg"}) {
    SCOPED_TRACE(in);
    CImgConvertTask task;
    CImgTaskResult r;
    r.sourcePath = Src(in);
    fs::path dst = out / "fail.jpg";
    { std::ofstream(dst) << ""; }
    r.outputPath = W(dst);
    task.Run(&r);
    EXPECT_EQ(r.resultCode, 3);
    EXPECT_FALSE(r.errorText.IsEmpty());
    EXPECT_FALSE(fs::exists(dst));
  }
  CImgConvertTask task;
  // A 20-byte target cannot be met, so the task fails and keeps no file.
  task.param.targetFileSize = 20;
  CImgTaskResult r;
  r.sourcePath = Src("photo.jpg");
  r.outputPath = W(out / "tiny.jpg");
  task.Run(&r);
  EXPECT_EQ(r.resultCode, 3);
  EXPECT_FALSE(fs::exists(out / "tiny.jpg"));
}

TEST_F(PictureEngineTest, StopAtTheFirstProgressLeavesNoOutput) {
  fs::path big = out / "big.png";
  // A large noise picture makes the conversion run long enough for the stop to arrive while it
  // works.
  ASSERT_EQ(lptest::Run("/usr/bin/python3 -c \"from PIL import Image; Image.effect_noise((3000, 2000), 60).convert('RGB').save('" +
                        big.string() + "')\""), 0);
  CImgConvertTask task;
  task.param.formatName = L"PNG";
  task.progress = std::make_shared<std::atomic<std::int32_t>>(0);
  CImgTaskResult r;
  r.sourcePath = W(big);
  fs::path dst = out / "stopped.png";
  r.outputPath = W(dst);
  // task and r are captured by reference, so join must come before any check reads them.
  std::thread worker([&] { task.Run(&r); });
  while (task.progress->load() == 0) std::this_thread::yield();
  task.Stop();
  worker.join();
  EXPECT_EQ(r.cancelled, 1);
  EXPECT_FALSE(fs::exists(dst));
  // A stopped task still leaves its progress at 100.
  EXPECT_EQ(task.progress->load(), 100);
}

// Records what the pool's tasks post or send to the owner window.
struct WindowRecorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<CImgTaskResult> results;
  // Counts message 1956 as it arrives; no test here reads this count.
  int idle = 0;

  // Called from pool threads, so it runs under the lock. A result message carries a heap
  // CImgTaskResult in WPARAM; the recorder copies it and deletes it, taking ownership as a window
  // would.
  void Take(UINT msg, WPARAM w) {
    std::lock_guard<std::mutex> g(lock);
    if (msg == 1956) ++idle;
    if (msg == WM_IMG_TASK_RESULT) {
      auto* r = reinterpret_cast<CImgTaskResult*>(w);
      results.push_back(*r);
      delete r;
    }
    changed.notify_all();
  }
  // The first hook accepts any window handle, and both posted and sent messages go to Take. The
  // lambdas capture this, so the recorder must outlive the hooks; TearDown clears them.
  void Install() {
    foundation::detail::SetWindowCallsForTesting({
        [](HWND) { return true; },
        [this](HWND, UINT msg, WPARAM w, LPARAM) -> BOOL {
          Take(msg, w);
          return TRUE;
        },
        [this](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
          Take(msg, w);
          return 0;
        },
    });
  }
  // Returns false when the wait runs out before count results have arrived.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> g(lock);
    // Room for a machine many times slower than a quiet one: a pass never waits that long.
    return changed.wait_for(g, std::chrono::seconds(300), [&] { return results.size() >= count; });
  }
};

// photo.jpg converted to JPEG into dest by a pool of its own, which is gone once its result is
// recorded.
void ConvertPhotoInto(const fs::path& dest, WindowRecorder& rec) {
  // The count is taken before queueing, so the wait counts only this conversion's result.
  const std::size_t seen = rec.results.size();
  CiTaskPool pool;
  CImgConvertParam param;
  param.formatName = L"JPG";
  param.outputFolder = W(dest);
  param.outputType = 2;
  // Without the subfolder the result goes straight into dest. The tests that call this expect it
  // there as photo.jpg.
  param.createSubFolder = false;
  param.quality = 35;
  CiImgItem item;
  item.sourcePath = W(PictureFixtures::Get().Path("photo.jpg"));
  ASSERT_TRUE(QueueConvertTask(&pool, item, param, reinterpret_cast<HWND>(0x10)));
  // An ASSERT here only returns from this helper, so callers check the result count again
  // themselves.
  ASSERT_TRUE(rec.WaitFor(seen + 1));
}

TEST_F(PictureEngineTest, PoolQueuesOncePerPathAndNamesOutputsUniquely) {
  WindowRecorder rec;
  rec.Install();
  HWND owner = reinterpret_cast<HWND>(0x10);
  {
    CiTaskPool pool;
    // The extension check ignores case. It rejects a path with no extension, a path ending in a
    // dot, and GIF.
    EXPECT_TRUE(pool.IsSupportedExtension(L"/d/a/photo.JPG"));
    EXPECT_FALSE(pool.IsSupportedExtension(L"/d/a/photo"));
    EXPECT_FALSE(pool.IsSupportedExtension(L"/d/a/photo."));
    EXPECT_FALSE(pool.IsSupportedExtension(L"/d/a/anim.gif"));
    // The worker count is half the given number rounded down, but never below 1: 7 gives 3 and 0
    // gives 1.
    EXPECT_EQ(CiTaskPool::DefaultWorkerCount(1), 1);
    EXPECT_EQ(CiTaskPool::DefaultWorkerCount(0), 1);
    EXPECT_EQ(CiTaskPool::DefaultWorkerCount(16), 8);
    EXPECT_EQ(CiTaskPool::DefaultWorkerCount(7), 3);
    // Kind 0 and kind 1 get their own prefix in front of the path; any other kind gives the bare
    // path.
    EXPECT_EQ(MakeImageTaskName(&pool, 0, L"/p"), L"convert|/p");
    EXPECT_EQ(MakeImageTaskName(&pool, 1, L"/p"), L"initInfo|/p");
    EXPECT_EQ(MakeImageTaskName(&pool, 5, L"/p"), L"/p");
    EXPECT_EQ(GetPathFolder(&pool, L"noslash"), L"noslash");

    // Two sources with one title in two folders, written into one output folder.
    fs::create_directories(out / "a");
    fs::create_directories(out / "b");
    fs::copy_file(PictureFixtures::Get().Path("photo.jpg"), out / "a/same.jpg");
    fs::copy_file(PictureFixtures::Get().Path("photo.bmp"), out / "b/same.bmp");
    CImgConvertParam param;
    param.outputFolder = W(out / "dest");
    param.outputType = 2;
    param.createSubFolder = true;
    param.quality = 35;
    CiImgItem a = MakeImageItemRecord(W(out / "a/same.jpg"));
    CiImgItem b = MakeImageItemRecord(W(out / "b/same.bmp"));
    ASSERT_TRUE(QueueConvertTask(&pool, a, param, owner));
    // The same path queued again is not asserted, because the pool keeps one task per path. Only
    // two results ever arrive.
    QueueConvertTask(&pool, a, param, owner);
    ASSERT_TRUE(QueueConvertTask(&pool, b, param, owner));
    ASSERT_TRUE(rec.WaitFor(2));
    // The pause gives a late third result time to show up if the duplicate had been queued after
    // all.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rec.results.size(), 2u);
    std::set<std::wstring> outputs;
    for (const CImgTaskResult& r : rec.results) {
      EXPECT_EQ(r.resultCode, 2);
      EXPECT_EQ(r.cancelled, 0);
      outputs.insert(r.outputPath.c_str());
    }
    fs::path sub = out / "dest" / "Corvina图片压缩软件";
    // Two sources with the same stem go into one folder: one gets the plain name and the other
    // gets "_0". The set makes the check independent of which one finishes first.
    EXPECT_TRUE(outputs.count(win32::Utf8ToWideStr((sub / "same.jpg").string())));
    EXPECT_TRUE(outputs.count(win32::Utf8ToWideStr((sub / "same_0.jpg").string())));
    // Once its result is posted, the task is no longer listed for its path.
    EXPECT_FALSE(HasConvertTask(&pool, a.sourcePath));
    a.DeleteTempFile();
    b.DeleteTempFile();
  }
}

TEST_F(PictureEngineTest, StoppingQueuedTasksSendsOneCancelledResultEach) {
  WindowRecorder rec;
  rec.Install();
  HWND owner = reinterpret_cast<HWND>(0x10);
  CiTaskPool pool;
  pool.SetMaxWorkers(0);  // nothing starts: every task stays queued
  // Stopping an empty pool sends nothing.
  StopConvertTasks(&pool);
  EXPECT_TRUE(rec.results.empty());
  CImgConvertParam param;
  param.outputType = 1;
  param.createSubFolder = false;
  std::vector<CiImgItem> items;
  for (const char* in : {"photo.jpg", "alpha.png"}) {
    CiImgItem item;
    item.sourcePath = Src(in);
    items.push_back(item);
    QueueConvertTask(&pool, item, param, owner);
  }
  // Each queued task that never started is answered with a cancelled result that has code 3 and no
  // output path.
  StopConvertTasks(&pool);
  ASSERT_TRUE(rec.WaitFor(2));
  for (const CImgTaskResult& r : rec.results) {
    EXPECT_EQ(r.cancelled, 1);
    EXPECT_EQ(r.resultCode, 3);
    EXPECT_TRUE(r.outputPath.IsEmpty());
  }
  // The copies in items share their progress with the queued tasks, so the stop's 100 shows here.
  for (const CiImgItem& item : items) EXPECT_EQ(item.progress->load(), 100);
}

// A stop that lands after the conversion's last look at it: the picture is not kept, and the
// result says cancelled instead of converted (a row that read as done with no file).
TEST_F(PictureEngineTest, AStopAfterTheConversionsLastLookKeepsNothingAndSaysCancelled) {
  WindowRecorder rec;
  rec.Install();
  CiTaskPool pool;
  // Replaces the real conversion. It claims success and then stops, so the stop lands after the
  // conversion's last look at it, and the pool must still turn the result into a cancellation.
  pool.conversionForTesting = [](CImgConvertTask& task, CImgTaskResult* r) {
    r->resultCode = kImgResultConverted;
    task.Stop();
  };
  CImgConvertParam param;
  param.outputFolder = W(out / "dest");
  param.outputType = 2;
  param.createSubFolder = false;
  CiImgItem item;
  item.sourcePath = Src("photo.jpg");
  ASSERT_TRUE(QueueConvertTask(&pool, item, param, reinterpret_cast<HWND>(0x10)));
  ASSERT_TRUE(rec.WaitFor(1));
  EXPECT_EQ(rec.results[0].cancelled, 1);
  EXPECT_TRUE(rec.results[0].outputPath.IsEmpty());
  EXPECT_TRUE(fs::is_empty(out / "dest"));
}

TEST_F(PictureEngineTest, AnalysisFillsTheItemOrSaysWhy) {
  CiTaskPool pool;
  CiImgItem item;
  // A readable picture returns 0 and fills the item. An unreadable one returns 1 and leaves the
  // item untouched, and an empty path returns 3.
  EXPECT_EQ(AnalyzeImageFile(&pool, Src("orient6.jpg"), nullptr, &item), 0);
  EXPECT_EQ(item.dimensionText, L"200*300");
  EXPECT_EQ(item.fileName, L"orient6.jpg");
  EXPECT_EQ(item.extension, L"jpg");
  EXPECT_FALSE(item.sizeText.IsEmpty());
  CiImgItem untouched;
  EXPECT_EQ(AnalyzeImageFile(&pool, Src("text.jpg"), nullptr, &untouched), 1);
  EXPECT_TRUE(untouched.sourcePath.IsEmpty());
  EXPECT_EQ(AnalyzeImageFile(&pool, L"", nullptr, &untouched), 3);
}

}  // namespace

// The child of KilledBatchLeavesNothingUnderAFinalName: converts the pictures of the folder
// LP_PICTURE_BATCH on the pool into LP_PICTURE_BATCH_OUT, until it is killed.
LP_CHILD_BODY(picture_batch) {
  const char* sources = std::getenv("LP_PICTURE_BATCH");
  const char* folder = std::getenv("LP_PICTURE_BATCH_OUT");
  // 2 marks a child started without its folders; 0 is an ordinary end.
  if (!sources || !folder) return 2;
  WindowRecorder rec;
  rec.Install();
  CiTaskPool pool;
  CImgConvertParam param;
  param.formatName = L"PNG";
  param.outputFolder = win32::Utf8ToWideStr(folder).c_str();
  param.outputType = 2;
  param.createSubFolder = false;
  param.quality = 35;
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(sources)) {
    CiImgItem item;
    item.sourcePath = W(entry.path());
    QueueConvertTask(&pool, item, param, reinterpret_cast<HWND>(0x10));
    ++count;
  }
  // Normally never reached, because the parent kills the child while it writes.
  rec.WaitFor(count);
  return 0;
}

// A batch killed while it writes leaves no file under a result's name (a cut or empty
// picture would pass for a result); the next run gets the plain name.
TEST_F(PictureEngineTest, KilledBatchLeavesNothingUnderAFinalName) {
  const fs::path sources = out / "batch";
  fs::create_directories(sources);
  const fs::path big = sources / "big0.png";
  ASSERT_EQ(lptest::Run("/usr/bin/python3 -c \"from PIL import Image; Image.effect_noise((3000, 2000), 60).convert('RGB').save('" +
                        big.string() + "')\""), 0);
  // Hard links give four sources without writing the large file four more times.
  for (const char* name : {"big1.png", "big2.png", "big3.png"}) fs::create_hard_link(big, sources / name);
  const fs::path dest = out / "dest";
  fs::create_directories(dest);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child runs this same test binary again, and the environment variable selects the
  // picture_batch body. _exit(127) ends a failed exec without running the parent's exit handlers.
  if (child == 0) {
    setenv("LP_PICTURE_BATCH", sources.c_str(), 1);
    setenv("LP_PICTURE_BATCH_OUT", dest.c_str(), 1);
    setenv(testsupport::kChildBodyVar, "picture_batch", 1);
    execl("/proc/self/exe", "image_tests", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Killed once the first result has begun to be written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  // Polls until the first entry appears in dest, then waits 300 ms more so the kill is likely to
  // land in the middle of a write.
  while (fs::is_empty(dest) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool begun = !fs::is_empty(dest);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Checked only after waitpid, so the child is reaped even when the test fails.
  ASSERT_TRUE(begun) << "the batch wrote nothing";
  // The child must have died from the kill, not finished the batch on its own.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before it was killed";
  for (const auto& entry : fs::directory_iterator(dest))
    EXPECT_EQ(entry.path().filename().string().rfind(".lp-", 0), 0u) << entry.path();

  WindowRecorder rec;
  rec.Install();
  ConvertPhotoInto(dest, rec);
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0].resultCode, 2);
  // Leftover work files do not push the new result onto a suffixed name.
  EXPECT_EQ(rec.results[0].outputPath, W(dest / "photo.jpg"));
  EXPECT_TRUE(fs::exists(dest / "photo.jpg"));
}

// Someone else who may write in the output folder swaps the work file's name for a link to
// another file, a hard link, a FIFO or a folder: the picture still goes only into the file the
// task made, nothing is named, and the row fails with a reason.
TEST_F(PictureEngineTest, APictureIsWrittenOnlyIntoTheWorkFileItMade) {
  WindowRecorder rec;
  rec.Install();
  for (const testsupport::WorkNameSwapCase& c : testsupport::kWorkNameSwaps) {
    SCOPED_TRACE(c.name);
    const fs::path dest = out / c.name;
    fs::create_directories(dest);
    // Each case gets its own dest, and the victim file lives under home, outside the output
    // folder.
    testsupport::ScopedWorkNameSwap swap(c, home / (std::string(c.name) + ".victim"));
    const std::size_t seen = rec.results.size();
    ConvertPhotoInto(dest, rec);
    // Checked again here, because an ASSERT inside ConvertPhotoInto only returns from the helper.
    ASSERT_EQ(rec.results.size(), seen + 1);
    const CImgTaskResult& r = rec.results.back();
    EXPECT_NE(r.resultCode, kImgResultConverted);
    EXPECT_TRUE(r.outputPath.IsEmpty());
    // The row fails with this exact reason, whichever swap was made.
    EXPECT_EQ(win32::WideToUtf8Str(r.errorText.c_str()), "无法保存输出文件：文件不存在");
    swap.ExpectNothingElseChanged(dest);
  }
}
