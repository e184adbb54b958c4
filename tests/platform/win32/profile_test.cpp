/*
 * Checks the INI profile functions on files in a temporary XDG environment. They read and write
 * UTF-16LE after a byte-order mark and look up sections and keys without regard to case. Values
 * are cut at the caller's buffer, names and values that would break the line structure are
 * refused, and writers in two processes lose nothing. Tests write through
 * WritePrivateProfileStringW and read back through Get or the raw bytes.
 */
#include "win32/profile.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#include "support/temp_env.h"
#include "win32/error.h"
#include "win32/text.h"

namespace {

std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default L"dflt" tells a missing key apart from an empty value. The result is cut to the
// returned count, dropping the unused rest of the buffer.
std::wstring Get(const std::wstring& sec, const std::wstring& key, const std::wstring& path, DWORD size = 260) {
  std::wstring buf(size, L'\0');
  const DWORD n = GetPrivateProfileStringW(sec.c_str(), key.c_str(), L"dflt", buf.data(), size, path.c_str());
  return buf.substr(0, n);
}

TEST(Profile, RoundTripsUnicodeInUtf16LeAndKeepsOtherLines) {
  testsupport::ScopedXdgEnv env;
  const std::wstring ini = env.W("config.ini");
  {
    // Seeds a file that starts with FF FE and holds a comment and a blank line, which the writes
    // below must keep.
    std::ofstream out(env.root() / "config.ini", std::ios::binary);
    out << std::string("\xFF\xFE", 2) << win32::WideToUtf16LEBytes(L"; note\r\n[Other]\r\nx=1\r\n\r\n[PUBLIC]\r\nkeep=yes\r\n");
  }
  ASSERT_TRUE(WritePrivateProfileStringW(L"PUBLIC", L"folder", L"D:/输出/图片 \U0001F600", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"NEW", L"k", L"v", ini.c_str()));
  EXPECT_EQ(Get(L"PUBLIC", L"folder", ini), L"D:/输出/图片 \U0001F600");
  EXPECT_EQ(Get(L"public", L"FOLDER", ini), L"D:/输出/图片 \U0001F600");  // case-insensitive
  EXPECT_EQ(Get(L"Other", L"x", ini), L"1");
  EXPECT_EQ(Get(L"PUBLIC", L"missing", ini), L"dflt");
  EXPECT_EQ(Get(L"Nope", L"x", ini), L"dflt");
  EXPECT_EQ(GetPrivateProfileIntW(L"other", L"X", 7, ini.c_str()), 1u);
  EXPECT_EQ(GetPrivateProfileIntW(L"other", L"y", 7, ini.c_str()), 7u);

  const std::string bytes = ReadBytes(env.root() / "config.ini");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  // Every seeded line is kept, and folder goes at the end of its section after keep=yes. The new
  // section is appended at the end of the file, and each line ends in CRLF.
  EXPECT_EQ(win32::Utf16LEBytesToWide(bytes.substr(2)),
            L"; note\r\n[Other]\r\nx=1\r\n\r\n[PUBLIC]\r\nkeep=yes\r\nfolder=D:/输出/图片 \U0001F600\r\n[NEW]\r\nk=v\r\n");

  // Replace, delete a key, delete a section.
  ASSERT_TRUE(WritePrivateProfileStringW(L"public", L"KEEP", L"no", ini.c_str()));
  EXPECT_EQ(Get(L"PUBLIC", L"keep", ini), L"no");
  // A null value deletes only that key; the null key below deletes the whole section.
  ASSERT_TRUE(WritePrivateProfileStringW(L"PUBLIC", L"keep", nullptr, ini.c_str()));
  EXPECT_EQ(Get(L"PUBLIC", L"keep", ini), L"dflt");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Other", nullptr, nullptr, ini.c_str()));
  EXPECT_EQ(Get(L"Other", L"x", ini), L"dflt");
  EXPECT_EQ(win32::ProfileSectionNames(ini), (std::vector<std::wstring>{L"PUBLIC", L"NEW"}));
}

TEST(Profile, CutsValuesAtTheBufferInUtf16Units) {
  testsupport::ScopedXdgEnv env;
  const std::wstring ini = env.W("a.ini");
  const std::wstring long_value(300, L'汉');
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", long_value.c_str(), ini.c_str()));
  // The 260-unit buffer keeps one unit for the terminator, so 300 characters come back as 259.
  EXPECT_EQ(Get(L"S", L"k", ini), std::wstring(259, L'汉'));
  // A character outside the BMP takes two units and is not split.
  const std::wstring emoji = std::wstring(258, L'a') + L"\U0001F600";
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"e", emoji.c_str(), ini.c_str()));
  // 258 letters plus the two-unit pair would fill all 260 units and leave no room for the
  // terminator. The pair is not split, so only the letters come back.
  EXPECT_EQ(Get(L"S", L"e", ini), std::wstring(258, L'a'));
  // A line break cannot smuggle in a second entry: the value is refused whole.
  EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"inj", L"x\r\n[T]\r\nevil=1", ini.c_str()));
  EXPECT_EQ(Get(L"S", L"inj", ini), L"dflt");
  EXPECT_EQ(Get(L"T", L"evil", ini), L"dflt");
}

TEST(Profile, HostileKeysSectionsAndValuesAreRefusedAndEveryValueWrittenIsRead) {
  testsupport::ScopedXdgEnv env;
  const std::wstring ini = env.W("h.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(L"PUBLIC", L"keep", L"yes", ini.c_str()));
  const std::string before = ReadBytes(env.root() / "h.ini");
  struct Hostile {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  };
  // Each case puts a line break, '=', a bracket, a leading ';', or an empty or blank name where it
  // would change how the file is parsed.
  for (const Hostile h : {Hostile{L"PUBLIC", L"a\r\n[EVIL]\r\nb", L"1"}, Hostile{L"PUBLIC", L"a\nb", L"1"},
                          Hostile{L"PUBLIC", L"a=b", L"1"}, Hostile{L"PUBLIC", L"[EVIL]", L"1"},
                          Hostile{L"PUBLIC", L";hidden", L"1"}, Hostile{L"PUBLIC", L"", L"1"},
                          Hostile{L"PUBLIC", L"   ", L"1"}, Hostile{L"PUB]\r\nevil=1\r\n[X", L"k", L"1"},
                          Hostile{L"PUB]LIC", L"k", L"1"}, Hostile{L"A\rB", L"k", L"1"}, Hostile{L"A\nB", L"k", L"1"},
                          Hostile{L"PUBLIC", L"k", L"v\r\nevil=1"}, Hostile{L"PUBLIC", L"k", L"v\revil"},
                          Hostile{L"PUBLIC", L"k", L"v\n[EVIL]"}}) {
    EXPECT_FALSE(WritePrivateProfileStringW(h.section, h.key, h.value, ini.c_str())) << h.section << L"|" << h.key;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The section form takes key=value strings ended by an empty one. An entry without '=', an entry
  // with a line break, or a bracket in the section name refuses the whole call.
  EXPECT_FALSE(WritePrivateProfileSectionW(L"PUBLIC", L"a=1\0[EVIL]\0\0", ini.c_str()));
  EXPECT_FALSE(WritePrivateProfileSectionW(L"PUBLIC", L"a=1\r\n[EVIL]\0\0", ini.c_str()));
  EXPECT_FALSE(WritePrivateProfileSectionW(L"P]UB", L"a=1\0\0", ini.c_str()));
  // None of the refused writes changed a byte of the file.
  EXPECT_EQ(ReadBytes(env.root() / "h.ini"), before);

  // Values the reader would trim or unquote come back as they were written.
  for (const wchar_t* value : {L"D:/out ", L" D:/out", L"\tD:/out\t", L"\"D:/out\"", L"'x'", L"\"", L"\"\"", L"a=b",
                               L"[x]", L";x", L" ", L"\"a\" b \"", L"", L"a\"", L"=", L"\u6587\u4EF6\u5939 "}) {
    ASSERT_TRUE(WritePrivateProfileStringW(L"PUBLIC", L"folder", value, ini.c_str())) << value;
    EXPECT_EQ(Get(L"PUBLIC", L"folder", ini), value) << L"[" << value << L"]";
  }
  EXPECT_EQ(Get(L"PUBLIC", L"keep", ini), L"yes");
  // A key with blanks around it is stored trimmed and found by the same text.
  ASSERT_TRUE(WritePrivateProfileStringW(L"PUBLIC", L" spaced key ", L"3", ini.c_str()));
  EXPECT_EQ(Get(L"PUBLIC", L" spaced key ", ini), L"3");
  EXPECT_EQ(Get(L"PUBLIC", L"spaced key", ini), L"3");
  // A section name with blanks around it is the trimmed section, not a second one.
  ASSERT_TRUE(WritePrivateProfileStringW(L" PUBLIC ", L"other", L"2", ini.c_str()));
  EXPECT_EQ(Get(L"PUBLIC", L"other", ini), L"2");
  EXPECT_EQ(win32::ProfileSectionNames(ini), (std::vector<std::wstring>{L"PUBLIC"}));
}

TEST(Profile, WritesFromTwoProcessesAtOnceLoseNothing) {
  testsupport::ScopedXdgEnv env;
  const std::wstring ini = env.W("shared.ini");
  constexpr int kKeys = 60;
  auto write_all = [&](const wchar_t* prefix) {
    for (int i = 0; i < kKeys; ++i) {
      const std::wstring key = prefix + std::to_wstring(i);
      if (!WritePrivateProfileStringW(L"S", key.c_str(), L"值", ini.c_str())) return false;
    }
    return true;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without the test framework's exit handlers; its code tells the parent
  // whether every write succeeded.
  if (child == 0) ::_exit(write_all(L"child") ? 0 : 1);
  const bool parent_ok = write_all(L"parent");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(parent_ok);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto keys = win32::ProfileKeyNames(L"S", ini);
  // 120 keys in all; a write based on a stale read of the file would have dropped the other
  // process's keys.
  EXPECT_EQ(keys.size(), 2u * kKeys);
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(Get(L"S", L"child" + std::to_wstring(i), ini), L"值");
    EXPECT_EQ(Get(L"S", L"parent" + std::to_wstring(i), ini), L"值");
  }
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(env.root())) ++entries;
  EXPECT_EQ(entries, 5);  // home, data, run, config, shared.ini
}

TEST(Profile, ListsSectionsAndKeys) {
  testsupport::ScopedXdgEnv env;
  const std::wstring ini = env.W("b.ini");
  WritePrivateProfileStringW(L"A", L"one", L"1", ini.c_str());
  WritePrivateProfileStringW(L"A", L"two", L"2", ini.c_str());
  WritePrivateProfileStringW(L"B", L"x", L"", ini.c_str());
  wchar_t buf[64];
  const DWORD n = GetPrivateProfileStringW(L"A", nullptr, L"", buf, 64, ini.c_str());
  // The list separates keys with NULs and ends with one more. n counts up to, but not including,
  // that last NUL: "one\0two\0" is 8 units, and n + 1 = 9 takes in the last NUL.
  EXPECT_EQ(std::wstring(buf, n + 1), std::wstring(L"one\0two\0\0", 9));
  const DWORD s = GetPrivateProfileStringW(nullptr, nullptr, L"", buf, 64, ini.c_str());
  EXPECT_EQ(std::wstring(buf, s + 1), std::wstring(L"A\0B\0\0", 5));
  // The lowercase "a" finds section A, and its entries come back as key=value strings in the same
  // list form.
  const DWORD sec = GetPrivateProfileSectionW(L"a", buf, 64, ini.c_str());
  EXPECT_EQ(std::wstring(buf, sec + 1), std::wstring(L"one=1\0two=2\0\0", 13));
}

}  // namespace
