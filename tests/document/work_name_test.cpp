// Someone else who may write in the output folder swaps a work file's name, as soon as it is
// made or just before it is named, for a link to another file, a hard link, a FIFO or a
// folder: the PDF and Office missions still write only into the file they made (the engine's
// output, a kept source's copy), name nothing, and fail the row with a reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "document/doc_list_item.h"
#include "document/doc_missions.h"
#include "document/doc_settings.h"
#include "fixtures.h"
#include "support/work_name_swaps.h"
#include "win32/text.h"

namespace fs = std::filesystem;
using namespace docfix;

namespace {

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

struct DocCase {
  const char* fixture;
  bool office;
  int ratio;  // 1 keeps an Office source's bytes (its package packs no smaller)
};

template <class Mission, class Settings>
void RunRow(const fs::path& source, const fs::path& out, int ratio) {
  CPDocRows list;
  int code = 0;
  std::wstring reason;
  ASSERT_TRUE(list.Add(W(source), code, reason));
  CPListItem* row = list.Take(0);
  Settings settings;
  settings.outputdir = W(out) + L"/";
  settings.outputType = 1;
  settings.model = 1;
  settings.ratio = ratio;
  {
    Mission mission(row, settings);
    mission.Run();
  }
  EXPECT_EQ(row->status.load(), kDocFailed);
  EXPECT_EQ(win32::WideToUtf8Str(row->ErrorText()), "输出路径错误");
  EXPECT_TRUE(row->OutputPath().empty());
  row->Release();
}

}  // namespace

TEST(DocumentWorkName, EachMissionWritesOnlyIntoTheWorkFileItMade) {
  const DocCase cases[] = {
      {"text.pdf", false, 50},
      {"form.pdf", false, 50},  // kept by the compressor: its fields would be lost
      {"pictures.docx", true, 50},
      {"pictures.xlsx", true, 50},
      {"slides.pptx", true, 50},
      {"plain.docx", true, 1},  // kept by the mission: it packs no smaller
  };
  TempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  for (const DocCase& d : cases) {
    for (const testsupport::WorkNameSwapCase& c : testsupport::kWorkNameSwaps) {
      SCOPED_TRACE(std::string(d.fixture) + " " + c.name);
      const fs::path folder = dir / (std::string(d.fixture) + "-" + c.name);
      const fs::path source = folder / "src" / d.fixture, out = folder / "out";
      fs::create_directories(source.parent_path());
      fs::create_directories(out);
      CopyFile(Fixture(d.fixture), source.string());
      testsupport::ScopedWorkNameSwap swap(c, folder / "victim");
      if (d.office) RunRow<COfficeCompressMission, COfficeOutParam>(source, out, d.ratio);
      else RunRow<CPDFCompressMission, CPDFOutParam>(source, out, d.ratio);
      swap.ExpectNothingElseChanged(out);
      EXPECT_EQ(ReadAll(source.string()), ReadAll(Fixture(d.fixture)));
    }
  }
  ::unsetenv("XDG_DATA_HOME");
}
