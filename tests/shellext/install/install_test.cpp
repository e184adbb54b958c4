// `cmake --install` into a scratch prefix: the layout, the installed program's completeness
// check, and the installed host registering both servers for a scratch user and taking the
// hooks, and the folders it made for them, away again.
#include <gtest/gtest.h>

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

class InstallTest : public ServerEnv {
 protected:
  fs::path Installed() const { return root_ / "inst"; }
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

}  // namespace
