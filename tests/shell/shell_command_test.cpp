// Verbs, list-file names, the list-file reader and the import report.
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/encoders.h"
#include "shell/shell_command.h"
#include "shell_env.h"
#include "shellext/launcher.h"
#include "shellext/temp_env.h"
#include "win32/text.h"

namespace {

using shelltest::fs::path;

// Each path is encoded as one list line. The last two characters of a line are CR LF, which
// LinesWithoutCarriageReturnOrFinalBreak… removes.
std::string ListText(const std::vector<std::wstring>& paths) {
  std::string text;
  for (const auto& p : paths) text += shellext::EncodeListLine(p);
  return text;
}

// The verb must match exactly: case and trailing spaces count, and compresshere, unknown verbs and
// "" all map to 0.
TEST(ShellVerbs, MapToModules) {
  const std::pair<const wchar_t*, int> cases[] = {
      {L"compressimage", 1}, {L"compressvideo", 2},      {L"compressaudio", 3}, {L"compresspdf", 4},
      {L"compressgif", 5},   {L"compresspowerpoint", 6}, {L"compressword", 7},  {L"compressexcel", 8},
      {L"compresshere", 0},  {L"CompressImage", 0},      {L"compressimage ", 0}, {L"", 0},
  };
  for (const auto& [verb, id] : cases) EXPECT_EQ(GetShellVerbModuleId(verb), id) << win32::WideToUtf8Str(verb);
}

// Only names of exactly sixteen ASCII letters or digits pass, so separators, dots, "..", non-ASCII
// letters and lengths of 15 or 17 fail.
TEST(ListFileNames, OnlySixteenLettersAndDigits) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"AbCdEfGh12345678", true}, {L"zzzzzzzzzzzzzzzz", true}, {L"AbCdEfGh1234567", false},
      {L"AbCdEfGh123456789", false}, {L"../x", false},          {L"a/b", false},
      {L"../AbCdEfGh123456", false}, {L"AbCdEfGh1234567/", false}, {L"AbCdEfGh123456.7", false},
      {L"AbCdEfGh1234567图", false}, {L"", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(IsValidListFileName(name), ok) << win32::WideToUtf8Str(name);
}

class ListFileTest : public shelltest::ShellEnv {
 protected:
  std::wstring WriteList(const std::string& text, const std::wstring& name = L"AbCdEfGh12345678") {
    WriteBytes(ListDir() / win32::WideToUtf8Str(name), text);
    return name;
  }
  // An existing file whose path has exactly units UTF-16 units.
  std::wstring MakeFileOfLength(std::size_t units) {
    std::wstring base = W(root) + L"/";
    std::wstring name(units - base.size(), L'f');
    for (std::size_t i = 100; i < name.size(); i += 100) name[i] = L'/';
    const std::wstring full = base + name;
    WriteBytes(win32::WideToUtf8Str(full), "x");
    EXPECT_EQ(win32::Utf16Length(full), units);
    return full;
  }
};

TEST_F(ListFileTest, SortsLinesIntoFilesDuplicatesAndTooLong) {
  const std::wstring at200 = MakeFileOfLength(200);
  const std::wstring at201 = MakeFileOfLength(201);
  const std::wstring missingLong = W(root) + L"/" + std::wstring(240, L'm');  // no long form: imported
  const std::wstring astral = W(root) + L"/照片😀.jpg";
  const std::wstring a = W(root) + L"/a.jpg";
  // a comes three times: the first is kept and the other two become duplicates, one of them after
  // the bad line.
  std::string text = ListText({a, at200, a, at201, missingLong, astral});
  // A line that is not base64 is counted in unreadableLines, and reading goes on with the next
  // line.
  text += "not base64!\r\n";
  text += ListText({L"/x/after-bad-line.png", a});

  ListFileImport result;
  ParseListFileText(text, result);
  EXPECT_EQ(result.files, (std::vector<std::wstring>{a, at200, missingLong, astral, L"/x/after-bad-line.png"}));
  EXPECT_EQ(result.duplicates, (std::vector<std::wstring>{a, a}));
  // An existing path of 200 UTF-16 units is accepted and one of 201 is not. The emoji in astral
  // counts as two units.
  EXPECT_EQ(result.tooLong, (std::vector<std::wstring>{at201}));
  EXPECT_EQ(result.unreadableLines, 1);
}

TEST_F(ListFileTest, LinesWithoutCarriageReturnOrFinalBreakAndPathsWithoutNul) {
  CBase64Ex encoder;
  const std::string noNul = win32::WideToUtf16LEBytes(L"/p/no-nul.png");
  // The path is encoded without a closing NUL and ended with LF alone, to show both forms are
  // read.
  std::string text = encoder.Encode(reinterpret_cast<const unsigned char*>(noNul.data()), static_cast<std::uint32_t>(noNul.size()));
  text += '\n';
  text.append(ListText({L"/p/b.png"}));
  // Erasing two characters removes the CR LF that ListText put after the last line.
  text.erase(text.size() - 2);  // no CR LF after the last line
  ListFileImport result;
  ParseListFileText(text, result);
  EXPECT_EQ(result.files, (std::vector<std::wstring>{L"/p/no-nul.png", L"/p/b.png"}));
  EXPECT_EQ(result.unreadableLines, 0);
}

TEST_F(ListFileTest, ReportRule) {
  struct Case {
    int tooLong, duplicates;
    bool report;
    const wchar_t* message;
  };
  // A report is made when any path is too long, or when there are three or more duplicates. The
  // count in the message is tooLong + duplicates.
  const Case cases[] = {
      {0, 0, false, L""}, {0, 1, false, L""}, {0, 2, false, L""},
      {0, 3, true, L"3 个文件导入失败，请检查失败原因"}, {1, 0, true, L"1 个文件导入失败，请检查失败原因"},
      {1, 1, true, L"2 个文件导入失败，请检查失败原因"},
  };
  for (const auto& c : cases) {
    ListFileImport import;
    import.tooLong.assign(static_cast<std::size_t>(c.tooLong), L"/long");
    import.duplicates.assign(static_cast<std::size_t>(c.duplicates), L"/dup");
    ShellImportReport report;
    ASSERT_EQ(BuildShellImportReport(import, report), c.report) << c.tooLong << "/" << c.duplicates;
    if (!c.report) continue;
    EXPECT_EQ(report.message, c.message);
    // Each kind of failure has its own reason key only when it occurs, and the duplicate key lists
    // each duplicate path.
    EXPECT_EQ(report.reasons.count(L"不支持该文件格式"), c.tooLong > 0 ? 1u : 0u);
    EXPECT_EQ(report.reasons.count(L"已存在重复文件"), c.duplicates > 0 ? 1u : 0u);
    if (c.duplicates > 0) {
      EXPECT_EQ(report.reasons[L"已存在重复文件"].size(), static_cast<std::size_t>(c.duplicates));
    }
  }
}

TEST_F(ListFileTest, ImportReadsAndDeletes) {
  const std::wstring name = WriteList(ListText({L"/p/a.png", L"/p/b.png", L"/p/a.png"}));
  // Reading the list also deletes it. The repeated /p/a.png is kept once in files and counted once
  // in duplicates.
  const ListFileImport result = ImportFileListFile(name);
  EXPECT_EQ(result.status, ListFileImport::Status::kImported);
  EXPECT_EQ(result.files, (std::vector<std::wstring>{L"/p/a.png", L"/p/b.png"}));
  EXPECT_EQ(result.duplicates.size(), 1u);
  EXPECT_FALSE(shelltest::fs::exists(ListDir() / "AbCdEfGh12345678"));

  // Already imported: nothing to read, the window is still raised.
  EXPECT_EQ(ImportFileListFile(name).status, ListFileImport::Status::kMissing);
  // An empty list is deleted and yields nothing.
  WriteList("");
  // The empty list needs the same valid name to be read and deleted; it yields no files.
  const ListFileImport empty = ImportFileListFile(name);
  EXPECT_EQ(empty.status, ListFileImport::Status::kImported);
  EXPECT_TRUE(empty.files.empty());
  EXPECT_FALSE(shelltest::fs::exists(ListDir() / "AbCdEfGh12345678"));
}

TEST_F(ListFileTest, NamesThatLeaveTheFolderAndLinksAreIgnored) {
  // Files a hostile name would reach.
  WriteBytes(root / "data" / "Lumapack" / "x", ListText({L"/p/a.png"}));
  WriteBytes(ListDir() / "a" / "b", ListText({L"/p/a.png"}));
  // Names with ".." or a separator are refused at every entry point: no plan, status kIgnored and
  // no deletion. The files they would reach stay.
  for (const wchar_t* name : {L"../x", L"a/b"}) {
    ShellCommandPlan plan;
    EXPECT_FALSE(PrepareShellCommand({L"compressimage", name}, plan)) << win32::WideToUtf8Str(name);
    EXPECT_EQ(ImportFileListFile(name).status, ListFileImport::Status::kIgnored);
    EXPECT_FALSE(DeleteListFile(name));
  }
  EXPECT_TRUE(shelltest::fs::exists(root / "data" / "Lumapack" / "x"));
  EXPECT_TRUE(shelltest::fs::exists(ListDir() / "a" / "b"));

  // A link named like a list file is neither read nor deleted, nor is its target.
  const path target = root / "precious";
  WriteBytes(target, ListText({L"/p/a.png"}));
  // The link has a valid list-file name, so it is refused because it is a link, not because of its
  // name.
  shelltest::fs::create_symlink(target, ListDir() / "LinkLinkLink1234");
  ShellCommandPlan plan;
  EXPECT_FALSE(PrepareShellCommand({L"compressimage", L"LinkLinkLink1234"}, plan));
  EXPECT_TRUE(shelltest::fs::exists(target));
  EXPECT_TRUE(shelltest::fs::is_symlink(ListDir() / "LinkLinkLink1234"));
}

TEST_F(ListFileTest, CommandsThatAreIgnoredKeepTheirList) {
  const std::wstring name = WriteList(ListText({L"/p/a.png"}));
  const std::vector<std::vector<std::wstring>> ignored = {
      {}, {L"compressimage"}, {L"compresshere", name}, {L"compressnothing", name}};
  for (const auto& command : ignored) {
    ShellCommandPlan plan;
    EXPECT_FALSE(PrepareShellCommand(command, plan));
  }
  EXPECT_TRUE(shelltest::fs::exists(ListDir() / "AbCdEfGh12345678"));

  ShellCommandPlan plan;
  // Arguments after the list name are ignored, and compressword maps to module 7.
  ASSERT_TRUE(PrepareShellCommand({L"compressword", name, L"extra"}, plan));
  EXPECT_EQ(plan.moduleId, 7);
  EXPECT_EQ(plan.import.files, (std::vector<std::wstring>{L"/p/a.png"}));
  // The list is gone; a repeated dispatch raises the window with nothing to load.
  ASSERT_TRUE(PrepareShellCommand({L"compressword", name}, plan));
  // A second dispatch with the same name still returns true, with status kMissing and no files.
  EXPECT_EQ(plan.import.status, ListFileImport::Status::kMissing);
  EXPECT_TRUE(plan.import.files.empty());
}

// The extension's launcher writes the list and starts the program; the program's reader
// gets the same paths back and deletes the list.
using ListFileRoundTrip = lptest::ShellextEnv;

TEST_F(ListFileRoundTrip, LauncherToReader) {
  InstallFakeProgram();
  // The paths contain a space, a backslash, an astral emoji and CJK text, so the encoding must
  // carry all of them unchanged.
  const std::vector<std::wstring> paths = {L"/home/u/照片 1.jpg", L"/home/u/a\\b.png", L"/home/u/😀.png",
                                           L"/home/u/x.jpg"};
  ASSERT_EQ(shellext::LaunchMainProgram(shellext::kCategoryPicture, paths, false), S_OK);
  const std::vector<std::string> argv = WaitForArgv();
  ASSERT_GE(argv.size(), 2u);
  // The fake program's first two arguments, the verb and the list name, form the command the
  // program itself would get.
  const std::vector<std::wstring> command = {win32::Utf8ToWideStr(argv[0]), win32::Utf8ToWideStr(argv[1])};
  ShellCommandPlan plan;
  ASSERT_TRUE(PrepareShellCommand(command, plan));
  // The picture category arrives as the verb for module 1.
  EXPECT_EQ(plan.moduleId, 1);
  EXPECT_EQ(plan.import.files, paths);
  // After the import, no list file is left in the list folder.
  EXPECT_TRUE(ListFiles().empty());
}

}  // namespace
