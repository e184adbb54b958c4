/*
 * Exercises the file helpers against a throwaway folder tree: creating and deleting folders,
 * opening an output folder, file sizes, path splitting, free disk space and unique output names.
 * Most tests first build a testsupport::ScopedXdgEnv, then name each place twice, as env.W for the
 * wide path the helpers take and as env.root() for the std::filesystem path used to check the
 * result. Each helper is called, and its effect is then confirmed on disk. The last test races
 * sixteen threads on the naming helpers to show that every name handed out is distinct and already
 * reserved as a file.
 */
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "foundation/disk_space.h"
#include "foundation/file_ops.h"
#include "foundation/unique_names.h"
#include "support/scratch_dir.h"
#include "support/temp_env.h"
#include "win32/text.h"

namespace fs = std::filesystem;
using SOUI::SStringW;

namespace {

// Creates or truncates p with one byte, so a plain file can occupy a path where a folder is
// wanted.
void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(FolderCreation, CreatesNestedAbsolutePathsAsGiven) {
  testsupport::ScopedXdgEnv env;
  EXPECT_TRUE(CreateFolderPath(env.W("a/b/c")));
  EXPECT_TRUE(fs::is_directory(env.root() / "a/b/c"));
  EXPECT_TRUE(CreateFolderPathStd(env.W("a/b/c/")));  // existing, trailing separator
  // A trailing blank stays part of the name; nothing named "(1)" appears.
  EXPECT_TRUE(CreateFolderPath(env.W("a/out ")));
  EXPECT_TRUE(fs::is_directory(env.root() / "a/out "));
  EXPECT_FALSE(fs::exists(env.root() / "a/out (1)"));
  EXPECT_FALSE(fs::exists(env.root() / "a/out(1)"));
  // A file in the way is a failure, not a success.
  Touch(env.root() / "a/file");
  // Both the file itself and any path that runs through it must fail, since a file cannot hold a
  // subfolder.
  EXPECT_FALSE(CreateFolderPath(env.W("a/file")));
  EXPECT_FALSE(CreateFolderPath(env.W("a/file/sub")));
  // The empty path is a failure as well.
  EXPECT_FALSE(CreateFolderPath(L""));

  // CreateDirectoryRecursive returns a code instead of a bool: 22 for a null path, 0 on success,
  // including a folder that already exists, and -1 when a file blocks the way. The doubled
  // trailing separator in r/s/t// still yields r/s/t.
  EXPECT_EQ(CreateDirectoryRecursive(nullptr), 22);
  EXPECT_EQ(CreateDirectoryRecursive(env.W("r/s/t//").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(env.root() / "r/s/t"));
  EXPECT_EQ(CreateDirectoryRecursive(env.W("r/s/t").c_str()), 0);
  EXPECT_EQ(CreateDirectoryRecursive(env.W("a/file/x").c_str()), -1);
}

TEST(FolderCreation, EnsureFolderPathStepsAroundFiles) {
  testsupport::ScopedXdgEnv env;
  // EnsureFolderPath returns the folder it made with a trailing '/'. Here base and base(0) are
  // both files, and the result is base(1)/.
  EXPECT_EQ(EnsureFolderPath(env.W("out")), env.W("out") + L"/");
  EXPECT_TRUE(fs::is_directory(env.root() / "out"));
  Touch(env.root() / "base");
  Touch(env.root() / "base(0)");
  EXPECT_EQ(EnsureFolderPath(env.W("base")), env.W("base(1)") + L"/");
  EXPECT_TRUE(fs::is_directory(env.root() / "base(1)"));
  // EnsureFolderExists returns nothing, so only the folder on disk is checked.
  EnsureFolderExists(env.W("single"));
  EXPECT_TRUE(fs::is_directory(env.root() / "single"));
}

TEST(FolderDeletion, DeletesTreesWithoutFollowingLinks) {
  testsupport::ScopedXdgEnv env;
  fs::create_directories(env.root() / "outside");
  Touch(env.root() / "outside/keep");
  fs::create_directories(env.root() / "data/temp/sub");
  Touch(env.root() / "data/temp/sub/list");
  // The link inside the tree points at the outside folder; deleting the tree must remove the link
  // itself and leave outside/keep alone.
  fs::create_directory_symlink(env.root() / "outside", env.root() / "data/temp/link");
  // Doubled and trailing separators are accepted by the S form.
  EXPECT_TRUE(DeleteFolderTreeS(env.W("data//temp//")));
  EXPECT_FALSE(fs::exists(env.root() / "data/temp"));
  EXPECT_TRUE(fs::exists(env.root() / "outside/keep"));
  // Deleting the tree again, now that it is gone, reports failure.
  EXPECT_FALSE(DeleteFolderTree(env.W("data/temp")));

  fs::create_directories(env.root() / "m/magick-dir");
  for (const char* n : {"magick-abc", "magick", "x-magick-abc", "photo.png"}) Touch(env.root() / "m" / n);
  // Only the plain file named with the magick- prefix goes. The bare name magick, a name with the
  // word in the middle, an ordinary picture and the folder magick-dir all stay.
  CleanMagickTempFiles(env.W("m") + L"/");
  EXPECT_FALSE(fs::exists(env.root() / "m/magick-abc"));
  for (const char* n : {"magick", "x-magick-abc", "photo.png", "magick-dir"}) EXPECT_TRUE(fs::exists(env.root() / "m" / n)) << n;
}

TEST(FolderOpening, CreatesAMissingFolderAndReportsOneThatCannotBe) {
  testsupport::ScopedXdgEnv env;
  std::vector<std::wstring> failed;
  // The handler records each folder that OpenOutputFolder could not create, so the test can count
  // failures.
  SetOpenOutputFolderFailureHandler([&](HWND, const SStringW& folder) { failed.push_back(folder.str()); });
  OpenOutputFolder(nullptr, env.W("new/out"));
  EXPECT_TRUE(fs::is_directory(env.root() / "new/out"));
  EXPECT_TRUE(failed.empty());
  Touch(env.root() / "blocker");
  // blocker is a file, so blocker/out cannot be created, and the handler receives exactly that
  // folder, once.
  OpenOutputFolder(nullptr, env.W("blocker/out"));
  EXPECT_EQ(failed, std::vector<std::wstring>{env.W("blocker/out")});
  // The lambda captures the local vector by reference, so it is cleared before the vector goes out
  // of scope.
  SetOpenOutputFolderFailureHandler(nullptr);
}

TEST(FileInfo, SizesIncludingFilesBeyondFourGigabytes) {
  testsupport::ScopedXdgEnv env;
  // A missing file gives 0, not an error.
  EXPECT_EQ(GetFileSize64(env.W("none")), 0u);
  const fs::path big = env.root() / "big";
  std::ofstream(big).close();
  fs::resize_file(big, 5ULL << 30);  // sparse
  // 5ULL << 30 is 5368709120 bytes, past the 32-bit range, so the size must come back with all 64
  // bits.
  EXPECT_EQ(GetFileSize64(env.W("big")), 5ULL << 30);
}

TEST(PathSplitting, Table) {
  // Each row gives a path and what the three splitters return for it. A bare name comes back whole
  // as its own folder with an empty title, and a dot in a folder name makes the extension reach
  // across the separator to b/file.
  struct Row { const wchar_t* path; const wchar_t* folder; const wchar_t* title; const wchar_t* ext; };
  const Row rows[] = {
      {L"/out/photo.jpg", L"/out/", L"photo", L"jpg"},
      {L"photo.jpg", L"photo.jpg", L"", L"jpg"},
      {L"/a.b/file", L"/a.b/", L"file", L"b/file"},
      {L"/d/archive.tar.gz", L"/d/", L"archive.tar", L"gz"},
      {L"/d/noext", L"/d/", L"noext", L""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(GetFolderPart(r.path), r.folder) << r.path;
    EXPECT_EQ(GetFileTitlePart(r.path), r.title) << r.path;
    EXPECT_EQ(GetExtPart(r.path), r.ext) << r.path;
  }
  // These std::wstring helpers look only at the last component. A dot in a folder name gives no
  // extension, and so does an extension containing a space. The empty path gives empty strings
  // throughout, and the case of the extension is kept.
  struct StdRow { std::wstring path, noDot, withDot, title, titleNoExt, folder; };
  const StdRow std_rows[] = {
      {L"/d/a.jpg", L"jpg", L".jpg", L"a.jpg", L"a", L"/d/"},
      {L"/d.x/a", L"", L"", L"a", L"a", L"/d.x/"},
      {L"/d/a b.my file", L"", L"", L"a b.my file", L"a b.my file", L"/d/"},
      {L"", L"", L"", L"", L"", L""},
      {L"name.PNG", L"PNG", L".PNG", L"name.PNG", L"name", L""},
  };
  for (const auto& r : std_rows) {
    EXPECT_EQ(GetExtensionNoDot(r.path), r.noDot);
    EXPECT_EQ(GetPathExtension(r.path), r.withDot);
    EXPECT_EQ(GetFileTitleFromPath(r.path, false), r.title);
    EXPECT_EQ(GetFileTitleFromPath(r.path, true), r.titleNoExt);
    EXPECT_EQ(GetFileTitleNoExt(r.path), r.titleNoExt);
    EXPECT_EQ(GetFolderOfFile(r.path), r.folder);
  }
}

TEST(PathSplitting, FolderOfPath) {
  testsupport::ScopedXdgEnv env;
  fs::create_directories(env.root() / "data");
  // An existing folder comes back as given, without a trailing '/'. A file path gives its folder
  // with a trailing '/', and a bare name gives the empty string.
  EXPECT_EQ(GetFolderOfPath(L"/"), L"/");
  EXPECT_EQ(GetFolderOfPath(env.W("data")), env.W("data"));
  EXPECT_EQ(GetFolderOfPath(env.W("data/x.txt")), env.W("data") + L"/");
  EXPECT_EQ(GetFolderOfPath(L"/x.txt"), L"/");
  EXPECT_EQ(GetFolderOfPath(L"x.txt"), L"");
}

TEST(DiskSpace, FreeBytesOfMissingNestedPaths) {
  testsupport::ScopedXdgEnv env;
  const auto here = GetDiskFreeBytes(env.W(""));
  EXPECT_GT(here, 0u);
  // The path does not exist yet, but it must still report the free space of the volume that would
  // hold it.
  const auto nested = GetDiskFreeBytes(env.W("not/yet/there/file.jpg"));
  // Same volume; other tests may write meanwhile, so the figures only roughly agree.
  EXPECT_NEAR(static_cast<double>(nested), static_cast<double>(here), 512.0 * 1024 * 1024);
  // An empty path gives 0.
  EXPECT_EQ(GetDiskFreeBytes(L""), 0u);
  std::map<int, std::vector<std::wstring>> drives;
  // The helper files every root under its type and also under key -1, so the typed lists together
  // must match the -1 list in size.
  GetLogicalDrivesByType(drives);
  std::size_t typed = 0;
  for (const auto& [kind, roots] : drives)
    if (kind != -1) typed += roots.size();
  EXPECT_EQ(typed, drives[-1].size());
}

TEST(UniqueNames, NumbersFromOneAndReservesTheFile) {
  testsupport::ScopedXdgEnv env;
  const SStringW out = env.W("out");
  fs::create_directories(env.root() / "out");
  // The first call takes the plain name and creates that file, so later calls see it taken and
  // number from _1. A trailing '/' on the folder makes no difference.
  EXPECT_EQ(MakeUniqueOutputName(out, L"photo", L"jpg"), out + L"/photo.jpg");
  EXPECT_TRUE(fs::exists(env.root() / "out/photo.jpg"));
  EXPECT_EQ(MakeUniqueOutputName(out + L"/", L"photo", L"jpg"), out + L"/photo_1.jpg");
  EXPECT_EQ(MakeUniqueOutputName(out, L"photo", L"jpg"), out + L"/photo_2.jpg");
  fs::create_directories(env.root() / "out/clip.mp4");  // a folder of that name is taken
  EXPECT_EQ(MakeUniqueOutputName(out, L"clip", L"mp4"), out + L"/clip_1.mp4");
  // A name beyond the file system's 255 bytes: empty and nothing created.
  const SStringW long_title(L'a', 252);
  // 252 'a's plus ".jpg" is 256 bytes, one over the limit.
  EXPECT_EQ(MakeUniqueOutputName(out, long_title, L"jpg"), L"");
  // A missing folder fails at once instead of trying 65535 names.
  EXPECT_EQ(MakeUniqueOutputName(env.W("missing"), L"a", L"jpg"), L"");

  const SStringW png = out + L"/a.png";
  // MakeUniqueFilePath takes a full path and numbers from _0. Each path it returns is also
  // reserved as a file.
  EXPECT_EQ(MakeUniqueFilePath(png), png);
  EXPECT_TRUE(fs::exists(env.root() / "out/a.png"));
  EXPECT_EQ(MakeUniqueFilePath(png), out + L"/a_0.png");
  EXPECT_EQ(MakeUniqueFilePath(png), out + L"/a_1.png");
  // A name beyond the file system's limit gives the empty result.
  EXPECT_EQ(MakeUniqueFilePath(out + L"/" + SStringW(L'n', 300) + L".png"), L"");
}

TEST(UniqueNames, FollowTheFileSystemsLimits) {
  // The scratch folder lies outside the XDG environment. Its path arrives as UTF-8 and is widened
  // for the helpers.
  testsupport::ScratchDir dir("lp-output-names-");
  const SStringW out = win32::Utf8ToWideStr(dir.path()).c_str();
  // 250 bytes of name with a path of more than 260 characters: within the file system's limits.
  const SStringW title(L'n', 246);
  // 246 'n's plus ".mp4" is 250 bytes. With "_1" the second name is 252 bytes, still within 255.
  EXPECT_EQ(MakeUniqueOutputName(out, title, L"mp4"), out + L"/" + title + L".mp4");
  EXPECT_EQ(MakeUniqueOutputName(out, title, L"mp4"), out + L"/" + title + L"_1.mp4");
  // 251 characters of three bytes each: beyond 255 bytes a name, refused and nothing made.
  const SStringW wide(L'片', 85);
  // 85 characters of three UTF-8 bytes each are 255 bytes, and with ".gif" the name is 259 bytes.
  EXPECT_EQ(MakeUniqueOutputName(out, wide, L"gif"), L"");
  // Only the two mp4 files exist, so the refused name left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

  // 255 bytes is the longest single name that fits, and 256 does not.
  EXPECT_TRUE(FitsFileSystemLimits(std::wstring(L"/tmp/") + std::wstring(255, L'a')));
  EXPECT_FALSE(FitsFileSystemLimits(std::wstring(L"/tmp/") + std::wstring(256, L'a')));
  std::wstring deep;
  while (deep.size() < PATH_MAX) deep += L"/" + std::wstring(200, L'd');
  EXPECT_FALSE(FitsFileSystemLimits(deep));
}

TEST(UniqueNamesStress, SixteenRacingThreadsGetDistinctNames) {
  testsupport::ScopedXdgEnv env;
  fs::create_directories(env.root() / "race");
  const SStringW out = env.W("race");
  // 16 threads times 8 rounds times 2 calls gives 256 names that must all differ. The CJK title
  // also runs the multi-byte path under contention.
  constexpr int kThreads = 16, kEach = 8;
  std::vector<std::vector<SStringW>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        got[t].push_back(MakeUniqueOutputName(out, L"片", L"png"));
        got[t].push_back(MakeUniqueFilePath(out + L"/p.gif"));
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::wstring> all;
  for (const auto& v : got)
    for (const auto& name : v) {
      EXPECT_FALSE(name.IsEmpty());
      // Every name returned must already exist, since the helpers reserve the file before
      // returning.
      EXPECT_TRUE(fs::exists(win32::WideToUtf8Str(name.str())));
      all.insert(name.str());
    }
  // The set drops duplicates, so its size equals the call count only if no two calls received the
  // same name.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach * 2));
}

}  // namespace
