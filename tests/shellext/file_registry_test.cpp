// What registration needs of the file registry beyond opening, reading and writing: listing
// keys and values, deleting one empty key, read-only hives and keys, and where the machine's
// hives lie.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "com/registry.h"
#include "support/temp_env.h"
#include "temp_env.h"

namespace {

namespace fs = std::filesystem;

using lptest::ScopedEnvVar;

// Creates or opens a key with full access; a failure is recorded without stopping the test and
// yields a null handle. The caller closes what it gets.
HKEY Create(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  return key;
}

// Lists only the direct sub-keys, in enumeration order, or nothing if the key cannot be opened;
// the loop ends at the first index that fails.
std::vector<std::wstring> SubKeys(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  std::vector<std::wstring> out;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    // Reset on each pass because the call overwrites it with the length of the name it wrote,
    // without the terminator.
    DWORD chars = 64;
    if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return out;
}

TEST(FileRegistryTest, EnumeratesDirectSubKeysAndValuesAndDeletesOnlyEmptyKeys) {
  testsupport::ScopedXdgEnv env("lp_filereg_");
  // Every hive lives in a fresh folder under the temporary root, so each test starts from empty
  // hives.
  ScopedEnvVar dir("LP_REGISTRY_DIR", (env.root() / "reg").c_str());
  // Creating the deepest key also creates "A" and "A\\beta".
  RegCloseKey(Create(HKEY_CLASSES_ROOT, L"A\\beta\\deep"));
  RegCloseKey(Create(HKEY_CLASSES_ROOT, L"A\\Alpha"));
  RegCloseKey(Create(HKEY_CLASSES_ROOT, L"Ab"));
  // "deep" is a grandchild and "Ab" only shares the prefix, so neither is listed under "A"; an
  // empty path lists the hive's top keys.
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, L"A"), (std::vector<std::wstring>{L"Alpha", L"beta"}));
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, L""), (std::vector<std::wstring>{L"A", L"Ab"}));

  HKEY key = Create(HKEY_CLASSES_ROOT, L"A");
  // "value" plus its terminator is six UTF-16 units, so 12 bytes, the size passed below and read
  // back.
  const std::string v = win32::WideToUtf16LEBytes(std::wstring(L"value") + L'\0');
  ASSERT_EQ(RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.data()), 12), ERROR_SUCCESS);
  wchar_t small[3];
  DWORD chars = 3;
  // Three characters cannot hold "Name" and its terminator, so the call reports ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumValueW(key, 0, small, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  wchar_t name[16];
  chars = 16;
  DWORD type = 0;
  BYTE data[32];
  DWORD bytes = sizeof data;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, &type, data, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name, chars), L"Name");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, 12u);
  chars = 16;
  EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);

  // A key is deleted only once it has no sub-keys; deleting it again reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"A\\beta"), ERROR_ACCESS_DENIED);  // still has a sub-key
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"A\\beta\\deep"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"A\\beta"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"A\\beta"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, L"A"), (std::vector<std::wstring>{L"Alpha"}));
}

TEST(FileRegistryTest, ReadOnlyHiveAndReadOnlyKeysRefuseNewKeysBelowThem) {
  testsupport::ScopedXdgEnv env("lp_filereg_");
  ScopedEnvVar dir("LP_REGISTRY_DIR", (env.root() / "reg").c_str());
  RegCloseKey(Create(HKEY_CLASSES_ROOT, L"Locked"));
  // Only "Locked" refuses keys below it; "Open\\New" beside it is still created.
  ASSERT_EQ(com::RegSetKeyReadOnly(HKEY_CLASSES_ROOT, L"Locked", true), ERROR_SUCCESS);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Locked\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(Create(HKEY_CLASSES_ROOT, L"Open\\New"));

  // A null path marks the whole hive read-only: new keys, write access and tree deletion are
  // refused, while reading still works.
  ASSERT_EQ(com::RegSetKeyReadOnly(HKEY_CLASSES_ROOT, nullptr, true), ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Open", 0, KEY_READ | KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Open", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Open"), ERROR_ACCESS_DENIED);
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Classes\\Still"));  // the user's hive is another file
  // Clearing the mark lets new keys be created again.
  ASSERT_EQ(com::RegSetKeyReadOnly(HKEY_CLASSES_ROOT, nullptr, false), ERROR_SUCCESS);
  RegCloseKey(Create(HKEY_CLASSES_ROOT, L"Other"));
}

TEST(FileRegistryTest, MachineHivesLieApartFromTheUsersWithModesOthersCanRead) {
  testsupport::ScopedXdgEnv env("lp_filereg_");
  // With the shared folder unset, HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE go to the machine
  // folder, and HKEY_CURRENT_USER goes to config/Lumapack/registry under the temporary root.
  ScopedEnvVar all("LP_REGISTRY_DIR", nullptr);
  ScopedEnvVar machine("LP_MACHINE_REGISTRY_DIR", (env.root() / "machine").c_str());
  RegCloseKey(Create(HKEY_CLASSES_ROOT, L"CLSID"));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"Software"));
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Classes"));
  const fs::path machineDir = env.root() / "machine";
  const fs::path userDir = env.root() / "config" / "Lumapack" / "registry";
  EXPECT_TRUE(fs::exists(machineDir / "HKEY_CLASSES_ROOT.json"));
  EXPECT_TRUE(fs::exists(machineDir / "HKEY_LOCAL_MACHINE.json"));
  EXPECT_FALSE(fs::exists(machineDir / "HKEY_CURRENT_USER.json"));
  EXPECT_TRUE(fs::exists(userDir / "HKEY_CURRENT_USER.json"));
  // Machine hives are readable by everyone and writable by the owner only (0644); the user's hive
  // is owner-only (0600).
  EXPECT_EQ(fs::status(machineDir / "HKEY_CLASSES_ROOT.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(fs::status(userDir / "HKEY_CURRENT_USER.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

// Unregistering leaves a hive of empty keys: it goes with its lock file and, in the user's own
// place, the folders above it once empty. A value, a read-only mark or another file keeps what
// holds it; a hive in use afterwards is made anew.
TEST(FileRegistryTest, AValuelessHiveIsRemovedWithItsFoldersAnythingElseStays) {
  testsupport::ScopedXdgEnv env("lp_filereg_");
  ScopedEnvVar dir("LP_REGISTRY_DIR", nullptr);
  const fs::path folder = env.root() / "config/Lumapack/registry";
  const fs::path hive = folder / "HKEY_CURRENT_USER.json";
  // "x" plus its terminator is two UTF-16 units, the 4 bytes passed below.
  const std::string v = win32::WideToUtf16LEBytes(std::wstring(L"x") + L'\0');
  enum class Extra { kNone, kValue, kReadOnlyKey, kOtherFile };
  const struct {
    Extra extra;
    // hiveGoes means the hive and its ".lock" file are both gone; folderGoes means config/Lumapack
    // itself is gone.
    bool hiveGoes, folderGoes;
  } cases[] = {
      {Extra::kNone, true, true},
      {Extra::kValue, false, false},
      {Extra::kReadOnlyKey, false, false},
      {Extra::kOtherFile, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.extra));
    std::error_code ec;
    // Each case starts with no Lumapack folder; the error_code form keeps a missing folder from
    // throwing.
    fs::remove_all(env.root() / "config/Lumapack", ec);
    // Keys alone make the hive file exist while leaving it without values.
    RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID"));
    if (c.extra == Extra::kValue) {
      HKEY key = Create(HKEY_CURRENT_USER, L"Software");
      ASSERT_EQ(RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.data()), 4), ERROR_SUCCESS);
      RegCloseKey(key);
    }
    if (c.extra == Extra::kReadOnlyKey) {
      ASSERT_EQ(com::RegSetKeyReadOnly(HKEY_CURRENT_USER, L"Software", true), ERROR_SUCCESS);
    }
    // A stray file lets the hive go but keeps its folder, which is no longer empty.
    if (c.extra == Extra::kOtherFile) std::ofstream(folder / "notes.txt") << "x";
    ASSERT_TRUE(fs::exists(hive));

    // Success is returned whether or not the hive was removed.
    EXPECT_EQ(com::RegRemoveHiveIfValueless(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(!fs::exists(hive) && !fs::exists(hive.string() + ".lock"), c.hiveGoes);
    EXPECT_EQ(!fs::exists(env.root() / "config/Lumapack"), c.folderGoes);
    EXPECT_TRUE(fs::exists(env.root() / "config"));
    if (c.hiveGoes) {
      HKEY gone = nullptr;
      // A removed hive loses its keys, and the next new key writes the hive file afresh.
      EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
      RegCloseKey(Create(HKEY_CURRENT_USER, L"Later"));
      EXPECT_TRUE(fs::exists(hive));
    }
  }
  // Nothing to remove: nothing is made either.
  std::error_code ec;
  fs::remove_all(env.root() / "config/Lumapack", ec);
  // With no hive present, the call still succeeds and creates nothing.
  EXPECT_EQ(com::RegRemoveHiveIfValueless(HKEY_CURRENT_USER), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(env.root() / "config/Lumapack"));
}
