// lumapack-shellhost loading the registered servers as a file manager does: the menus it
// prints for a selection, what the started program receives, two servers in one process,
// and the GNOME Files extension driven through it.
#include <gtest/gtest.h>

#include "server_env.h"

namespace {

using namespace lptest;

class HostTest : public ServerEnv {
 protected:
  void SetUp() override {
    ServerEnv::SetUp();
    ASSERT_EQ(RunHost({"regsvr", "--user"}).exitCode, 0);
    fs::create_directories(root_ / "sel");
  }
  // A selected file (or, with folder, a folder) of that name.
  std::string Select(const std::string& name, bool folder = false) {
    const fs::path p = root_ / "sel" / name;
    if (folder) fs::create_directories(p);
    else std::ofstream(p) << "x";
    return p.string();
  }
  std::string ExplorerModule() const { return (Bin() / kExplorerServer).string(); }
};

struct MenuCase {
  const char* name;
  std::vector<std::string> files;  // a trailing '/' makes a folder
  std::string explorerMenu;        // lines after "server"; <M> is the explorer server's path
  std::string classicMenu;
  const char* verb;                // null: nothing is started
};

TEST_F(HostTest, BothServersPrintTheirMenusAndStartTheProgramWithExactlyTheSelection) {
  // A box must not wait for a click on a test display.
  const ScopedEnvVar headless("LP_WIN32_BACKEND", "headless");
  const std::string longName = std::string(280, 'p') + ".jpg";
  const std::vector<MenuCase> cases = {
      {"one video", {"clip.mp4"},
       "command\t0\tCorvina图片压缩软件（官方版）\t<M>, 0\tECF_HASSUBCOMMANDS\ncommand\t1\t压缩视频体积\t<M>, 0\tECF_DEFAULT\n",
       "item\t0\t1\t压缩视频体积（官方）\tbitmap\n", "compressvideo"},
      {"a picture and a PDF", {"a.jpg", "b.pdf"}, "menu\tnone\n", "menu\tnone\n", nullptr},
      // Dolphin offers the picture entry on it (image/jpeg); no page takes the name.
      {"a name no page takes", {"x.jpe"}, "menu\tnone\n", "menu\tnone\n", nullptr},
      {"a folder named like a video", {"Trip.mp4/"},
       "command\t0\tCorvina图片压缩软件（官方版）\t<M>, 0\tECF_HASSUBCOMMANDS\ncommand\t1\t压缩视频体积\t<M>, 0\tECF_DEFAULT\n",
       "item\t0\t1\t压缩视频体积（官方）\tbitmap\n", "compressvideo"},
      {"a path over 300 characters", {longName},
       "command\t0\tCorvina图片压缩软件（官方版）\t<M>, 0\tECF_HASSUBCOMMANDS\ncommand\t1\t压缩图片体积\t<M>, 0\tECF_DEFAULT\n",
       "item\t0\t1\t压缩图片体积（官方）\tbitmap\n", "compressimage"},
  };
  for (const MenuCase& c : cases) {
    std::vector<std::string> paths;
    for (const std::string& f : c.files) {
      const bool folder = f.back() == '/';
      paths.push_back(Select(folder ? f.substr(0, f.size() - 1) : f, folder));
    }
    if (c.name == std::string("a path over 300 characters")) {
      ASSERT_GT(paths[0].size(), 300u);
    }
    for (const char* clsid : {kExplorerClsid, kClassicClsid}) {
      SCOPED_TRACE(std::string(c.name) + " / " + clsid);
      const bool explorer = clsid == kExplorerClsid;
      const std::string module = (Bin() / (explorer ? kExplorerServer : kClassicServer)).string();
      std::vector<std::string> args{"menu", clsid, "--"};
      args.insert(args.end(), paths.begin(), paths.end());
      HostRun menu = RunHost(args);
      std::string expected = explorer ? c.explorerMenu : c.classicMenu;
      for (std::size_t at = expected.find("<M>"); at != std::string::npos; at = expected.find("<M>"))
        expected.replace(at, 3, module);
      EXPECT_EQ(menu.out, "server\t" + std::string(clsid) + "\t" + module + "\n" + expected + "unload\tS_OK\n");
      EXPECT_EQ(menu.exitCode, 0) << menu.err;

      fs::remove(Bin() / "argv.txt");
      args[0] = "invoke";
      HostRun invoke = RunHost(args);
      if (c.verb == nullptr) {
        EXPECT_EQ(invoke.exitCode, 1);
        // The user is told why nothing starts.
        EXPECT_NE(invoke.err.find("不支持该文件格式"), std::string::npos) << invoke.err;
        usleep(100000);
        EXPECT_FALSE(fs::exists(Bin() / "argv.txt"));
        continue;
      }
      EXPECT_EQ(invoke.exitCode, 0) << invoke.err;
      EXPECT_NE(invoke.out.find("invoke\tS_OK\n"), std::string::npos) << invoke.out;
      const auto [verb, listed] = StartedWith(Bin());
      EXPECT_EQ(verb, c.verb);
      std::vector<std::wstring> wide;
      for (const std::string& p : paths) wide.push_back(win32::Utf8ToWideStr(p));
      EXPECT_EQ(listed, wide);
    }
  }
}

// Names given relative to the caller's folder reach the program whole: it runs in a folder of
// its own, where the same names would name nothing.
TEST_F(HostTest, RelativeNamesReachTheProgramAsAbsoluteNames) {
  const ScopedEnvVar headless("LP_WIN32_BACKEND", "headless");
  const fs::path sel = root_ / "sel";
  Select("a.docx");
  Select("b.docx");
  fs::create_directories(sel / "sub");
  std::ofstream(sel / "sub" / "c.docx") << "x";
  const std::vector<std::wstring> expected = {win32::Utf8ToWideStr((sel / "a.docx").string()),
                                              win32::Utf8ToWideStr((sel / "b.docx").string()),
                                              win32::Utf8ToWideStr((sel / "sub/c.docx").string())};
  for (const char* clsid : {kExplorerClsid, kClassicClsid}) {
    SCOPED_TRACE(clsid);
    fs::remove(Bin() / "argv.txt");
    HostRun run = RunHost({"invoke", clsid, "--", "a.docx", "./b.docx", "sub/./c.docx"}, sel);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("不支持该文件格式"), std::string::npos) << run.err;
    const auto [verb, listed] = StartedWith(Bin());
    EXPECT_EQ(verb, "compressword");
    EXPECT_EQ(listed, expected);
  }
}

// However a file's name is spelled, through ".." or a linked folder, the program gets one
// name for it, so that it lists the file once; the name of a file that is not there yet
// keeps its spelling, made absolute.
TEST_F(HostTest, EverySpellingOfOneFileReachesTheProgramAsOneName) {
  const ScopedEnvVar headless("LP_WIN32_BACKEND", "headless");
  const fs::path sel = root_ / "sel";
  const std::string a = Select("a.docx");
  fs::create_directories(sel / "sub");
  fs::create_directory_symlink(sel, sel / "sub" / "back");
  const std::string dir = sel.string();
  for (const char* clsid : {kExplorerClsid, kClassicClsid}) {
    SCOPED_TRACE(clsid);
    fs::remove(Bin() / "argv.txt");
    HostRun run = RunHost({"invoke", clsid, "--", "a.docx", "sub/../a.docx", dir + "/sub/back/a.docx",
                           dir + "//./a.docx", "sub/back/../gone.docx"},
                          sel);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto [verb, listed] = StartedWith(Bin());
    EXPECT_EQ(verb, "compressword");
    const std::wstring one = win32::Utf8ToWideStr(fs::canonical(a).string());
    // The link's ".." climbs from the folder the link names, as the system takes it.
    const std::wstring gone = win32::Utf8ToWideStr((fs::canonical(root_) / "gone.docx").string());
    EXPECT_EQ(listed, (std::vector<std::wstring>{one, one, one, one, gone}));
  }
}

TEST_F(HostTest, TwoServersInOneHostKeepTheirOwnModulePathsAndExitCleanly) {
  // A second installation with its own fake program: each server must start the program
  // beside its own file, never the other's.
  const fs::path other = root_ / "other";
  MakePrefix(other);
  const std::string picture = Select("photo.png");
  const std::string otherExplorer = (other / "bin" / kExplorerServer).string();
  const std::vector<std::pair<std::string, fs::path>> pairs = {
      {ExplorerModule(), Bin()},
      {(other / "bin" / kClassicServer).string(), other / "bin"},  // the two servers
      {otherExplorer, other / "bin"},                               // two copies of one server
  };
  for (const auto& [second, secondBin] : std::vector<std::pair<std::string, fs::path>>{pairs[1], pairs[2]}) {
    SCOPED_TRACE(second);
    fs::remove(Bin() / "argv.txt");
    fs::remove(secondBin / "argv.txt");
    HostRun run = RunHost({"invoke", ExplorerModule(), second, "--", picture});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("double free"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\t" + ExplorerModule() + ", 0\t"), std::string::npos) << run.out;
    if (second == otherExplorer) {
      EXPECT_NE(run.out.find("\t" + otherExplorer + ", 0\t"), std::string::npos) << run.out;
    }
    const std::string tail = "unload\tS_OK\nunload\tS_OK\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    EXPECT_EQ(StartedWith(Bin()).second, std::vector<std::wstring>{win32::Utf8ToWideStr(picture)});
    EXPECT_EQ(StartedWith(secondBin).second, std::vector<std::wstring>{win32::Utf8ToWideStr(picture)});
  }
}

TEST_F(HostTest, InvokeWithoutTheProgramShowsTheMessageFromEachServerAndExitsCleanly) {
  // The message box starts the window layer inside each server; the host unloads the servers
  // afterwards, and nothing of them may be left behind (the leak check exits 1 with a report).
  fs::remove(Bin() / "lumapack");
  // Nobody is there to close a box on a display: the box answers at once and says its text.
  const ScopedEnvVar headless("LP_WIN32_BACKEND", "headless");
  const std::string picture = Select("photo.png");
  HostRun run = RunHost({"invoke", ExplorerModule(), (Bin() / kClassicServer).string(), "--", picture});
  EXPECT_EQ(run.exitCode, 1);
  const std::size_t refused = run.out.find("invoke\tE_INVALIDARG\n");
  ASSERT_NE(refused, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("invoke\tE_INVALIDARG\n", refused + 1), std::string::npos) << run.out;
  const std::string message = win32::WideToUtf8Str(shellext::kMsgIncomplete);
  const std::size_t first = run.err.find(message);
  ASSERT_NE(first, std::string::npos) << run.err;
  EXPECT_NE(run.err.find(message, first + 1), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
}

TEST_F(HostTest, UserRegistrationPreparesTheDataFolderAndKeepsExistingSettings) {
  const fs::path ini = DataHome() / "Lumapack" / "config.ini";
  EXPECT_EQ(ReadBytes(ini), "\xFF\xFE");
  EXPECT_EQ(fs::status(ini.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  std::ofstream(ini, std::ios::binary) << "\xFF\xFEkept";
  ASSERT_EQ(RunHost({"regsvr", "/i:user"}).exitCode, 0);
  EXPECT_EQ(ReadBytes(ini), "\xFF\xFEkept");
}

TEST_F(HostTest, UnregisteredClassAndBadPathsAreRefused) {
  HostRun unknown = RunHost({"menu", "{00000000-0000-0000-0000-000000000001}", "--", Select("a.jpg")});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("class not registered"), std::string::npos);
  ASSERT_EQ(RunHost({"regsvr", "--user", "/u"}).exitCode, 0);
  EXPECT_EQ(RunHost({"menu", kClassicClsid, "--", Select("a.jpg")}).exitCode, 1);
  HostRun bad = RunHost({"menu", ExplorerModule(), "--", root_.string() + "/sel/\xff.jpg"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("\\xFF.jpg"), std::string::npos) << bad.err;
}

TEST_F(HostTest, GnomeFilesExtensionOffersTheCascadeAndInvokesThroughTheHost) {
  // Nautilus' Python binding is stood in for by a small stub module; the extension installed
  // by the registration is loaded from where Nautilus would load it.
  const char* src = std::getenv("LP_SOURCE_DIR");
  const fs::path driver = fs::path(src ? src : ".") / "tests/shellext/nautilus_driver.py";
  const fs::path extension = DataHome() / "nautilus-python/extensions/lumapack_shellext.py";
  ASSERT_TRUE(fs::exists(extension));
  const std::string a = Select("a.jpg");
  const std::string b = Select("b.webp");
  HostRun run = RunProgram("/usr/bin/python3", {driver.string(), extension.string(), a, b});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Corvina图片压缩软件（官方版）\n  压缩图片体积\n");
  const auto [verb, listed] = StartedWith(Bin());
  EXPECT_EQ(verb, "compressimage");
  EXPECT_EQ(listed, (std::vector<std::wstring>{win32::Utf8ToWideStr(a), win32::Utf8ToWideStr(b)}));

  HostRun mixed = RunProgram("/usr/bin/python3", {driver.string(), extension.string(), a, Select("c.pdf")});
  ASSERT_EQ(mixed.exitCode, 0) << mixed.err;
  EXPECT_EQ(mixed.out, "");
}

}  // namespace
