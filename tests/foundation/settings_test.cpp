/*
 * Tests the settings layer: CFileIni reading and writing UTF-16 INI files, GlobalSetting loading
 * and saving the PUBLIC section, the data-folder path helpers and the modes of what gets created
 * there. Each test runs inside a testsupport::ScopedXdgEnv, whose root() gives a temporary folder
 * and whose W() turns a relative name into a wide path under it. Tests check files byte by byte
 * with ReadBytes and seed them with WriteIni. Two tests write distinct sections of one file at the
 * same time, from a forked process or from threads, and then read every key back.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#include <vector>

#include "foundation/data_folder.h"
#include "foundation/file_ini.h"
#include "foundation/global_setting.h"
#include "support/temp_env.h"
#include "foundation/file_ops.h"
#include "win32/files.h"
#include "win32/profile.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so the BOM and the UTF-16 bytes compare exactly with the expected strings.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteIni(const fs::path& p, const std::wstring& text) {
  // Writes the FF FE byte-order mark and then the UTF-16LE text, the same layout CFileIni
  // produces; an empty text leaves a file holding only the mark.
  std::ofstream(p, std::ios::binary) << std::string("\xFF\xFE", 2) << win32::WideToUtf16LEBytes(text);
}

TEST(FileIni, CreatesAMissingFileAsUtf16AndRoundTripsChinese) {
  testsupport::ScopedXdgEnv env;
  CFileIni ini;
  // Open returns 0 when it has to create the file, and the new file holds only the two-byte mark.
  EXPECT_EQ(ini.Open(env.W("m.ini").c_str()), 0);
  EXPECT_EQ(ReadBytes(env.root() / "m.ini"), std::string("\xFF\xFE", 2));
  // A second Open of the same file returns 1 because it now exists, while a path in a missing
  // folder gives a non-zero result.
  EXPECT_EQ(ini.Open(env.W("m.ini").c_str()), 1);
  EXPECT_NE(ini.Open(env.W("missing/m.ini").c_str()), 0);
  ini.Open(env.W("m.ini").c_str());
  ini.m_section = L"IMGPARAM";
  EXPECT_TRUE(ini.WriteString(L"outDir", L"/home/用户/图片输出"));
  EXPECT_TRUE(ini.WriteInt(L"quality", -75));
  EXPECT_TRUE(ini.WriteBool(L"on", true));
  EXPECT_EQ(ini.GetString(L"OUTDIR", L"x"), L"/home/用户/图片输出");
  EXPECT_EQ(ini.GetSStringW(L"outdir", L"x"), L"/home/用户/图片输出");
  EXPECT_EQ(ini.GetInt(L"quality", 3), -75);
  EXPECT_EQ(ini.GetBool(L"on", 0), 1);
  EXPECT_EQ(ini.GetInt(L"none", 3), 3);
  const std::string bytes = ReadBytes(env.root() / "m.ini");
  // The file keeps the keys in the order they were written and in the case given to WriteString,
  // each line ending in CRLF.
  EXPECT_EQ(win32::Utf16LEBytesToWide(bytes.substr(2)),
            L"[IMGPARAM]\r\noutDir=/home/用户/图片输出\r\nquality=-75\r\non=1\r\n");
  // Values are read as at most 259 characters.
  ini.WriteString(L"long", std::wstring(400, L'长'));
  EXPECT_EQ(ini.GetString(L"long", L""), std::wstring(259, L'长'));
  // A write to a folder that does not exist fails quietly.
  CFileIni lost;
  lost.Open(env.W("nowhere/x.ini").c_str());
  lost.m_section = L"S";
  // The failed write returns false, and the read then falls back to its default of 9.
  EXPECT_FALSE(lost.WriteInt(L"k", 1));
  EXPECT_EQ(lost.GetInt(L"k", 9), 9);
}

TEST(FileIni, SecondProcessWritingAtOnceLosesNothing) {
  testsupport::ScopedXdgEnv env;
  const std::wstring path = env.W("shared.ini");
  CFileIni ini;
  ini.Open(path.c_str());
  auto writer = [&](const wchar_t* section) {
    CFileIni w;
    w.Open(path.c_str());
    w.m_section = section;
    for (int i = 0; i < 40; ++i)
      if (!w.WriteInt((L"k" + std::to_wstring(i)).c_str(), i)) return false;
    return true;
  };
  // The child process writes section 视频 while the parent writes 图片, each through its own CFileIni
  // on the same file, so any lost update between processes shows up as -1 below.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child with the writer's result and runs none of the exit handlers or
  // destructors it shares with the parent.
  if (child == 0) ::_exit(writer(L"视频") ? 0 : 1);
  EXPECT_TRUE(writer(L"图片"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // All 80 keys from both processes must still be present once the child has finished.
  for (const wchar_t* section : {L"视频", L"图片"}) {
    ini.m_section = section;
    for (int i = 0; i < 40; ++i) EXPECT_EQ(ini.GetInt((L"k" + std::to_wstring(i)).c_str(), -1), i) << i;
  }
}

TEST(FileIniStress, ThreadsWritingAtOnceLoseNothing) {
  testsupport::ScopedXdgEnv env;
  const std::wstring path = env.W("threads.ini");
  std::vector<std::thread> threads;
  // Eight threads each write their own section T0 to T7 with ten keys through separate CFileIni
  // objects, so the file must stay whole across threads within one process.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      CFileIni w;
      w.Open(path.c_str());
      w.m_section = L"T" + std::to_wstring(t);
      for (int i = 0; i < 10; ++i) w.WriteInt((L"k" + std::to_wstring(i)).c_str(), i);
    });
  for (auto& th : threads) th.join();
  CFileIni r;
  r.Open(path.c_str());
  for (int t = 0; t < 8; ++t) {
    r.m_section = L"T" + std::to_wstring(t);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.GetInt((L"k" + std::to_wstring(i)).c_str(), -1), i);
  }
}

TEST(GlobalSetting, LoadsPublicWithItsRules) {
  testsupport::ScopedXdgEnv env;
  struct Case {
    std::wstring file;
    int doubleclick;
    bool openFile, createDir, relation, hw;
  };
  // Defaults are doubleclick 1, openFile true, createDir true, relation false and hw true.
  // doubleclickfile=5 or -1 falls back to 1, while 0 is kept. doneCreatDir=-3 or abc reads as
  // false, but 2 or an empty value reads as true. The lower-case [public] section still matches.
  const Case cases[] = {
      {L"", 1, true, true, false, true},
      {L"[OTHER]\r\ndoubleclickfile=0\r\n", 1, true, true, false, true},
      {L"[PUBLIC]\r\ndoubleclickfile=5\r\n", 1, true, true, false, true},
      {L"[PUBLIC]\r\ndoubleclickfile=-1\r\n", 1, true, true, false, true},
      {L"[PUBLIC]\r\ndoubleclickfile=0\r\ndoneCreatDir=0\r\nvideoHw=0\r\n", 0, true, false, false, false},
      {L"[public]\r\nDONECREATDIR=-3\r\nhaveFileRelation=1\r\n", 1, true, false, true, true},
      {L"[PUBLIC]\r\ndoneCreatDir=abc\r\ndoneOpenFile=0\r\n", 1, false, false, false, true},
      {L"[PUBLIC]\r\ndoneCreatDir=2\r\n", 1, true, true, false, true},
      {L"[PUBLIC]\r\ndoneCreatDir=\r\n", 1, true, true, false, true},
  };
  for (const auto& c : cases) {
    WriteIni(env.root() / "config.ini", c.file);
    auto s = GlobalSetting::CreateForFile(env.W("config.ini").c_str());
    // Before Load, doneCreatDir is false, so the true results in the table come from Load.
    EXPECT_FALSE(s->doneCreatDir);  // the construction value
    s->Load();
    SCOPED_TRACE(win32::WideToUtf8Str(c.file));
    EXPECT_EQ(s->doubleclickfile, c.doubleclick);
    EXPECT_EQ(s->doneOpenFile, c.openFile);
    EXPECT_EQ(s->doneCreatDir, c.createDir);
    EXPECT_EQ(s->haveFileRelation, c.relation);
    EXPECT_EQ(s->videoHw, c.hw);
    // The two legacy flags stay false whatever the file holds.
    EXPECT_FALSE(s->allowLegacyWordA || s->allowLegacyExcelB);
  }
}

TEST(GlobalSetting, SaveWritesAllFiveKeys) {
  testsupport::ScopedXdgEnv env;
  WriteIni(env.root() / "config.ini", L"[PUBLIC]\r\ndoubleclickfile=0\r\n");
  auto s = GlobalSetting::CreateForFile(env.W("config.ini").c_str());
  s->Load();
  s->videoHw = false;
  s->Save();
  // Save writes all five keys in this fixed order, doneCreatDir included even though the file
  // lacked it, because Load set it to true.
  EXPECT_EQ(win32::ProfileKeyNames(L"PUBLIC", env.W("config.ini")),
            (std::vector<std::wstring>{L"doubleclickfile", L"doneOpenFile", L"doneCreatDir", L"haveFileRelation",
                                       L"videoHw"}));
  EXPECT_EQ(win32::ProfileGetString(L"PUBLIC", L"videoHw", env.W("config.ini")), L"0");
  EXPECT_EQ(win32::ProfileGetString(L"PUBLIC", L"doubleclickfile", env.W("config.ini")), L"0");
  EXPECT_EQ(win32::ProfileGetString(L"PUBLIC", L"doneCreatDir", env.W("config.ini")), L"1");
}

TEST(DataFolder, PathsLiveInTheXdgDataHome) {
  testsupport::ScopedXdgEnv env;
  const std::wstring data = env.W("data");
  // The common data dir ends in a slash while the all-users dir does not, and the app dir adds
  // Lumapack/ to the data home.
  EXPECT_EQ(GetCommonDataDir(), data + L"/");
  EXPECT_EQ(GetAllUsersDataDir(), data);
  EXPECT_EQ(GetAppDataDir(), data + L"/Lumapack/");
  EXPECT_EQ(GetConfigIniPathS(), data + L"/Lumapack/config.ini");
  EXPECT_EQ(GetDesktopDir(), env.W("home"));
  std::wstring module = L"unchanged";
  // GetModulePath replaces the value passed in with the path of the running test binary.
  EXPECT_TRUE(GetModulePath(module));
  EXPECT_NE(module.find(L"foundation_tests"), std::wstring::npos);
  std::wstring p = L"a\\b/c";
  NormalizePathSeparators(p);
  EXPECT_EQ(p, L"a\\b/c");  // a backslash is part of a name here

  CreateDataFolders();
  EXPECT_EQ(fs::status(env.root() / "data" / "Lumapack").permissions() & fs::perms::all, fs::perms::owner_all);
  // The data home itself may be missing on a new account.
  fs::remove_all(env.root() / "data");
  CreateDataFolders();
  EXPECT_TRUE(fs::is_directory(env.root() / "data" / "Lumapack"));
  // GlobalSetting creates config.ini in the data folder.
  GlobalSetting::Instance();
  EXPECT_EQ(ReadBytes(env.root() / "data" / "Lumapack" / "config.ini"), std::string("\xFF\xFE", 2));
}

// Whatever the program makes in its data folder is the user's alone (folders 0700, files 0600),
// whichever helper makes it; entries an earlier run left wider are narrowed at the next start.
// Outside the data folder the usual modes stay.
TEST(DataFolder, WhatTheProgramMakesThereIsPrivate) {
  testsupport::ScopedXdgEnv env;
  // A umask of 022 makes normal creation give 0755 folders and 0644 files, so the private modes
  // expected inside the data folder must come from the helpers themselves.
  const mode_t oldMask = ::umask(022);
  const fs::path data = env.root() / "data" / "Lumapack";
  fs::create_directories(data);
  // These entries are left wider than private (0750, 0705 and 0604) so the check below proves
  // EnsureUserDataFolder narrows them.
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directories(data / "module-audio");
  fs::permissions(data / "module-audio", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  std::ofstream(data / "cookie.dat") << "x";
  fs::permissions(data / "cookie.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(EnsureUserDataFolder());

  const auto W = [](const fs::path& p) { return win32::Utf8ToWideStr(p.string()); };
  const fs::path outside = env.root() / "home" / "out";
  // The same five creating calls run in both places, so only the location decides whether the
  // result is private.
  for (const fs::path& base : {data, outside}) {
    fs::create_directories(base);
    ASSERT_TRUE(CreateDirectoryW(W(base / "module-image").c_str(), nullptr));
    ASSERT_EQ(CreateDirectoryRecursive(W(base / "module-pdf" / "cache" / "deep").c_str()), 0);
    CFileIni ini;
    ini.Open(W(base / "module-image" / "config_img.ini").c_str());
    ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"v", W(base / "module-pdf" / "config.ini").c_str()));
    ASSERT_TRUE(win32::CreateNewFileExclusive(W(base / "list")));
  }
  ::umask(oldMask);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const fs::perms dir = fs::perms::owner_all, file = fs::perms::owner_read | fs::perms::owner_write;
  for (const char* d : {"", "module-audio", "module-image", "module-pdf", "module-pdf/cache", "module-pdf/cache/deep"})
    EXPECT_EQ(mode(data / d), dir) << d;
  for (const char* f : {"config.ini", "cookie.dat", "module-image/config_img.ini", "module-pdf/config.ini", "list"})
    EXPECT_EQ(mode(data / f), file) << f;
  const fs::perms openDir = dir | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec;
  const fs::perms openFile = file | fs::perms::group_read | fs::perms::others_read;
  // Outside the data folder the modes follow the 022 mask: 0755 for folders and 0644 for files.
  for (const char* d : {"module-image", "module-pdf/cache/deep"}) EXPECT_EQ(mode(outside / d), openDir) << d;
  for (const char* f : {"module-image/config_img.ini", "module-pdf/config.ini", "list"})
    EXPECT_EQ(mode(outside / f), openFile) << f;
}

}  // namespace
