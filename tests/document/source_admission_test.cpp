// Sources the PDF and Office pages cannot read as files: a FIFO named like a document is
// refused at once instead of holding the loader for ever, and a name whose bytes were not
// UTF-8 gets its true reason; neither leaves anything behind (no work folder either).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "archive/archive.h"
#include "document/doc_page_core.h"
#include "document/office_engine.h"
#include "foundation/source_check.h"
#include "support/hostile_sources.h"
#include "support/page_host_window.h"
#include "support/scratch_dir.h"
#include "support/temp_env.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

class QuietPage : public CPDocPageCore {
 public:
  QuietPage(HWND host, int type) : CPDocPageCore(host, type) {}
  void SetConvertButtonText(const std::wstring&) override {}
  void ShowListOrDrop(bool) override {}
  void UpdateHeaderCount() override {}
  void NotifyListChanged() override {}
  void ShowBatchProgress(const CiBatchProgress&) override {}
  void ShowOutputDir() override {}
  void SelectOutputChoice(int index) override { outputDirChoice = index; }
  void OnDragEnter(IDataObject*, DWORD, POINTL) override {}
  void OnDragLeave() override {}
};

struct Case {
  int docType;
  const char* ext;
  bool fifo;  // else a name that is not UTF-8
};

void PrintTo(const Case& c, std::ostream* os) { *os << "." << c.ext << (c.fifo ? " FIFO" : " not UTF-8"); }

class DocSourceAdmissionTest : public ::testing::TestWithParam<Case> {};

TEST_P(DocSourceAdmissionTest, RefusedWithinASecondAndNothingWritten) {
  const Case c = GetParam();
  testsupport::ScopedXdgEnv env("lp-doc-admit-", false);
  fs::create_directories(env.root() / "data/Lumapack");
  const fs::path src = env.root() / "src";
  fs::create_directories(src);
  testsupport::PageHostWindow<CPDocPageCore> host;
  auto page = std::make_unique<QuietPage>(host.hwnd, c.docType);
  page->initialised = true;
  host.page = page.get();

  fs::path made;
  if (c.fifo) {
    made = src / (std::string("report.") + c.ext);
    ASSERT_TRUE(testsupport::MakeFifo(made));
  } else {
    made = testsupport::NonUtf8Name(src, "letter", c.ext);
    std::ofstream(made) << "x";
  }
  const std::wstring path = testsupport::AsReceived(made);
  const auto before = testsupport::TreeOf(env.root());
  EXPECT_TRUE(testsupport::LoadWithin([&] { page->LoadFiles({path}); },
                                      [&] { return host.Count(WM_LP_IMPORT_FAILURES) > 0; },
                                      c.fifo ? std::vector<fs::path>{made} : std::vector<fs::path>{},
                                      std::chrono::milliseconds(1000)));
  EXPECT_EQ(host.lastFailures, (LoadFailureMap{{c.fifo ? kSourceNotRegularFile : kSourceNameNotUtf8, {path}}}));
  EXPECT_EQ(page->rows.Count(), 0u);
  EXPECT_EQ(testsupport::TreeOf(env.root()), before);
  host.page = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Pages, DocSourceAdmissionTest,
                         ::testing::Values(Case{kDocTypePdf, "pdf", true}, Case{1, "docx", true},
                                           Case{kDocTypePdf, "pdf", false}, Case{1, "docx", false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.ext) + (info.param.fifo ? "_fifo" : "_not_utf8");
                         });

// The page's own first looks at a source (the PDF signature, the Office package kind and
// encryption) never wait on a FIFO, whoever put it there after the batch looked.
TEST(DocSourceProbes, NeverWaitOnAFifo) {
  testsupport::ScratchDir dir("lp-doc-probe-");
  const fs::path pdf = fs::path(dir.path()) / "late.pdf", docx = fs::path(dir.path()) / "late.docx";
  ASSERT_TRUE(testsupport::MakeFifo(pdf));
  ASSERT_TRUE(testsupport::MakeFifo(docx));
  std::atomic<int> done{0};
  bool pdfAdmitted = true, officeAdmitted = true;
  const bit7z::BitInFormat* kind = &bit7z::BitFormat::Zip;
  EXPECT_TRUE(testsupport::LoadWithin(
      [&] {
        int code = 0;
        std::wstring reason;
        pdfAdmitted = AdmitPdfFile(testsupport::AsReceived(pdf), code, reason);
        officeAdmitted = ProbeOfficeEncryption(testsupport::AsReceived(docx), code, reason);
        CFileManger reader(L"Lumapack");
        kind = reader.getFileType(testsupport::AsReceived(docx), FileTypeMode::BySignature, false);
        done = 1;
      },
      [&] { return done.load() == 1; }, {pdf, docx}, std::chrono::milliseconds(1000)));
  EXPECT_FALSE(pdfAdmitted);
  EXPECT_FALSE(officeAdmitted);
  EXPECT_EQ(kind, nullptr);
}

}  // namespace
