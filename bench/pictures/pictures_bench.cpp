// Converts a set of pictures on the picture pool at its default size and prints the wall
// time: lp_pictures_bench [--one-by-one] OUTDIR FORMAT QUALITY[@TARGET_BYTES] FILE...
// --one-by-one converts on the calling thread, one picture after the other and without the
// after-open step, as the Office engine does with the pictures of a document.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/os_bridge.h"
#include "modules/image/img_convert_task.h"
#include "modules/image/task_pool.h"
#include "win32/processors.h"
#include "win32/text.h"

namespace {

// The Office engine's way: each picture through the conversion task on this thread.
size_t ConvertOneByOne(const CImgConvertParam& base, char** files, int count) {
  size_t failed = 0;
  for (int i = 0; i < count; ++i) {
    std::string name = files[i];
    name = name.substr(name.rfind('/') + 1);
    name = name.substr(0, name.rfind('.')) + (base.formatName == L"PNG" ? ".png" : ".jpg");
    CImgConvertTask task;
    task.param = base;
    task.param.afterOpen = false;
    CImgTaskResult result;
    result.sourcePath = win32::Utf8ToWideStr(files[i]);
    result.outputPath = base.outputFolder + L"/" + win32::Utf8ToWideStr(name);
    task.Run(&result);
    if (result.resultCode != kImgResultConverted) {
      ++failed;
      std::fprintf(stderr, "failed: %s: %s\n", files[i], win32::WideToUtf8Str(result.errorText.c_str()).c_str());
    }
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  const bool oneByOne = argc > 1 && std::strcmp(argv[1], "--one-by-one") == 0;
  if (oneByOne) {
    --argc;
    ++argv;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s OUTDIR FORMAT QUALITY[@TARGET_BYTES] FILE...\n", argv[0]);
    return 2;
  }
  std::mutex lock;
  std::condition_variable done;
  size_t finished = 0, failed = 0;
  // The pool's results come back as window messages (posted by the workers); here a counter
  // takes them.
  auto take = [&](UINT msg, WPARAM w) {
    if (msg != WM_IMG_TASK_RESULT) return;
    auto* r = reinterpret_cast<CImgTaskResult*>(w);
    std::lock_guard<std::mutex> g(lock);
    if (r->resultCode != kImgResultConverted || r->cancelled) {
      ++failed;
      std::fprintf(stderr, "failed: %s: %s\n", win32::WideToUtf8Str(r->sourcePath.c_str()).c_str(),
                   win32::WideToUtf8Str(r->errorText.c_str()).c_str());
    }
    ++finished;
    delete r;
    done.notify_all();
  };
  foundation::detail::SetWindowCallsForTesting({
      [](HWND) { return true; },
      [&](HWND, UINT msg, WPARAM w, LPARAM) -> BOOL {
        take(msg, w);
        return TRUE;
      },
      [&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        take(msg, w);
        return 0;
      },
  });
  CImgConvertParam param;
  param.outputFolder = win32::Utf8ToWideStr(argv[1]);
  param.outputType = 2;
  param.createSubFolder = false;
  param.formatName = win32::Utf8ToWideStr(argv[2]);
  param.quality = std::atoi(argv[3]);
  if (const char* at = std::strchr(argv[3], '@')) param.targetFileSize = std::atoi(at + 1);
  const size_t count = static_cast<size_t>(argc - 4);
  auto start = std::chrono::steady_clock::now();
  if (oneByOne) {
    // The engine converts on its own thread, not on the one that started the module.
    std::thread engine([&] { failed = ConvertOneByOne(param, argv + 4, argc - 4); });
    engine.join();
  } else {
    CiTaskPool pool;
    for (int i = 4; i < argc; ++i) {
      CiImgItem item;
      item.sourcePath = win32::Utf8ToWideStr(argv[i]);
      QueueConvertTask(&pool, item, param, reinterpret_cast<HWND>(0x1));
    }
    std::unique_lock<std::mutex> g(lock);
    done.wait(g, [&] { return finished == count; });
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("wall_ms %.0f\nworkers %d\nfailed %zu\n", ms, CiTaskPool::DefaultWorkerCount(win32::UsableProcessorCount()), failed);
  foundation::detail::SetWindowCallsForTesting({});
  return failed ? 1 : 0;
}
