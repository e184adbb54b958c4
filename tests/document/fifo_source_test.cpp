// The document engines never wait on a FIFO at a source's name, whenever it was put there:
// each one, called on a FIFO nobody writes to, ends by itself with a failure and writes no
// output. The engines the pages run, and the pages' missions, give the reason adding gives.
#include <ghostscript/gserrors.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "archive/archive.h"
#include "document/doc_list_item.h"
#include "document/doc_missions.h"
#include "document/doc_settings.h"
#include "document/gs_pdf_compressor.h"
#include "document/office_engine.h"
#include "document/pdf/gs_protocol.h"
#include "fixtures.h"
#include "foundation/source_check.h"
#include "support/hostile_sources.h"
#include "win32/child_process.h"
#include "win32/text.h"
#include "win32/unique_fd.h"

namespace fs = std::filesystem;
using namespace docfix;

namespace {

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

// What one engine did with the FIFO: its failure reports, and whether it claimed success.
struct Outcome {
  std::vector<std::tuple<int, std::wstring>> errors;
  bool succeeded = false;
};

struct EngineCase {
  const char* name;
  const char* source;  // the FIFO's name
  int code;            // the failure the engine reports first; 0: any failure
  const wchar_t* text;  // the reason given with it; null: any reason
  std::function<void(const fs::path& source, const fs::path& out, Outcome& o)> run;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

void BindOffice(COfficeEngine& engine, Outcome& o) {
  engine.errorCallback = [&o](int code, std::wstring text, std::wstring) { o.errors.emplace_back(code, text); };
}

// The Ghostscript helper's final code for a run on source (the frames up to its end).
int HelperFinalCode(const fs::path& source, const fs::path& out) {
  std::vector<std::string> argv{CGsPdfCompressor::HelperPath()};
  for (std::string& a : CGsPdfCompressor::BuildArguments(W(source), W(out), 1, 72)) argv.push_back(std::move(a));
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
  win32::UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  win32::ChildOptions options;
  options.argv = argv;
  options.stdout_fd = writeEnd.get();
  win32::ChildProcess helper;
  if (helper.Start(options) != 0) return 1;
  writeEnd.reset();
  std::string frames;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    frames.append(chunk, static_cast<std::size_t>(n));
  }
  helper.Wait();
  int code = 1;
  for (std::size_t at = 0; at + 5 <= frames.size();) {
    const std::uint32_t length = gs_protocol::DecodeU32(frames.data() + at + 1);
    if (frames[at] == gs_protocol::kFinalCode && length == 4 && at + 9 <= frames.size())
      code = static_cast<int>(gs_protocol::DecodeU32(frames.data() + at + 5));
    at += 5 + length;
  }
  return code;
}

// A page's mission on a row added while its source was a file, which a FIFO then replaced.
// The mission writes into the folder out; an empty one is removed again.
template <class Mission, class Settings>
void RunMissionOnReplacedRow(const char* fixture, const fs::path& source, const fs::path& out, Outcome& o) {
  fs::remove(source);
  CopyFile(Fixture(fixture), source.string());
  CPDocRows list;
  int code = 0;
  std::wstring reason;
  ASSERT_TRUE(list.Add(W(source), code, reason));
  CPListItem* row = list.Take(0);
  fs::remove(source);
  ASSERT_TRUE(testsupport::MakeFifo(source));
  Settings settings;
  settings.outputdir = W(out) + L"/";
  settings.outputType = 1;
  {
    Mission mission(row, settings);
    mission.Run();
  }
  o.succeeded = row->status.load() == kDocSucceeded;
  if (row->status.load() == kDocFailed) o.errors.emplace_back(row->resultCode.load(), row->ErrorText());
  row->Release();
  std::error_code ec;
  fs::remove(out, ec);
}

const EngineCase kEngines[] = {
    {"PdfCompressor", "report.pdf", -1, kSourceNotRegularFile,
     [](const fs::path& source, const fs::path& out, Outcome& o) {
       CGsPdfCompressor gs;
       gs.errorCallback = [&o](int code, std::wstring text, std::wstring) { o.errors.emplace_back(code, text); };
       gs.resultCallback = [&o](int code, std::wstring, std::wstring) { o.succeeded = o.succeeded || code == 0; };
       gs.Compress(W(source), W(out), 1, 450);
     }},
    // The helper reads its source itself, so a FIFO put there after the compressor looked is
    // refused by the helper too.
    {"GhostscriptHelper", "report.pdf", gs_error_undefinedfilename, nullptr,
     [](const fs::path& source, const fs::path& out, Outcome& o) {
       const int code = HelperFinalCode(source, out);
       o.succeeded = code == 0;
       if (code != 0) o.errors.emplace_back(code, L"");
     }},
    {"OfficeEngineAdd", "slides.pptx", COfficeEngine::kSourceNotRegular, kSourceNotRegularFile,
     [](const fs::path& source, const fs::path& out, Outcome& o) {
       COfficeEngine engine;
       BindOffice(engine, o);
       o.succeeded = engine.AddPackage(W(source), W(out));
     }},
    // The package reader under the engine, for a FIFO put there after the package's kind was read.
    {"PackageExtract", "sheet.xlsx", 0, nullptr,
     [](const fs::path& source, const fs::path& out, Outcome& o) {
       Bit7zDelegate delegate(L"Lumapack", Bit7ZHandleType::Default);
       try {
         delegate.ExtractLift(W(source), W(out), BitOutFormat::Zip);
         o.succeeded = true;
       } catch (const bit7z::BitException& e) {
         o.errors.emplace_back(e.posixCode(), L"");
       }
     }},
    {"PackageList", "sheet.xlsx", 0, nullptr,
     [](const fs::path& source, const fs::path&, Outcome& o) {
       CFileManger reader(L"Lumapack");
       try {
         reader.Cread(W(source), &bit7z::BitFormat::Zip, nullptr, 1, L"");
         o.succeeded = true;
       } catch (const bit7z::BitException& e) {
         o.errors.emplace_back(e.posixCode(), L"");
       }
     }},
    // A package admitted while it was a file, then replaced by a FIFO before its run.
    {"OfficeEngineRun", "letter.docx", COfficeEngine::kSourceNotRegular, kSourceNotRegularFile,
     [](const fs::path& source, const fs::path& out, Outcome& o) {
       COfficeEngine engine;
       BindOffice(engine, o);
       fs::remove(source);
       CopyFile(Fixture("plain.docx"), source.string());
       ASSERT_TRUE(engine.AddPackage(W(source), W(out)));
       fs::remove(source);
       ASSERT_TRUE(testsupport::MakeFifo(source));
       engine.CompressOfficePackage();
       o.succeeded = o.errors.empty();
     }},
    // What the pages' rows say: the mission's reason, not only the engine's.
    {"OfficeMission", "letter.docx", -1, kSourceNotRegularFile,
     [](const fs::path& source, const fs::path& out, Outcome& o) {
       RunMissionOnReplacedRow<COfficeCompressMission, COfficeOutParam>("plain.docx", source, out, o);
     }},
    {"PdfMission", "report.pdf", -1, kSourceNotRegularFile,
     [](const fs::path& source, const fs::path& out, Outcome& o) {
       RunMissionOnReplacedRow<CPDFCompressMission, CPDFOutParam>("text.pdf", source, out, o);
     }},
};

class DocumentFifoSourceTest : public ::testing::TestWithParam<EngineCase> {};

TEST_P(DocumentFifoSourceTest, FailsWithoutAWriter) {
  const EngineCase& c = GetParam();
  TempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const fs::path source = dir / c.source;
  const fs::path out = dir / (std::string("out-") + c.source);
  ASSERT_TRUE(testsupport::MakeFifo(source));
  Outcome o;
  EXPECT_TRUE(testsupport::EndsWithoutAWriter([&] { c.run(source, out, o); }, {source}));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(o.succeeded);
  ASSERT_FALSE(o.errors.empty());
  if (c.code != 0) {
    EXPECT_EQ(std::get<0>(o.errors.front()), c.code);
  }
  if (c.text != nullptr) {
    EXPECT_EQ(win32::WideToUtf8Str(std::get<1>(o.errors.front())), win32::WideToUtf8Str(c.text));
  }
  EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Engines, DocumentFifoSourceTest, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

}  // namespace
