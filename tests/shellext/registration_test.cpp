// The two servers as a file manager and the registration step see them: their exports, the
// keys their scripts write and remove, per user and machine-wide, and their hooks.
#include <gtest/gtest.h>

#include <set>

#include "server_env.h"

namespace {

using namespace lptest;

// Builds the expected-text path from LP_SOURCE_DIR, or from the working directory when that
// variable is unset, and returns the file's bytes unchanged so line endings and non-ASCII text are
// compared exactly.
std::string Golden(const std::string& name) {
  const char* src = std::getenv("LP_SOURCE_DIR");
  return ServerEnv::ReadBytes(fs::path(src ? src : ".") / "tests/shellext/golden" / name);
}

// Compares with a golden file; LP_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& name, const std::string& text) {
  // In update mode the text is written over the golden file and nothing is compared, so the test
  // passes whatever the servers produced.
  if (std::getenv("LP_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(fs::path(std::getenv("LP_SOURCE_DIR")) / "tests/shellext/golden" / name, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, Golden(name)) << name;
}

// Lists every regular file below dir, recursively, as a path relative to dir. The list is sorted
// so that comparing it with an expected vector does not depend on directory order. A missing dir,
// or a path that is not a directory, gives an empty list instead of an exception, because
// is_directory is given an error_code.
std::vector<std::string> FilesBelow(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets ServerEnv's fresh scratch prefix, registry and data folders, with servers loaded
// on first use.
class RegistrationTest : public ServerEnv {};

TEST_F(RegistrationTest, EachServerExportsExactlyTheFiveFunctions) {
  for (const char* server : {kExplorerServer, kClassicServer}) {
    // Runs nm on the build copies, not the prefix copies, and asks for defined dynamic symbols
    // only, so undefined imports do not show up as exports.
    const HostRun nm = RunProgram("nm", {"-D", "--defined-only", (BuildBin() / server).string()});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::set<std::string> names;
    std::istringstream in(nm.out);
    // Keeps the text after the last space, which is the symbol name. When a line has no space,
    // rfind gives npos, npos + 1 wraps to 0, and the whole line is kept.
    for (std::string line; std::getline(in, line);) names.insert(line.substr(line.rfind(' ') + 1));
    // Set equality fails on any extra export as well as on any missing one.
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall", "DllRegisterServer",
                                            "DllUnregisterServer"}))
        << server;
  }
}

// Registers both servers machine-wide and compares the whole classes tree, with the prefix shown
// as <PREFIX>, against registered.txt. It then requires that unregistration leaves only the shared
// parents the scripts keep.
TEST_F(RegistrationTest, MachineRegistrationWritesTheScriptsKeysAndUnregistrationKeepsOnlyNoRemoveKeys) {
  ASSERT_EQ(Explorer().registerServer(), S_OK);
  ASSERT_EQ(Classic().registerServer(), S_OK);
  ExpectGolden("registered.txt", Dump(HKEY_CLASSES_ROOT));
  // Nothing went to the user's classes.
  EXPECT_EQ(Dump(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID"), "");

  ASSERT_EQ(Explorer().unregisterServer(), S_OK);
  ASSERT_EQ(Classic().unregisterServer(), S_OK);
  // After unregistration only the shared parent keys remain, and none of them has a child left
  // from either server. They are listed in DumpKey's depth-first order.
  EXPECT_EQ(Dump(HKEY_CLASSES_ROOT),
            "*\n*\\shellex\n*\\shellex\\ContextMenuHandlers\n*\\shellex\\DragDropHandlers\n"
            "AllFilesystemObjects\nAllFilesystemObjects\\shell\nCLSID\n"
            "Directory\nDirectory\\ShellEx\nDirectory\\ShellEx\\ContextMenuHandlers\n"
            "Drive\nDrive\\ShellEx\nDrive\\ShellEx\\ContextMenuHandlers\n"
            "Folder\nFolder\\ShellEx\nFolder\\ShellEx\\ContextMenuHandlers\n"
            "Interface\nTypeLib\n");
}

// A key that another party created below a shared handler list must survive when the classic
// server is registered and then unregistered.
TEST_F(RegistrationTest, UnregistrationLeavesKeysOthersWroteBelowSharedKeys) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(Classic().registerServer(), S_OK);
  ASSERT_EQ(Classic().unregisterServer(), S_OK);
  // The trailing newline anchors the match to the key itself, not to a longer key name that begins
  // with Other.
  EXPECT_NE(Dump(HKEY_CLASSES_ROOT).find("*\\shellex\\ContextMenuHandlers\\Other\n"), std::string::npos);
  // No key or value anywhere in the tree may still contain the server's name.
  EXPECT_EQ(Dump(HKEY_CLASSES_ROOT).find("LumapackExt"), std::string::npos);
}

// Plants extra subkeys, each with a value, below the server's class key and below its directory
// handler key. Registering again must give back exactly the first dump, so these keys are wiped,
// not merged with the new ones.
TEST_F(RegistrationTest, ReRegistrationWipesStaleKeysUnderForceRemove) {
  ASSERT_EQ(Explorer().registerServer(), S_OK);
  const std::string fresh = Dump(HKEY_CLASSES_ROOT);
  for (const wchar_t* stale : {L"CLSID\\{911C8C5F-4947-42A8-83E0-0F4D24501683}\\Stale\\Deeper",
                               L"Directory\\ShellEx\\ContextMenuHandlers\\LumapackExtShell\\Old"}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, stale, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // REG_SZ data is UTF-16LE bytes including the terminating NUL. "x" plus NUL is therefore 4
    // bytes, and that byte count is what gets passed as the size.
    const std::string value = win32::WideToUtf16LEBytes(std::wstring(L"x") + L'\0');
    RegSetValueExW(key, L"Leftover", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                   static_cast<DWORD>(value.size()));
    RegCloseKey(key);
  }
  // Without this check a planting that had no effect would let the final equality pass trivially.
  ASSERT_NE(Dump(HKEY_CLASSES_ROOT), fresh);
  ASSERT_EQ(Explorer().registerServer(), S_OK);
  EXPECT_EQ(Dump(HKEY_CLASSES_ROOT), fresh);
}

// With the whole classes hive read-only, each machine-wide path must fail with E_ACCESSDENIED:
// DllRegisterServer, DllInstall with "users", and DllInstall with an empty command line. Nothing
// may be written. The scope word is matched without regard to case, so "USER" still installs per
// user.
TEST_F(RegistrationTest, ReadOnlyMachineHiveGivesAccessDeniedAndUserRegistrationStillWorks) {
  ASSERT_EQ(com::RegSetKeyReadOnly(HKEY_CLASSES_ROOT, nullptr, true), ERROR_SUCCESS);
  EXPECT_EQ(Explorer().registerServer(), E_ACCESSDENIED);
  EXPECT_EQ(Classic().install(TRUE, L"users"), E_ACCESSDENIED);
  EXPECT_EQ(Classic().install(TRUE, L""), E_ACCESSDENIED);
  EXPECT_EQ(Dump(HKEY_CLASSES_ROOT), "");
  // A failed install leaves no hooks behind.
  EXPECT_EQ(FilesBelow(Prefix() / "share"), std::vector<std::string>{});

  // The per-user install writes below HKEY_CURRENT_USER, which is still writable, so it succeeds
  // while the machine hive stays locked.
  EXPECT_EQ(Classic().install(TRUE, L"USER"), S_OK);
  EXPECT_NE(Dump(HKEY_CURRENT_USER).find("Software\\Classes\\CLSID\\{831DA51C-0DC1-4EA3-936C-7909C469E211}\\"
                                         "InprocServer32\n  @ = \"<PREFIX>/bin/LumapackExt_x64.so\"\n"
                                         "  ThreadingModel = \"Apartment\"\n"),
            std::string::npos);
}

// Installs both servers per user, with the scope spelled "user" and "User". Every key must go
// below HKEY_CURRENT_USER\Software\Classes, and the hook files must appear below DataHome next to
// a file some other party put there first.
TEST_F(RegistrationTest, UserRegistrationGoesToTheUsersClassesWithItsHooksAndUnregistrationRemovesExactlyThem) {
  fs::create_directories(DataHome() / "nemo/actions");
  std::ofstream(DataHome() / "nemo/actions/someone-else.nemo_action") << "[Nemo Action]\n";
  ASSERT_EQ(Explorer().install(TRUE, L"user"), S_OK);
  ASSERT_EQ(Classic().install(TRUE, L"User"), S_OK);
  EXPECT_EQ(Dump(HKEY_CLASSES_ROOT), "");
  const std::string user = Dump(HKEY_CURRENT_USER, L"Software\\Classes");
  EXPECT_NE(user.find("Software\\Classes\\AllFilesystemObjects\\shell\\LumapackExtShell\n"
                      "  ExplorerCommandHandler = \"{911C8C5F-4947-42A8-83E0-0F4D24501683}\"\n"),
            std::string::npos);
  EXPECT_NE(user.find("Software\\Classes\\TypeLib\\{330B4F23-5FE8-44F5-A940-5A110FE09478}\\1.0\\0\\win64\n"
                      "  @ = \"<PREFIX>/bin/LumapackExt_x64.so\"\n"),
            std::string::npos);

  // FilesBelow sorts, so expected is written in lexicographic order. Any added or missing hook
  // file breaks the equality, including the two .hooks manifests.
  std::vector<std::string> hooks = FilesBelow(DataHome());
  const std::vector<std::string> expected = {
      "Lumapack/shellext/LumapackExtShell.hooks",
      "Lumapack/shellext/LumapackExt_x64.hooks",
      "kio/servicemenus/lumapack-compressaudio.desktop",
      "kio/servicemenus/lumapack-compressexcel.desktop",
      "kio/servicemenus/lumapack-compressgif.desktop",
      "kio/servicemenus/lumapack-compressimage.desktop",
      "kio/servicemenus/lumapack-compresspdf.desktop",
      "kio/servicemenus/lumapack-compresspowerpoint.desktop",
      "kio/servicemenus/lumapack-compressvideo.desktop",
      "kio/servicemenus/lumapack-compressword.desktop",
      "nautilus-python/extensions/lumapack_shellext.py",
      "nemo/actions/lumapack-compressaudio.nemo_action",
      "nemo/actions/lumapack-compressexcel.nemo_action",
      "nemo/actions/lumapack-compressgif.nemo_action",
      "nemo/actions/lumapack-compressimage.nemo_action",
      "nemo/actions/lumapack-compresspdf.nemo_action",
      "nemo/actions/lumapack-compresspowerpoint.nemo_action",
      "nemo/actions/lumapack-compressvideo.nemo_action",
      "nemo/actions/lumapack-compressword.nemo_action",
      "nemo/actions/someone-else.nemo_action",
  };
  EXPECT_EQ(hooks, expected);
  // Reads the image action file to check its Exec line: the host from the prefix bin, the verb
  // invoke, the classic class id and %F for the selected files. Only the beginning of its
  // extension list is checked.
  const std::string picture = ReadBytes(DataHome() / "nemo/actions/lumapack-compressimage.nemo_action");
  EXPECT_NE(picture.find("Name=压缩图片体积（官方）\n"), std::string::npos);
  EXPECT_NE(picture.find("Exec=\"" + (Bin() / "lumapack-shellhost").string() + "\" invoke " + kClassicClsid + " -- %F\n"), std::string::npos) << picture;
  EXPECT_NE(picture.find("Extensions=.aai;.art;"), std::string::npos);
  // "gif" belongs to GIF alone, so a GIF selection never gets two entries.
  EXPECT_EQ(picture.find(";.gif;"), std::string::npos);

  // Uninstalling per user must undo both installs. Only the other party's file may remain;
  // FilesBelow counts files only, so emptied folders do not matter.
  ASSERT_EQ(Explorer().install(FALSE, L"user"), S_OK);
  ASSERT_EQ(Classic().install(FALSE, L"user"), S_OK);
  EXPECT_EQ(FilesBelow(DataHome()), std::vector<std::string>{"nemo/actions/someone-else.nemo_action"});
  // No key below the user's hive may still mention the product name.
  EXPECT_EQ(Dump(HKEY_CURRENT_USER).find("Lumapack"), std::string::npos);
}

// Installs per user, then appends two paths outside the hook folders to the classic manifest. One
// is absolute, and one climbs out through ".." segments.
TEST_F(RegistrationTest, AlteredManifestCannotMakeUnregistrationDeleteOtherFiles) {
  ASSERT_EQ(Classic().install(TRUE, L"user"), S_OK);
  const fs::path victim = root_ / "home" / "precious.txt";
  std::ofstream(victim) << "keep";
  std::ofstream(DataHome() / "Lumapack/shellext/LumapackExt_x64.hooks", std::ios::app)
      << victim.string() << "\n" << (DataHome() / "nemo/actions/../../../home/precious.txt").string() << "\n";
  // The test requires that unregistering leaves the listed victim file in place even though the
  // manifest names it.
  ASSERT_EQ(Classic().install(FALSE, L"user"), S_OK);
  EXPECT_TRUE(fs::exists(victim));
}

// Each server's DllGetClassObject must give CLASS_E_CLASSNOTAVAILABLE for the other server's class
// and E_POINTER for a null out pointer. The module reports S_FALSE from canUnloadNow while either
// the factory or an object from it is alive.
TEST_F(RegistrationTest, ClassObjectsAnswerOnlyTheirOwnClassAndTheModuleUnloadsWhenIdle) {
  CLSID explorer{};
  CLSID classic{};
  ASSERT_EQ(CLSIDFromString(L"{911C8C5F-4947-42A8-83E0-0F4D24501683}", &explorer), S_OK);
  ASSERT_EQ(CLSIDFromString(L"{831DA51C-0DC1-4EA3-936C-7909C469E211}", &classic), S_OK);
  // The out pointer is preset to a non-null value, so the next check proves the failing call
  // cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(Explorer().getClassObject(classic, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Classic().getClassObject(explorer, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(Classic().getClassObject(classic, IID_IClassFactory, nullptr), E_POINTER);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(Classic().getClassObject(classic, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(Classic().canUnloadNow(), S_FALSE);
  // A null out pointer is refused before any object is created.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, nullptr), E_POINTER);
  IContextMenu* menu = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
  IExplorerCommand* notThere = nullptr;
  // The classic menu object answers only the classic interfaces, and its command strings are not
  // implemented.
  EXPECT_EQ(menu->QueryInterface(IID_IExplorerCommand, reinterpret_cast<void**>(&notThere)), E_NOINTERFACE);
  EXPECT_EQ(menu->GetCommandString(0, GCS_VERBW, nullptr, nullptr, 0), E_NOTIMPL);
  // The factory is released first; the menu object still holds the module, so unloading stays
  // refused until the menu is released too.
  factory->Release();
  EXPECT_EQ(Classic().canUnloadNow(), S_FALSE);
  menu->Release();
  EXPECT_EQ(Classic().canUnloadNow(), S_OK);
}

}  // namespace
