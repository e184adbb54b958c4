// Files, special folders, named objects and processes of the Win32-shaped layer.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>

#include "support/temp_env.h"
#include "win32/codepage.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/folders.h"
#include "win32/named.h"
#include "win32/process.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

TEST(Files, DeleteTreeRemovesLinksWithoutFollowingThem) {
  testsupport::ScopedXdgEnv env;
  fs::create_directories(env.root() / "keep");
  std::ofstream(env.root() / "keep" / "precious.txt") << "x";
  fs::create_directories(env.root() / "tree" / "sub");
  std::ofstream(env.root() / "tree" / "sub" / "a.txt") << "a";
  // Both links point out of the tree into keep.
  fs::create_directory_symlink(env.root() / "keep", env.root() / "tree" / "link");
  fs::create_symlink(env.root() / "keep" / "precious.txt", env.root() / "tree" / "sub" / "flink");
  EXPECT_TRUE(win32::DeleteTree(env.W("tree")));
  EXPECT_FALSE(fs::exists(env.root() / "tree"));
  // The links were removed as links; what they point to is still there.
  EXPECT_TRUE(fs::exists(env.root() / "keep" / "precious.txt"));
}

TEST(Files, EnumeratesAndReportsAttributes) {
  testsupport::ScopedXdgEnv env;
  fs::create_directories(env.root() / "d" / "sub");
  std::ofstream(env.root() / "d" / "a.png") << "12345";
  std::ofstream(env.root() / "d" / "b.txt") << "1";
  WIN32_FIND_DATAW fd;
  // Only a.png matches the pattern, so the next call finds nothing more.
  HANDLE h = FindFirstFileW(env.W("d/*.png").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(fd.cFileName, L"a.png");
  EXPECT_EQ(fd.nFileSizeLow, 5u);
  EXPECT_FALSE(FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  FindClose(h);
  EXPECT_EQ(FindFirstFileW(env.W("d/*.gif").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileAttributesW(env.W("d/sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  // A plain file reports exactly FILE_ATTRIBUTE_NORMAL with no other bit set.
  EXPECT_EQ(GetFileAttributesW(env.W("d/a.png").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(env.W("d/none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(CopyFileW(env.W("d/a.png").c_str(), env.W("d/c.png").c_str(), TRUE));
  // With TRUE the copy fails when the target exists. MoveFileW likewise refuses to replace the
  // file; MoveFileExW with MOVEFILE_REPLACE_EXISTING replaces it.
  EXPECT_FALSE(CopyFileW(env.W("d/a.png").c_str(), env.W("d/c.png").c_str(), TRUE));
  EXPECT_FALSE(MoveFileW(env.W("d/a.png").c_str(), env.W("d/c.png").c_str()));
  EXPECT_TRUE(MoveFileExW(env.W("d/a.png").c_str(), env.W("d/c.png").c_str(), MOVEFILE_REPLACE_EXISTING));
  // DeleteFileW refuses a folder.
  EXPECT_FALSE(DeleteFileW(env.W("d/sub").c_str()));
  EXPECT_TRUE(DeleteFileW(env.W("d/c.png").c_str()));
  EXPECT_TRUE(win32::CreateNewFileExclusive(env.W("d/new")));
  // The second exclusive creation fails because the file now exists.
  EXPECT_FALSE(win32::CreateNewFileExclusive(env.W("d/new")));
}

TEST(Folders, FollowTheXdgLayout) {
  testsupport::ScopedXdgEnv env;
  wchar_t buf[MAX_PATH];
  // CSIDL_COMMON_APPDATA resolves to the data folder the environment set up.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_COMMON_APPDATA, FALSE));
  EXPECT_EQ(std::wstring(buf), env.W("data"));
  // No desktop folder: home.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_DESKTOP, FALSE));
  EXPECT_EQ(std::wstring(buf), env.W("home"));
  fs::create_directories(env.root() / "home" / "Desktop");
  // Once home/Desktop exists, it is used instead of home.
  EXPECT_EQ(win32::GetDesktopFolder(), env.W("home/Desktop"));
  fs::create_directories(env.root() / "home" / "桌面");
  // An XDG_DESKTOP_DIR line in user-dirs.dirs wins over Desktop, with $HOME replaced by the home
  // folder.
  std::ofstream(env.root() / "config" / "user-dirs.dirs") << "# x\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
  EXPECT_EQ(win32::GetDesktopFolder(), env.W("home/桌面"));
  EXPECT_EQ(win32::PathFileName(win32::GetProgramFile()), L"platform_tests");
  ASSERT_GT(GetModuleFileNameW(nullptr, buf, MAX_PATH), 0u);
}

TEST(Folders, RuntimeFolderIsPrivate) {
  testsupport::ScopedXdgEnv env;
  const std::wstring run = win32::GetRuntimeFolder();
  // Under the run folder named by XDG_RUNTIME_DIR, created with mode 0700.
  ASSERT_EQ(run, env.W("run/Lumapack"));
  struct stat st {};
  ASSERT_EQ(::stat(win32::PathToUtf8(run).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link in its place is refused.
  fs::remove(env.root() / "run" / "Lumapack");
  fs::create_directories(env.root() / "elsewhere");
  fs::create_directory_symlink(env.root() / "elsewhere", env.root() / "run" / "Lumapack");
  // A directory link in the folder's place gives an empty string, not the link's target.
  EXPECT_EQ(win32::GetRuntimeFolder(), L"");
}

TEST(Named, MutexIsHeldAgainstASecondProcess) {
  testsupport::ScopedXdgEnv env;
  HANDLE first = CreateMutexW(nullptr, FALSE, L"MUTEX_Test");
  ASSERT_NE(first, nullptr);
  // A first creation sets the last error to ERROR_SUCCESS. A creation while a handle is still open
  // gives ERROR_ALREADY_EXISTS, which the child turns into exit code 0.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = CreateMutexW(nullptr, FALSE, L"MUTEX_Test");
    ::_exit(h && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Released: the next one owns it.
  ASSERT_TRUE(CloseHandle(first));
  HANDLE again = CreateMutexW(nullptr, FALSE, L"MUTEX_Test");
  ASSERT_NE(again, nullptr);
  // With the first handle closed and the child gone, the name is free, so the creation counts as
  // new again.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(again);
  // A handle already closed cannot be closed a second time.
  EXPECT_FALSE(CloseHandle(again));
  // Names cannot climb out of the runtime folder.
  EXPECT_EQ(win32::PathParent(win32::NamedObjectPath(L"../../x", L".mutex")), win32::GetRuntimeFolder());
}

TEST(Named, SharedBlockCarriesAnIntegerBetweenProcesses) {
  testsupport::ScopedXdgEnv env;
  // Four bytes, room for one 32-bit integer.
  HANDLE server = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, L"LumapackSocketSharedMemory");
  ASSERT_NE(server, nullptr);
  auto* port = static_cast<std::int32_t*>(MapViewOfFile(server, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(port, nullptr);
  *port = 51234;
  // The value stays in the block after the view is unmapped; the child maps its own view by name.
  ASSERT_TRUE(UnmapViewOfFile(port));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, L"LumapackSocketSharedMemory");
    // Exit code 2 means no block by that name; 1 means the value was wrong.
    if (!h) ::_exit(2);
    auto* p = static_cast<std::int32_t*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
    ::_exit(p && *p == 51234 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(server);
  // Once the creating handle is closed and the child is gone, the name no longer opens.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"LumapackSocketSharedMemory"), nullptr);
}

// Whatever a crash or a stranger left at the block's name (a link, a folder, a pipe) gives way
// to a fresh block; a link's target is never written.
TEST(Named, SharedBlockReplacesALinkOrStaleEntryWithoutWritingThroughIt) {
  testsupport::ScopedXdgEnv env;
  // Where the block's file lives: the named-object path with the .shm suffix.
  const fs::path block(win32::WideToUtf8Str(win32::NamedObjectPath(L"LumapackSocketSharedMemory", L".shm")));
  const fs::path target = env.root() / "target";
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"link to a file", [&] { std::ofstream(target) << "keep"; fs::create_symlink(target, block); }},
      {"dangling link", [&] { fs::create_symlink(env.root() / "nowhere", block); }},
      {"folder", [&] { fs::create_directories(block / "inside"); }},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(block.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clears what the previous case left; errors are ignored when nothing is there.
    fs::remove_all(block, ec);
    c.plant();
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, L"LumapackSocketSharedMemory");
    ASSERT_NE(h, nullptr);
    // ERROR_SUCCESS shows a new block was made, rather than the planted entry being opened as an
    // existing one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* p = static_cast<std::int32_t*>(MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    *p = 7;
    UnmapViewOfFile(p);
    // symlink_status does not follow links, so this holds only if the entry itself is now a
    // regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(block)));
    HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE, L"LumapackSocketSharedMemory");
    ASSERT_NE(reader, nullptr);
    auto* r = static_cast<std::int32_t*>(MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*r, 7);
    UnmapViewOfFile(r);
    CloseHandle(reader);
    CloseHandle(h);
    fs::remove(target, ec);
  }
  // A block of ours that is there already is opened, not replaced.
  HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, L"LumapackSocketSharedMemory");
  HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, L"LumapackSocketSharedMemory");
  ASSERT_NE(second, nullptr);
  // The second call opened the block the first made instead of replacing it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(second);
  CloseHandle(first);
}

TEST(Process, SpawnsWithAnArgvNeverAShell) {
  testsupport::ScopedXdgEnv env;
  win32::SpawnOptions o;
  // wait makes SpawnProcess return after the child ends and store its exit code.
  o.wait = true;
  int code = -1;
  ASSERT_TRUE(win32::SpawnProcess({L"sh", L"-c", L"exit 7"}, o, &code));
  EXPECT_EQ(code, 7);
  // A file name with shell characters is one argument.
  const std::wstring odd = env.W("a;touch pwned;b 片");
  // The name with ';' and blanks reaches touch as a single argument, so the file made has exactly
  // that name.
  ASSERT_TRUE(win32::SpawnProcess({L"touch", odd}, o, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(PathFileExistsW(odd.c_str()));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(win32::SpawnProcess({L"/no/such/program"}, o, &code));
  // Quotes group "b c" into one argument, and a backslash before a quote gives a literal quote.
  EXPECT_EQ(win32::SplitCommandLine(L"/a \"b c\" d\\\"e"), (std::vector<std::wstring>{L"/a", L"b c", L"d\"e"}));
  EXPECT_FALSE(win32::OpenUrl(L"file:///etc/passwd"));
  EXPECT_FALSE(win32::OpenUrl(L"javascript:alert(1)"));
  // 1 when the process runs with effective user id 0, otherwise 0.
  EXPECT_EQ(win32::IsProcessRoot(GetCurrentProcessId()), ::geteuid() == 0 ? 1 : 0);
  EXPECT_EQ(win32::IsProcessRoot(0x7ffffff0), 0);
  EXPECT_FALSE(win32::GetOsName().empty());
}

TEST(CodePage, AnsiAndOemAreUtf8AndGbkUsesIconv) {
  EXPECT_EQ(win32::WideToCodePage(L"中文", CP_ACP), "中文");
  // The five-unit string has a NUL at index 2; conversion stops there, leaving "ab".
  EXPECT_EQ(win32::WideToCodePage(std::wstring(L"ab\0cd", 5), CP_OEMCP), "ab");
  EXPECT_EQ(win32::WideToCodePage(L"中文", CP_GBK), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(win32::CodePageToWide("\xD6\xD0\xCE\xC4", CP_GBK), L"中文");
  bool ok = true;
  // An unknown code page reports failure through ok.
  win32::WideToCodePage(L"x", 12345, &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
