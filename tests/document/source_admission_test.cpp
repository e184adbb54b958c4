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
#include "support/source_admission.h"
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
  testsupport::AdmissionCase source;
};

void PrintTo(const Case& c, std::ostream* os) { testsupport::PrintTo(c.source, os); }

class DocSourceAdmissionTest : public ::testing::TestWithParam<Case> {};

TEST_P(DocSourceAdmissionTest, RefusedWithoutAWriterAndNothingWritten) {
  const Case c = GetParam();
  testsupport::ScopedXdgEnv env("lp-doc-admit-", false);
  fs::create_directories(env.root() / "data/Lumapack");
  const fs::path src = env.root() / "src";
  fs::create_directories(src);
  testsupport::PageHostWindow<CPDocPageCore> host;
  auto page = std::make_unique<QuietPage>(host.hwnd, c.docType);
  page->initialised = true;
  host.page = page.get();
  testsupport::ExpectSourceRefused({env.root(), src, [&](const std::vector<std::wstring>& paths) { page->LoadFiles(paths); },
                                    [&] { return host.Count(WM_LP_IMPORT_FAILURES) > 0; }, [&] { return host.lastFailures; },
                                    [&] { return page->rows.Count(); }},
                                   c.source);
  host.page = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Pages, DocSourceAdmissionTest,
                         ::testing::Values(Case{kDocTypePdf, {"pdf", true}}, Case{1, {"docx", true}},
                                           Case{kDocTypePdf, {"pdf", false}}, Case{1, {"docx", false}}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return testsupport::AdmissionCaseName(info.param.source);
                         });

// The page's own first looks at a source (the PDF signature, the Office package kind and
// encryption) never wait on a FIFO, whoever put it there after the batch looked.
TEST(DocSourceProbes, NeverWaitOnAFifo) {
  testsupport::ScratchDir dir("lp-doc-probe-");
  const fs::path pdf = fs::path(dir.path()) / "late.pdf", docx = fs::path(dir.path()) / "late.docx";
  ASSERT_TRUE(testsupport::MakeFifo(pdf));
  ASSERT_TRUE(testsupport::MakeFifo(docx));
  bool pdfAdmitted = true, officeAdmitted = true;
  const bit7z::BitInFormat* kind = &bit7z::BitFormat::Zip;
  EXPECT_TRUE(testsupport::EndsWithoutAWriter(
      [&] {
        int code = 0;
        std::wstring reason;
        pdfAdmitted = AdmitPdfFile(testsupport::AsReceived(pdf), code, reason);
        officeAdmitted = ProbeOfficeEncryption(testsupport::AsReceived(docx), code, reason);
        CFileManger reader(L"Lumapack");
        kind = reader.getFileType(testsupport::AsReceived(docx), FileTypeMode::BySignature, false);
      },
      {pdf, docx}));
  EXPECT_FALSE(pdfAdmitted);
  EXPECT_FALSE(officeAdmitted);
  EXPECT_EQ(kind, nullptr);
}

}  // namespace
