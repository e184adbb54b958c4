/*
 * Runs CRegistryEx and the raw registry calls against a registry whose location is taken from
 * LP_REGISTRY_DIR. The fixture points that variable at a folder of its own for each test and
 * removes the folder afterwards. Tests create keys and values with the raw calls, then read and
 * write through CRegistryEx. They check its defaults, its case-insensitive matching of keys and
 * value names, and the exact text of the exceptions it throws, which names the error, the key or
 * value, and the method.
 */
#include "foundation/registry_ex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

#include "win32/text.h"

namespace {

namespace fs = std::filesystem;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep the folder apart from other runs and tests, and remove_all
    // clears anything already at that path.
    dir_ = fs::temp_directory_path() / ("lp-reg-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    setenv("LP_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LP_REGISTRY_DIR");
    fs::remove_all(dir_);
  }
  // Checks that the key was created and returns it; the caller closes it.
  static HKEY Create(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), ERROR_SUCCESS);
    return key;
  }
  static void SetDword(HKEY key, const wchar_t* name, DWORD value) {
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
  }
  // Registry strings are UTF-16LE ending in a two-byte zero, so two NUL bytes are appended.
  static std::string Utf16Z(const std::wstring& text) { return win32::WideToUtf16LEBytes(text) + std::string(2, '\0'); }
  // Returns the what() text of a std::exception that f throws, or "no throw".
  static std::string Message(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no throw";
  }
  fs::path dir_;
};

TEST_F(Registry, StringRoundTripWithDefaultsAndCase) {
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Lumapack\\Test"));
  CRegistryEx reg(HKEY_CURRENT_USER, L"Path");
  // Key paths match regardless of case and a trailing backslash. Value names match the same way,
  // so PATH below reads the value written as Path.
  reg.Key(L"software\\LUMAPACK\\test\\");
  // A missing value gives the default passed in.
  EXPECT_EQ(reg.GetSz(L"fallback"), L"fallback");
  const std::string bytes = Utf16Z(L"/opt/压缩 😀");
  // SetRegData takes raw bytes and returns 0 on success, so the terminator must be part of the
  // bytes.
  EXPECT_EQ(reg.SetRegData(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())), 0);
  CRegistryEx again(HKEY_CURRENT_USER, L"PATH");
  EXPECT_EQ(again.Key(L"Software\\Lumapack\\Test").GetSz(L""), L"/opt/压缩 😀");
  // A multi-string gives its first string.
  const std::string multi = win32::WideToUtf16LEBytes(std::wstring(L"one") + L'\0' + L"two") + std::string(4, '\0');
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Lumapack\\Test", 0, KEY_ALL_ACCESS, &raw), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(raw, L"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                           static_cast<DWORD>(multi.size())),
            ERROR_SUCCESS);
  RegCloseKey(raw);
  again.SetValueName(L"Multi");
  EXPECT_EQ(again.GetSz(L""), L"one");
}

TEST_F(Registry, ErrorsAreThrownWithTheOperationsName) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, L"Software\\Lumapack");
  SetDword(key, L"Count", 7);
  RegCloseKey(key);
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"Count");
  // Before Key is called no key is open, and the message names that, the value and the method.
  EXPECT_EQ(Message([&] { reg.GetSz(L""); }), "Err:hKey is null,Count,CRegistryEx::GetSz");
  // A key that does not exist puts code 2 in the text and leaves the object closed.
  EXPECT_EQ(Message([&] { reg.Key(L"Software\\Nowhere"); }), "Err:2,Software\\Nowhere,CRegistryEx::Key");
  EXPECT_FALSE(reg.IsOpen());
  reg.Key(L"Software\\Lumapack");
  // The DWORD value read as a string reports its type, 4, in the message.
  EXPECT_EQ(Message([&] { reg.GetSz(L""); }), "Err:type not match(4),Count,CRegistryEx::GetSz");
}

TEST_F(Registry, ReadOnlyKeyOpensForReadingAndRefusesWrites) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"Software\\Locked"));
  ASSERT_EQ(com::RegSetKeyReadOnly(HKEY_LOCAL_MACHINE, L"Software\\Locked", true), ERROR_SUCCESS);
  HKEY key = nullptr;
  // Once marked read-only, the key can no longer be opened for writing.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Locked", 0, KEY_READ | KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"Name");
  // Key still opens it for reading, so a missing value gives its default while a write fails with
  // code 5.
  reg.Key(L"Software\\Locked");
  EXPECT_EQ(reg.GetSz(L"d"), L"d");
  const std::string bytes = Utf16Z(L"x");
  EXPECT_EQ(Message([&] { reg.SetRegData(reinterpret_cast<const BYTE*>(bytes.data()), 4); }),
            "Err:5,Name,CRegistryEx::SetRegData");
}

TEST_F(Registry, ViewFlagFollowsWow6432Node) {
#if defined(__x86_64__)
  // On x86-64, ViewFlag picks the 32-bit view for any path that contains Wow6432Node, in any case,
  // and the 64-bit view otherwise.
  EXPECT_EQ(CRegistryEx::ViewFlag(L"SOFTWARE\\Wow6432Node\\X"), static_cast<REGSAM>(KEY_WOW64_32KEY));
  EXPECT_EQ(CRegistryEx::ViewFlag(L"software\\WOW6432NODE"), static_cast<REGSAM>(KEY_WOW64_32KEY));
  EXPECT_EQ(CRegistryEx::ViewFlag(L"SOFTWARE\\Classes"), static_cast<REGSAM>(KEY_WOW64_64KEY));
#endif
  // Both views are one store here: a key opens with the switch on.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Vendor"));
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"v", true);
  EXPECT_NO_THROW(reg.Key(L"SOFTWARE\\WOW6432Node\\Vendor"));
}

TEST_F(Registry, RawCallsQuerySizesAndDeleteTrees) {
  HKEY key = Create(HKEY_CLASSES_ROOT, L"*\\shell\\lumapack\\command");
  const std::string text = Utf16Z(L"lumapack compressimage");
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size())),
            ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  // A null name and an empty name both address the key's default value: it is set with nullptr but
  // queried and deleted with L"". A null buffer returns the size in bytes, terminator included.
  EXPECT_EQ(RegQueryValueExW(key, L"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, text.size());
  BYTE small[4];
  DWORD smallSize = sizeof small;
  // A buffer too small for the value gives ERROR_MORE_DATA.
  EXPECT_EQ(RegQueryValueExW(key, L"", nullptr, &type, small, &smallSize), ERROR_MORE_DATA);
  EXPECT_EQ(RegDeleteValueW(key, L""), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, L"", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // Closing the same handle a second time is reported, not ignored.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  // The tree goes with all its subkeys, while its parent *\shell stays.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"*\\shell\\lumapack"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"*\\shell\\lumapack\\command", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"*\\shell", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
