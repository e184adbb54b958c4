/*
 * Checks the shell path helpers, the runtime folder and the wide C runtime calls against a table
 * and a temporary XDG environment. The runtime folder is checked for its place, its mode and its
 * refusal of a link.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include "win32/text.h"
#include "win32/files.h"
#include "win32/folders.h"
#include <sys/stat.h>
#include <iterator>

#include "support/temp_env.h"
#include "win32/crt.h"
#include "win32/paths.h"

namespace {

// Runs an in-place path function on a writable copy. Returning c_str() cuts the result at the
// first NUL the function wrote, so PathRemoveExtensionW on L"/d/a.jpg" yields L"/d/a".
std::wstring Apply(void (*fn)(LPWSTR), const std::wstring& in) {
  std::wstring buf = in;
  buf.push_back(0);
  fn(buf.data());
  return buf.c_str();
}

TEST(ShellPaths, Table) {
  struct Row { const wchar_t* path; const wchar_t* ext; const wchar_t* name; const wchar_t* noSpec; const wchar_t* noExt; };
  // The rows cover the edge cases. A dot in a folder name is no extension, and neither is one
  // whose text holds a blank. A name that starts with a dot counts wholly as extension, and the
  // root stays L"/".
  const Row rows[] = {
      {L"/d/a.jpg", L".jpg", L"a.jpg", L"/d", L"/d/a"},
      {L"/d.x/a", L"", L"a", L"/d.x", L"/d.x/a"},
      {L"/a.jpg", L".jpg", L"a.jpg", L"/", L"/a"},
      {L"a.tar.gz", L".gz", L"a.tar.gz", L"", L"a.tar"},
      {L"/d/a.my file", L"", L"a.my file", L"/d", L"/d/a.my file"},
      {L"/d/.hidden", L".hidden", L".hidden", L"/d", L"/d/"},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(PathFindExtensionW(r.path), r.ext) << r.path;
    EXPECT_STREQ(PathFindFileNameW(r.path), r.name) << r.path;
    // Same trailing NUL as in Apply, so reading through c_str() stops where the function cut.
    std::wstring spec = std::wstring(r.path) + L'\0';
    PathRemoveFileSpecW(spec.data());
    EXPECT_STREQ(spec.c_str(), r.noSpec) << r.path;
    EXPECT_EQ(Apply(PathRemoveExtensionW, r.path), r.noExt) << r.path;
    EXPECT_EQ(Apply(PathStripPathW, r.path), r.name) << r.path;
  }
  wchar_t root[] = L"/";
  // With nothing left to remove from the root, the call returns false.
  EXPECT_FALSE(PathRemoveFileSpecW(root));
}

TEST(RuntimeFolder, PrivateFolderOfTheUserWithoutXdgRuntimeDirAndNothingPlanted) {
  testsupport::ScopedXdgEnv env;
  const char* saved = ::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved ? saved : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  // Without XDG_RUNTIME_DIR: a folder in the user's own cache, not the shared /tmp.
  const std::wstring folder = win32::GetRuntimeFolder();
  EXPECT_EQ(folder, env.W("home/.cache/Lumapack-run"));
  struct stat st {};
  // lstat rather than stat, so the mode checked is the folder's own and not that of a link target.
  ASSERT_EQ(::lstat(win32::PathToUtf8(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link in place of the folder is refused, and the path is still known for the message.
  std::filesystem::remove(env.root() / "home/.cache/Lumapack-run");
  std::filesystem::create_directories(env.root() / "elsewhere");
  std::filesystem::create_directory_symlink(env.root() / "elsewhere", env.root() / "home/.cache/Lumapack-run");
  EXPECT_EQ(win32::GetRuntimeFolder(), L"");
  EXPECT_EQ(win32::RuntimeFolderPath(), env.W("home/.cache/Lumapack-run"));
  ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

TEST(WideRuntime, FilesAndNumbers) {
  testsupport::ScopedXdgEnv env;
  const std::wstring ini = env.W("x.ini");
  FILE* f = nullptr;
  ASSERT_EQ(_wfopen_s(&f, ini.c_str(), L"w, ccs=UTF-16LE"), 0);
  std::fclose(f);
  std::ifstream in(env.root() / "x.ini", std::ios::binary);
  // Opening a new file in UTF-16LE mode writes just the two-byte mark FF FE.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\xFF\xFE", 2));
  EXPECT_EQ(_waccess(ini.c_str(), 0), 0);
  EXPECT_NE(_waccess(env.W("none").c_str(), 0), 0);
  EXPECT_EQ(_wmkdir(env.W("d").c_str()), 0);
  EXPECT_EQ(_wremove(ini.c_str()), 0);
  EXPECT_EQ(_wfopen(ini.c_str(), L"r"), nullptr);
  wchar_t buf[600];
  EXPECT_EQ(GetLongPathNameW(env.W("d").c_str(), buf, 600), env.W("d").size());
  EXPECT_EQ(GetLongPathNameW(env.W("none").c_str(), buf, 600), 0u);
  EXPECT_EQ(_wtoi(L"  -42abc"), -42);
  EXPECT_EQ(_wtoi(L"abc"), 0);
  // Digits past the int range clamp to 2147483647 rather than wrap.
  EXPECT_EQ(_wtoi(L"99999999999"), 2147483647);
  EXPECT_DOUBLE_EQ(_wtof(L"2.5x"), 2.5);
  wchar_t lower[] = L"ABC.JPG";
  EXPECT_STREQ(_wcslwr(lower), L"abc.jpg");
}

}  // namespace
