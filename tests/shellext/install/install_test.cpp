// `cmake --install` into a scratch prefix: the layout, the installed program's completeness
// check, the installed host registering both servers for a scratch user and taking the hooks,
// and the folders it made for them, away again; the installed program started directly and by
// each file manager's entry as registration wrote it; the uninstall step.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "../server_env.h"
#include "shell/main/startup.h"
#include "win32/folders.h"

namespace {

using namespace lptest;

std::vector<std::string> FilesBelow(const fs::path& dir, bool folders = false) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_directory() ? folders : !folders) out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every file and folder below dir, a folder marked by a trailing '/', without the host's
// captured output.
std::vector<std::string> TreeBelow(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (rel == "host.out" || rel == "host.err") continue;
    out.push_back(rel + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The arguments of a desktop-entry or Nemo-action Exec line, as a file manager builds them: the
// key file's escapes undone, then the quoting rules, %F giving the selected files.
std::vector<std::string> ExecArguments(const std::string& exec, const std::vector<std::string>& files) {
  std::string line;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size() && exec[i + 1] == '\\') ++i;
    line += exec[i];
  }
  std::vector<std::string> args;
  std::string arg;
  bool inArg = false, quoted = false, wasQuoted = false;
  auto finish = [&] {
    if (!inArg) return;
    if (!wasQuoted && arg == "%F") {
      args.insert(args.end(), files.begin(), files.end());
    } else {
      for (std::size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1)) arg.erase(at, 1);
      args.push_back(arg);
    }
    arg.clear();
    inArg = wasQuoted = false;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') quoted = false;
      else if (c == '\\' && i + 1 < line.size()) arg += line[++i];
      else arg += c;
    } else if (c == ' ') {
      finish();
    } else if (c == '"') {
      quoted = wasQuoted = inArg = true;
    } else {
      arg += c;
      inArg = true;
    }
  }
  finish();
  return args;
}

// The value of a key in a key file's text.
std::string KeyValue(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// Small files of each kind a page takes, made here.
std::string OnePixelBmp() {
  std::string b = "BM";
  auto u32 = [&b](std::uint32_t v) { for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto u16 = [&b](std::uint16_t v) { b += static_cast<char>(v & 0xFF); b += static_cast<char>(v >> 8); };
  u32(58); u32(0); u32(54);
  u32(40); u32(1); u32(1); u16(1); u16(24); u32(0); u32(4); u32(2835); u32(2835); u32(0); u32(0);
  b += std::string("\x20\x40\x80\x00", 4);
  return b;
}

std::string OnePagePdf() {
  const char* objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", o);
    pdf += row;
  }
  return pdf + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

std::string OnePixelGif() {
  static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                                      0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00,
                                      0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02,
                                      0x44, 0x01, 0x00, 0x3B};
  return std::string(reinterpret_cast<const char*>(gif), sizeof gif);
}

class InstallTest : public ServerEnv {
 protected:
  fs::path Installed() const { return root_ / "inst"; }

  void TearDown() override {
    StopProgram();
    ServerEnv::TearDown();
  }

  // Starts the installed program; its standard error goes to program.err.
  void StartProgram() {
    const std::string exe = (Installed() / "bin/lumapack").string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (root_ / "program.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&program_, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  void StopProgram() {
    if (program_ <= 0) return;
    kill(program_, SIGKILL);
    waitpid(program_, nullptr, 0);
    program_ = -1;
    std::error_code ec;
    fs::remove_all(root_ / "run" / "Lumapack", ec);
  }
  bool ProgramRunning() {
    if (program_ <= 0) return false;
    if (waitpid(program_, nullptr, WNOHANG) == 0) return true;
    program_ = -1;  // ended and reaped
    return false;
  }
  // The running program's command socket: it exists once the main window is up.
  bool MainWindowUp() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ / "run" / "Lumapack", ec))
      if (e.path().filename().string().rfind("LumapackCommandSocket-", 0) == 0) return true;
    return false;
  }
  // Room for a slow machine that is busy besides; false when the time ran out.
  static bool WaitFor(const std::function<bool()>& done, int limitSeconds = 300) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  pid_t program_ = -1;
};

TEST_F(InstallTest, InstalledLayoutIsCompleteAndRegistrationLeavesNothingBehind) {
  const HostRun install = RunProgram("cmake", {"--install", BuildBin().parent_path().string(), "--prefix",
                                               Installed().string()});
  ASSERT_EQ(install.exitCode, 0) << install.err;

  // Programs a user runs in bin/, what only the program loads or runs in lib/lumapack, data in
  // share/.
  std::vector<std::string> files;
  for (const std::string& f : FilesBelow(Installed())) {
    if (f.rfind("share/lumapack/resources/", 0) != 0) files.push_back(f);
  }
  const std::vector<std::string> expected = {
      "bin/lumapack",
      "bin/lumapack-shellhost",
      "lib/lumapack/LumapackExtShell.so",
      "lib/lumapack/LumapackExt_x64.so",
      "lib/lumapack/ZiRo",
      "lib/lumapack/libdumpwarden.so",
      "lib/lumapack/libpromobox.so",
      "lib/lumapack/lumapack-gs",
      "lib/lumapack/lumapack-mediainfo",
      "share/applications/lumapack.desktop",
      "share/icons/hicolor/32x32/apps/lumapack.png",
      "share/lumapack/lumapack.png",
      "share/lumapack/services.ini",
  };
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(fs::exists(Installed() / "share/lumapack/resources/uires.idx"));
  const fs::path bin = Installed() / "bin";
  EXPECT_TRUE(IsInstallComplete(win32::Utf8ToWideStr(bin.string())));
  EXPECT_EQ(win32::FindInstalledPart(win32::Utf8ToWideStr(bin.string()), L"lumapack-gs", win32::InstallKind::kModule),
            win32::Utf8ToWideStr((Installed() / "lib/lumapack/lumapack-gs").string()));
  // Without its helper the installation is incomplete.
  fs::rename(Installed() / "lib/lumapack/lumapack-gs", root_ / "gs");
  EXPECT_FALSE(IsInstallComplete(win32::Utf8ToWideStr(bin.string())));
  fs::rename(root_ / "gs", Installed() / "lib/lumapack/lumapack-gs");

  // A folder of the user's that existed before stays; the folders registration makes go.
  fs::create_directories(DataHome() / "nemo/actions");
  const std::vector<std::string> before = FilesBelow(DataHome(), true);
  const std::string host = (bin / "lumapack-shellhost").string();
  const HostRun reg = RunProgram(host, {"regsvr", "--user"});
  ASSERT_EQ(reg.exitCode, 0) << reg.out << reg.err;
  const std::string dolphin = ReadBytes(DataHome() / "kio/servicemenus/lumapack-compressimage.desktop");
  EXPECT_NE(dolphin.find("Exec=\"" + host + "\" invoke "), std::string::npos) << dolphin;
  EXPECT_NE(dolphin.find("Icon=" + (Installed() / "share/lumapack/lumapack.png").string() + "\n"), std::string::npos);
  EXPECT_NE(Dump(HKEY_CURRENT_USER).find("@ = \"" + (Installed() / "lib/lumapack/LumapackExt_x64.so").string() + "\""),
            std::string::npos);

  // The installed servers find the installed program.
  InstallFakeProgramIn(bin);
  const std::string photo = (root_ / "photo.jpg").string();
  std::ofstream(photo) << "x";
  const HostRun invoke = RunProgram(host, {"invoke", kClassicClsid, "--", photo});
  EXPECT_EQ(invoke.exitCode, 0) << invoke.out << invoke.err;
  const auto [verb, listed] = StartedWith(bin);
  EXPECT_EQ(verb, "compressimage");
  EXPECT_EQ(listed, std::vector<std::wstring>{win32::Utf8ToWideStr(photo)});

  const HostRun unreg = RunProgram(host, {"regsvr", "/u", "--user"});
  ASSERT_EQ(unreg.exitCode, 0) << unreg.out << unreg.err;
  std::vector<std::string> after = FilesBelow(DataHome(), true);
  // The data folder and its temp folder are the program's, made for its first start.
  std::erase_if(after, [](const std::string& f) { return f == "Lumapack" || f == "Lumapack/temp"; });
  EXPECT_EQ(after, before);
  for (const std::string& f : FilesBelow(DataHome())) {
    EXPECT_TRUE(f.rfind("Lumapack/", 0) == 0 && f.find("shellext") == std::string::npos) << f;
  }
}

// A new user's installation: the program starts to its main window, and each file manager's
// entry, run exactly as registration wrote it, ends with the selection listed on its page.
TEST_F(InstallTest, InstalledProgramStartsAndEachFileManagerEntryListsItsFilesOnItsPage) {
  const HostRun install = RunProgram("cmake", {"--install", BuildBin().parent_path().string(), "--prefix",
                                               Installed().string()});
  ASSERT_EQ(install.exitCode, 0) << install.err;
  const std::string host = (Installed() / "bin/lumapack-shellhost").string();
  const HostRun reg = RunProgram(host, {"regsvr", "--user"});
  ASSERT_EQ(reg.exitCode, 0) << reg.out << reg.err;

  // Everything runs without a display; the program says on its standard error which page took
  // a batch of files.
  ScopedEnvVar backend("LP_WIN32_BACKEND", "headless");
  ScopedEnvVar display("DISPLAY", nullptr);
  ScopedEnvVar wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnvVar debug("LP_DEBUG_OUTPUT", "1");

  const fs::path sel = root_ / "sel";
  fs::create_directories(sel);
  std::ofstream(sel / "a.bmp", std::ios::binary) << OnePixelBmp();
  std::ofstream(sel / "b.bmp", std::ios::binary) << OnePixelBmp();
  std::ofstream(sel / "report.pdf", std::ios::binary) << OnePagePdf();
  std::ofstream(sel / "anim.gif", std::ios::binary) << OnePixelGif();

  const char* src = std::getenv("LP_SOURCE_DIR");
  const fs::path driver = fs::path(src ? src : ".") / "tests/shellext/nautilus_driver.py";
  struct Entry {
    const char* manager;
    std::function<HostRun(const std::vector<std::string>&)> run;
    std::vector<std::string> files;
    const char* trace;
  };
  auto execOf = [&](const fs::path& file) {
    const std::string exec = KeyValue(ReadBytes(file), "Exec");
    return [this, exec, host](const std::vector<std::string>& files) {
      const std::vector<std::string> args = ExecArguments(exec, files);
      EXPECT_FALSE(args.empty()) << exec;
      if (args.empty()) return HostRun{};
      EXPECT_EQ(args[0], host) << exec;
      return RunProgram(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    };
  };
  const Entry entries[] = {
      {"Nemo", execOf(DataHome() / "nemo/actions/lumapack-compressimage.nemo_action"),
       {(sel / "a.bmp").string(), (sel / "b.bmp").string()}, "lumapack: page 1 took 2 of 2 files"},
      {"Dolphin", execOf(DataHome() / "kio/servicemenus/lumapack-compresspdf.desktop"),
       {(sel / "report.pdf").string()}, "lumapack: page 4 took 1 of 1 files"},
      {"GNOME Files",
       [&](const std::vector<std::string>& files) {
         std::vector<std::string> args{driver.string(),
                                       (DataHome() / "nautilus-python/extensions/lumapack_shellext.py").string()};
         args.insert(args.end(), files.begin(), files.end());
         HostRun run = RunProgram("/usr/bin/python3", args);
         EXPECT_NE(run.out, "") << "GNOME Files offers no entry: " << run.err;
         return run;
       },
       {(sel / "anim.gif").string()}, "lumapack: page 5 took 1 of 1 files"},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.manager);
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return MainWindowUp() || !ProgramRunning(); }) && ProgramRunning())
        << "the installed program did not reach its main window: " << ReadBytes(root_ / "program.err");
    const HostRun run = e.run(e.files);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(WaitFor([&] { return ReadBytes(root_ / "program.err").find(e.trace) != std::string::npos; }))
        << "expected \"" << e.trace << "\", the program said: " << ReadBytes(root_ / "program.err");
    EXPECT_TRUE(ProgramRunning());
    StopProgram();
  }
}

// The README's uninstall lines, after its install and registration lines, leave the prefix
// (with what was there before) and the user's folders as they were.
TEST_F(InstallTest, UninstallLeavesThePrefixAndTheUsersFoldersAsTheyWere) {
  ScopedEnvVar registry("LP_REGISTRY_DIR", nullptr);  // the user's own registry folder
  const fs::path prefix = root_ / "usr";
  fs::create_directories(prefix / "share/applications");
  std::ofstream(prefix / "share/applications/other.desktop") << "[Desktop Entry]\n";
  fs::create_directories(prefix / "bin");
  const std::vector<std::string> before = TreeBelow(root_);

  const HostRun install = RunProgram("cmake", {"--install", BuildBin().parent_path().string(), "--prefix", prefix.string()});
  ASSERT_EQ(install.exitCode, 0) << install.err;
  const std::string host = (prefix / "bin/lumapack-shellhost").string();
  ASSERT_EQ(RunProgram(host, {"regsvr", "--user"}).exitCode, 0);
  EXPECT_TRUE(fs::exists(prefix / "share/applications/lumapack.desktop"));
  EXPECT_TRUE(fs::exists(root_ / "config/Lumapack/registry/HKEY_CURRENT_USER.json"));
  EXPECT_TRUE(fs::exists(DataHome() / "Lumapack/config.ini"));

  const HostRun unreg = RunProgram(host, {"regsvr", "/u", "--user"});
  ASSERT_EQ(unreg.exitCode, 0) << unreg.out << unreg.err;
  const HostRun uninstall = RunProgram("cmake", {"-P", (BuildBin().parent_path() / "uninstall.cmake").string()});
  ASSERT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(TreeBelow(root_), before);

  // A second install over the first, then one uninstall, likewise.
  ASSERT_EQ(RunProgram("cmake", {"--install", BuildBin().parent_path().string(), "--prefix", prefix.string()}).exitCode, 0);
  ASSERT_EQ(RunProgram("cmake", {"--install", BuildBin().parent_path().string(), "--prefix", prefix.string()}).exitCode, 0);
  ASSERT_EQ(RunProgram("cmake", {"-P", (BuildBin().parent_path() / "uninstall.cmake").string()}).exitCode, 0);
  EXPECT_EQ(TreeBelow(root_), before);
}

}  // namespace
