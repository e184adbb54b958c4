// The list file and the start of the main program, seen from outside: the bytes on
// disk, the folder and name, and the arguments the started program receives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "shellext/launcher.h"
#include "temp_env.h"
#include "win32/window.h"

namespace {

using namespace shellext;
namespace fs = std::filesystem;

using lptest::DecodeLine;
using lptest::SplitCrLf;

// ^[A-Za-z0-9]{16}$
bool IsListName(const std::string& name) {
  if (name.size() != 16) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Declares nothing of its own, so every helper and member used below (InstallFakeProgram,
// ListFiles, messages_, captions_, WaitForArgv, ArgvFile, ExtDir, ListDir, root_) comes from
// lptest::ShellextEnv.
class LauncherTest : public lptest::ShellextEnv {};

TEST_F(LauncherTest, ListFileIsByteExactAndProgramGetsVerbAndName) {
  InstallFakeProgram();
  // One plain ASCII name, an emoji outside the Basic Multilingual Plane and a CJK character, so
  // the line encoding is exercised beyond single-byte characters.
  const std::vector<std::wstring> paths{L"/a", L"/😀", L"/tmp/片.gif"};
  ASSERT_EQ(LaunchMainProgram(kCategoryPicture, paths, true), S_OK);
  EXPECT_TRUE(messages_.empty());

  const auto files = ListFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(IsListName(name)) << name;
  // An exact byte comparison: one CRLF-ended line per path, in the order given, with nothing
  // before the first line or after the last.
  EXPECT_EQ(ReadBytes(files[0]),
            "LwBhAAAA\r\n"
            "LwA92ADeAAA=\r\n"
            "LwB0AG0AcAAvAEdyLgBnAGkAZgAAAA==\r\n");
  // lstat rather than stat, so a symlink placed at the list name would fail S_ISREG instead of
  // being followed.
  struct stat st {};
  ASSERT_EQ(lstat(files[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The verb comes first, then only the list file's bare name, so the started program must find
  // the folder by itself.
  const auto argv = WaitForArgv();
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[0], "compressimage");
  EXPECT_EQ(argv[1], name);
  // Started on its own: a session of its own and no input from the host.
  EXPECT_EQ(argv, (std::vector<std::string>{"compressimage", name, "session-leader", "stdin=/dev/null"}));
}

TEST_F(LauncherTest, EachCategoryStartsWithItsVerb) {
  InstallFakeProgram();
  // Eight categories, each with its own verb; pictures map to compressimage, not a verb named
  // after the category.
  const std::pair<FileCategory, const char*> verbs[] = {
      {kCategoryWord, "compressword"},       {kCategoryExcel, "compressexcel"},
      {kCategoryPowerPoint, "compresspowerpoint"}, {kCategoryGif, "compressgif"},
      {kCategoryPdf, "compresspdf"},         {kCategoryVideo, "compressvideo"},
      {kCategoryPicture, "compressimage"},   {kCategoryAudio, "compressaudio"},
  };
  for (const auto& [category, verb] : verbs) {
    SCOPED_TRACE(verb);
    EXPECT_EQ(GetCategoryVerb(category), win32::Utf8ToWideStr(verb));
  }
  // One real start from the classic server's side (direct start) with the byte-path entry.
  ASSERT_EQ(LaunchMainProgram(kCategoryVideo, std::vector<std::string>{"/v/CLIP.MP4"}, false), S_OK);
  const auto argv = WaitForArgv();
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[0], "compressvideo");
  const auto files = ListFiles();
  ASSERT_EQ(files.size(), 1u);
  // The name passed must be the one list file just written, which ties the start to that file.
  EXPECT_EQ(argv[1], files[0].filename().string());
}

TEST_F(LauncherTest, ManyPathsRoundTripInOrder) {
  InstallFakeProgram();
  // Covers a space, a backslash, a character outside the Basic Multilingual Plane and an embedded
  // newline; the newline is the hard case because the list is split into lines.
  std::vector<std::wstring> paths{L"/home/u/Videos/a b.mp4", L"/m/x.mp4", L"/m/back\\slash.mp4",
                                  L"/m/𝄞 music/clip.mp4", L"/m/line\nbreak.mp4"};
  // Grows by nine characters ("/folder名字") until it reaches at least 300: 5 + 9 × 33 = 302, and
  // "/v.mp4" makes 308.
  std::wstring longPath = L"/deep";
  while (longPath.size() < 300) longPath += L"/folder名字";
  paths.push_back(longPath + L"/v.mp4");
  ASSERT_EQ(LaunchMainProgram(kCategoryVideo, paths, false), S_OK);
  const auto files = ListFiles();
  ASSERT_EQ(files.size(), 1u);
  const auto lines = SplitCrLf(ReadBytes(files[0]));
  // The line count must equal the path count, which proves the embedded newline did not start a
  // new line.
  ASSERT_EQ(lines.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(DecodeLine(lines[i]), paths[i]) << i;
}

TEST_F(LauncherTest, ListFolderIsCreatedPrivate) {
  InstallFakeProgram();
  // The folder must not exist beforehand, so the mode checked below comes from the launcher
  // creating it.
  ASSERT_FALSE(fs::exists(ListDir()));
  ASSERT_EQ(LaunchMainProgram(kCategoryPdf, std::vector<std::wstring>{L"/p.pdf"}, true), S_OK);
  struct stat st {};
  ASSERT_EQ(stat(ListDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second click writes a second file and leaves the first alone.
  const auto first = ListFiles();
  ASSERT_EQ(first.size(), 1u);
  const std::string firstBytes = ReadBytes(first[0]);
  // Names are random, so a second launch adds a file instead of overwriting the first, whose bytes
  // must stay the same.
  ASSERT_EQ(LaunchMainProgram(kCategoryPdf, std::vector<std::wstring>{L"/q.pdf"}, true), S_OK);
  EXPECT_EQ(ListFiles().size(), 2u);
  EXPECT_EQ(ReadBytes(first[0]), firstBytes);
}

// arrange runs after the loop's common reset; message is checked only for cases that are neither
// "blocked" nor "path not UTF-8", which are matched by name instead.
struct FailureCase {
  const char* what;
  std::function<void(LauncherTest&)> arrange;
  FileCategory category;
  std::vector<std::string> paths;
  const wchar_t* message;  // null: no message
};

TEST_F(LauncherTest, FailuresWriteAndStartNothing) {
  // Category 9 is passed as a raw number, beyond every category in the verb table; a 300-character
  // folder name in a later case exceeds the 255-byte name limit of common Linux file systems.
  const FailureCase cases[] = {
      {"no category", [](LauncherTest&) {}, kCategoryNone, {"/a.jpg"}, nullptr},
      {"category past the table", [](LauncherTest&) {}, 9, {"/a.jpg"}, nullptr},
      {"module path unknown", [](LauncherTest&) { SetModulePath(L""); }, kCategoryPicture, {"/a.jpg"},
       kMsgNoModuleDir},
      {"module path relative", [](LauncherTest&) { SetModulePath(L"LumapackExtShell.so"); },
       kCategoryPicture, {"/a.jpg"}, kMsgNoModuleDir},
      {"main program missing", [](LauncherTest& t) { fs::remove(t.ExtDir() / "lumapack"); },
       kCategoryPicture, {"/a.jpg"}, kMsgIncomplete},
      {"main program not executable",
       [](LauncherTest& t) { fs::permissions(t.ExtDir() / "lumapack", fs::perms::owner_read | fs::perms::owner_write); },
       kCategoryPicture, {"/a.jpg"}, kMsgIncomplete},
      {"data folder cannot be named",
       [](LauncherTest& t) { setenv("XDG_DATA_HOME", (t.root_ / std::string(300, 'd')).c_str(), 1); },
       kCategoryPicture, {"/a.jpg"}, kMsgIncomplete},
      {"list folder blocked by a file",
       [](LauncherTest& t) {
         // A regular file stands where the list folder should go; its parent is created first so
         // only the last step fails.
         fs::create_directories(t.ListDir().parent_path());
         std::ofstream(t.ListDir()) << "x";
       },
       kCategoryPicture, {"/a.jpg"}, nullptr},
      {"data folder blocked by a file",
       [](LauncherTest& t) {
         // Here the file occupies the list folder's parent, root_/data/Lumapack, one level higher;
         // both blocked cases expect that same folder named in the message.
         fs::create_directories(t.ListDir().parent_path().parent_path());
         std::ofstream(t.ListDir().parent_path()) << "x";
       },
       kCategoryPicture, {"/a.jpg"}, nullptr},
      {"path not UTF-8", [](LauncherTest&) {}, kCategoryPicture, {"/ok.jpg", "/bad\xff\xfe.jpg"}, nullptr},
  };
  // Each case reinstalls the fake program and resets messages, module path, XDG_DATA_HOME, HOME
  // and the data folder, so one case's arrange cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFakeProgram();
    messages_.clear();
    captions_.clear();
    SetModulePath(win32::Utf8ToWideStr((ExtDir() / "LumapackExtShell.so").string()));
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_ / "data" / "Lumapack", ec);
    c.arrange(*this);

    // The call runs with root_ as the working directory, so any relative path the launcher used
    // would show up under root_, which the checks after it look for; the old directory is restored
    // before those checks.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    const HRESULT hr = LaunchMainProgram(c.category, c.paths, true);
    ASSERT_EQ(chdir(cwd), 0);

    // Every cause, including a bad category, yields the same E_INVALIDARG.
    EXPECT_EQ(hr, E_INVALIDARG);
    if (std::string(c.what) == "path not UTF-8") {
      ASSERT_EQ(messages_.size(), 1u);
      // Only the bad path is named, not "/ok.jpg", with its invalid bytes shown as uppercase \x
      // escapes.
      EXPECT_EQ(messages_[0], std::wstring(kMsgBadPathPrefix) + L"/bad\\xFF\\xFE.jpg");
    } else if (std::string(c.what).find("blocked") != std::string::npos) {
      // The data folder that cannot be written is named; the installation is not blamed.
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0], std::wstring(kMsgDataFolderUnwritablePrefix) + win32::Utf8ToWideStr((root_ / "data" / "Lumapack").string()));
    } else if (c.message) {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0], c.message);
    } else {
      EXPECT_TRUE(messages_.empty());
    }
    for (const auto& caption : captions_) EXPECT_EQ(caption, L"Corvina图片压缩软件（官方版）");
    // Early failures may stop before the list folder exists; if it does exist, it must hold no
    // file.
    if (fs::is_directory(ListDir())) {
      EXPECT_TRUE(ListFiles().empty());
    }
    EXPECT_FALSE(fs::exists(root_ / "rel"));
    EXPECT_FALSE(fs::exists(root_ / "Lumapack"));
    // A 20 ms pause gives any wrongly started program time to write its argument file before its
    // absence is asserted.
    usleep(20000);
    EXPECT_FALSE(fs::exists(ArgvFile()));
  }
}

TEST_F(LauncherTest, WidePathThatCannotBeUtf16IsRefused) {
  InstallFakeProgram();
  std::wstring lone = L"/a";
  lone += static_cast<wchar_t>(0xD800);
  // A lone high surrogate, an embedded NUL (hence the explicit length 4) and an empty path; each
  // is refused with one message even though a valid path comes first, and no list file is left
  // behind.
  for (const std::wstring& bad : {lone, std::wstring(L"/a\0b", 4), std::wstring()}) {
    messages_.clear();
    EXPECT_EQ(LaunchMainProgram(kCategoryPicture, std::vector<std::wstring>{L"/ok.jpg", bad}, false), E_INVALIDARG);
    EXPECT_EQ(messages_.size(), 1u);
  }
  EXPECT_TRUE(ListFiles().empty());
}

TEST(ListEncoding, Base64AndLines) {
  const unsigned char bytes[] = {'M', 'a', 'n'};
  // Standard Base64 padding: one byte gives two characters plus "==", two give three plus "=",
  // three give four with no padding.
  EXPECT_EQ(EncodeBase64(bytes, 1), L"TQ==");
  EXPECT_EQ(EncodeBase64(bytes, 2), L"TWE=");
  EXPECT_EQ(EncodeBase64(bytes, 3), L"TWFu");
  EXPECT_EQ(EncodeBase64(bytes, 0), L"");
  const unsigned char high[] = {0xFB, 0xFF, 0xBF};
  // These bits split into the sextets 62, 63, 62, 63, the last two characters of the standard
  // alphabet.
  EXPECT_EQ(EncodeBase64(high, 3), L"+/+/");
  // The example path C:\a of the format, from its ten bytes.
  EXPECT_EQ(EncodeListLine(L"C:\\a"), "QwA6AFwAYQAAAA==\r\n");
  // The same line as the first path in ListFileIsByteExactAndProgramGetsVerbAndName, so the
  // encoder and the launcher's file agree.
  EXPECT_EQ(EncodeListLine(L"/a"), "LwBhAAAA\r\n");
}

TEST(ListEncoding, RandomNames) {
  std::set<wchar_t> kinds;
  std::set<std::wstring> names;
  for (int i = 0; i < 200; ++i) {
    const std::wstring name = MakeRandomName(16);
    ASSERT_EQ(name.size(), 16u);
    for (wchar_t c : name) {
      ASSERT_TRUE((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'));
      // In ASCII, digits sort before uppercase letters and uppercase before lowercase, so two
      // comparisons are enough to put each character into one of three groups.
      kinds.insert(c >= L'a' ? L'a' : c >= L'A' ? L'A' : L'0');
    }
    names.insert(name);
  }
  EXPECT_EQ(kinds.size(), 3u);
  // 200 distinct names; with 62 possible characters in each of 16 places, a repeat would point to
  // a weak generator.
  EXPECT_EQ(names.size(), 200u);
}

TEST_F(LauncherTest, FolderHelpers) {
  const std::string ext = ExtDir().string();
  const struct {
    std::wstring in, out;
  } dirs[] = {
      {win32::Utf8ToWideStr(ext + "/LumapackExtShell.so"), win32::Utf8ToWideStr(ext + "/")},
      {win32::Utf8ToWideStr(ext), win32::Utf8ToWideStr(ext)},
      {L"/lib.so", L"/"},
      {L"lib.so", L""},
      {L"", L""},
  };
  // An existing folder comes back as given, a file path is cut after its last '/', "/lib.so" gives
  // "/", and a bare name or an empty string gives an empty result.
  for (const auto& d : dirs) EXPECT_EQ(GetModuleDirectory(d.in), d.out) << win32::WideToUtf8Str(d.in);

  // An absolute XDG_DATA_HOME is used with a slash appended; an empty or relative value falls back
  // to HOME plus "/.local/share/".
  EXPECT_EQ(GetCommonAppDataFolder(), win32::Utf8ToWideStr((root_ / "data").string() + "/"));
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(GetCommonAppDataFolder(), win32::Utf8ToWideStr((root_ / "home").string() + "/.local/share/"));
  setenv("XDG_DATA_HOME", "rel/data", 1);
  EXPECT_EQ(GetCommonAppDataFolder(), win32::Utf8ToWideStr((root_ / "home").string() + "/.local/share/"));

  std::wstring s = L"/x";
  // Calling it twice still leaves a single trailing slash, and an empty string gets none.
  AppendSlash(s);
  EXPECT_EQ(s, L"/x/");
  AppendSlash(s);
  EXPECT_EQ(s, L"/x/");
  std::wstring empty;
  AppendSlash(empty);
  EXPECT_EQ(empty, L"");

  const std::wstring deep = win32::Utf8ToWideStr((root_ / "t" / "a" / "b").string() + "//");
  // A doubled trailing slash is accepted, and a tree that already exists still returns 0; a file
  // in the way gives a nonzero result.
  EXPECT_EQ(CreateDirectoryTree(deep), 0);
  EXPECT_TRUE(fs::is_directory(root_ / "t" / "a" / "b"));
  EXPECT_EQ(CreateDirectoryTree(deep), 0);
  std::ofstream(root_ / "t" / "file") << "x";
  EXPECT_NE(CreateDirectoryTree(win32::Utf8ToWideStr((root_ / "t" / "file" / "sub").string())), 0);
  EXPECT_EQ(CreateDirectoryTree(L""), 22);
  EXPECT_TRUE(PathExists(win32::Utf8ToWideStr(ext)));
  EXPECT_FALSE(PathExists(win32::Utf8ToWideStr(ext + "/none")));
}

}  // namespace

namespace {

// Without a sink the message is a message box without owner, with the product title and
// the information icon.
TEST_F(LauncherTest, DefaultMessageIsAnInformationBox) {
  // With no sink installed, the message goes through the message-box path, which the hook below
  // captures.
  shellext::SetMessageSink(nullptr);
  struct Box {
    HWND owner;
    std::wstring text, caption;
    UINT type;
  };
  std::vector<Box> boxes;
  // The hook records each box and answers IDOK, so nothing is shown and nothing waits for a click.
  win32::SetMessageBoxHook([&](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    boxes.push_back({owner, text, caption, type});
    return IDOK;
  });
  // An empty module path is the same failure as the "module path unknown" case.
  shellext::SetModulePath(L"");
  EXPECT_EQ(shellext::LaunchMainProgram(shellext::kCategoryGif, std::vector<std::wstring>{L"/a.gif"}, true),
            E_INVALIDARG);
  // The hook is removed before the ASSERTs, so an early return cannot leave it installed for later
  // tests.
  win32::SetMessageBoxHook(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].text, L"获取目录异常");
  EXPECT_EQ(boxes[0].caption, L"Corvina图片压缩软件（官方版）");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONINFORMATION));
}

}  // namespace
