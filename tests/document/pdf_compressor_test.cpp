// The Ghostscript PDF compressor: arguments, the page-progress parser, and real runs on
// fixtures made by make_fixtures.py, checked with poppler and qpdf.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "document/gs_pdf_compressor.h"
#include "document/pdf/pdf_structure.h"
#include "fixtures.h"
#include "win32/text.h"

using namespace docfix;

namespace {

std::wstring W(const std::string& s) { return win32::Utf8ToWideStr(s); }

// The processes whose parent is this one, from /proc.
std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold blanks and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == ::getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

struct Outcome {
  std::vector<std::tuple<int, std::wstring>> errors, results;
  std::vector<std::tuple<double, int, int>> progress;
};

void Bind(CGsPdfCompressor& gs, Outcome& o) {
  gs.errorCallback = [&o](int code, std::wstring text, std::wstring) { o.errors.emplace_back(code, text); };
  gs.resultCallback = [&o](int code, std::wstring text, std::wstring) { o.results.emplace_back(code, text); };
  gs.progressCallback = [&o](double p, int page, int total) { o.progress.emplace_back(p, page, total); };
}

// One run of a fixture at preset 1, 40 ppi; the outcome as the callbacks reported it.
Outcome CompressFixture(const std::string& name, const std::string& out) {
  CGsPdfCompressor gs;
  Outcome o;
  Bind(gs, o);
  gs.Compress(W(Fixture(name)), W(out), 1, 40);
  return o;
}

int ImageWidth(const std::string& pdf) {
  std::string out;
  Shell("pdfimages -list " + Quote(pdf) + " | awk 'NR==3{print $4}'", &out);
  return std::atoi(out.c_str());
}

int PageCount(const std::string& pdf) {
  std::string out;
  if (Shell("pdfinfo " + Quote(pdf) + " | awk '/^Pages:/{print $2}'", &out) != 0) return -1;
  return std::atoi(out.c_str());
}

}  // namespace

TEST(GsPdfCompressor, ArgumentVectorFollowsPresetAndResolution) {
  struct Case {
    int preset;
    const char* expected;
  } cases[] = {{1, "-dPDFSETTINGS=/screen"},  {2, "-dPDFSETTINGS=/ebook"},   {3, "-dPDFSETTINGS=/printer"},
               {4, "-dPDFSETTINGS=/prepress"}, {0, "-dPDFSETTINGS=/default"}, {7, "-dPDFSETTINGS=/default"}};
  for (const auto& c : cases) {
    auto args = CGsPdfCompressor::BuildArguments(L"/in/a.pdf", L"/out/b.pdf", c.preset, 450);
    ASSERT_EQ(args.size(), 12u);
    EXPECT_EQ(args[3], c.expected) << c.preset;
    EXPECT_EQ(args[5], "-dColorImageResolution=450");
    EXPECT_EQ(args[10], "-sOutputFile=/out/b.pdf");
    EXPECT_EQ(args[11], "/in/a.pdf");
  }
  auto args = CGsPdfCompressor::BuildArguments(L"/in/报告.pdf", L"/out/100% 报告.pdf", 1, 40);
  EXPECT_EQ(args[10], "-sOutputFile=/out/100%% 报告.pdf") << "a lone % would ask for one file per page";
  EXPECT_EQ(args[11], "/in/报告.pdf");
  EXPECT_EQ(args[7], "-dPreserveAnnots=true");
}

TEST(GsPdfCompressor, StdOutParserReadsPageRangeAndPages) {
  CGsPdfCompressor gs;
  Outcome o;
  Bind(gs, o);
  auto feed = [&](const std::string& s) {
    EXPECT_EQ(CGsPdfCompressor::OnStdOut(&gs, s.data(), static_cast<int>(s.size())), static_cast<int>(s.size()));
  };
  feed("Processing pages 1 through 12.\n");
  EXPECT_EQ(gs.pageTotal, 12);
  feed("Page 3\n");
  feed("PAGE 6\n");
  feed(" Page 9\n");  // a blank before the word: not a page line
  feed("page");       // four letters only
  feed("Loading font Helvetica\n");
  ASSERT_EQ(o.progress.size(), 2u);
  EXPECT_EQ(o.progress[0], std::make_tuple(25.0, 3, 12));
  EXPECT_EQ(o.progress[1], std::make_tuple(50.0, 6, 12));
  EXPECT_EQ(gs.pageTotal, 12);
  EXPECT_EQ(CGsPdfCompressor::OnStdIn(&gs, nullptr, 10), 0);
  EXPECT_EQ(CGsPdfCompressor::OnPoll(&gs), 0);
  gs.cancel = true;
  EXPECT_EQ(CGsPdfCompressor::OnPoll(&gs), -1);
}

TEST(GsPdfCompressor, RefusesMissingAndNonPdfInputs) {
  TempDir tmp;
  std::string out = tmp / "out.pdf";
  for (const char* name : {"missing.pdf", "jpeg.pdf", "postscript.pdf"}) {
    CopyFile(Fixture("text.pdf"), out);  // a file already there stays untouched
    CGsPdfCompressor gs;
    Outcome o;
    Bind(gs, o);
    gs.Compress(W(Fixture(name)), W(out), 1, 40);
    ASSERT_EQ(o.errors.size(), 1u) << name;
    EXPECT_EQ(o.errors[0], std::make_tuple(-1, std::wstring(L"输入文件错误"))) << name;
    EXPECT_TRUE(o.results.empty());
    EXPECT_EQ(SizeOf(out), SizeOf(Fixture("text.pdf"))) << name;
  }
}

TEST(GsPdfCompressor, ModesChangeImageResolutionAndSize) {
  TempDir tmp;
  struct Case {
    int preset, resolution, expectedWidth;
  } cases[] = {
      // Every pair the PDF modes use. The 600 ppi scan is downsampled only below 400 ppi
      // (more than 1.5 times the target); "/default" never downsamples.
      {1, 40, 160},   {1, 100, 400},  {1, 300, 1200}, {1, 350, 1400}, {1, 400, 2400},
      {1, 450, 2400}, {1, 500, 2400}, {1, 550, 2400}, {1, 600, 2400}, {0, 150, 2400}};
  long long previous = 0;
  for (const auto& c : cases) {
    std::string out = tmp / ("scan_" + std::to_string(c.resolution) + ".pdf");
    CGsPdfCompressor gs;
    Outcome o;
    Bind(gs, o);
    gs.Compress(W(Fixture("scan.pdf")), W(out), c.preset, c.resolution);
    ASSERT_TRUE(o.errors.empty()) << c.resolution;
    ASSERT_EQ(o.results.size(), 1u);
    EXPECT_EQ(o.results[0], std::make_tuple(0, std::wstring(L"压缩成功")));
    ASSERT_EQ(o.progress.size(), 4u);
    EXPECT_EQ(o.progress[0], std::make_tuple(static_cast<double>(1.0f / 3.0f * 100.0f), 1, 3));
    EXPECT_EQ(o.progress[3], std::make_tuple(100.0, 3, 3));
    EXPECT_EQ(PageCount(out), 3);
    EXPECT_EQ(ImageWidth(out), c.expectedWidth) << c.resolution;
    if (previous > 0 && c.preset == 1) {
      // Where both keep the scan's resolution the files differ only in their metadata (the
      // dates and document ID Ghostscript writes), which can come out a few bytes shorter.
      EXPECT_GE(SizeOf(out) + 64, previous) << "higher resolution, no smaller file";
    }
    previous = SizeOf(out);
  }
}

TEST(GsPdfCompressor, GreyScanAndTextKeepTheirContent) {
  TempDir tmp;
  for (const char* name : {"grey.pdf", "text.pdf", "enc_owner.pdf"}) {
    std::string out = tmp / (std::string("out_") + name);
    CGsPdfCompressor gs;
    Outcome o;
    Bind(gs, o);
    gs.Compress(W(Fixture(name)), W(out), 1, 100);
    ASSERT_EQ(o.results.size(), 1u) << name;
    EXPECT_EQ(std::get<0>(o.results[0]), 0);
    EXPECT_EQ(PageCount(out), PageCount(Fixture(name))) << name;
  }
  std::string text;
  Shell("pdftotext " + Quote(tmp / "out_text.pdf") + " -", &text);
  EXPECT_NE(text.find("Quarterly report"), std::string::npos);
  std::string fonts;
  Shell("pdffonts " + Quote(tmp / "out_text.pdf"), &fonts);
  EXPECT_NE(fonts.find("Times"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Courier"), std::string::npos) << fonts;
  EXPECT_LT(SizeOf(tmp / "out_grey.pdf"), SizeOf(Fixture("grey.pdf")));
}

TEST(GsPdfCompressor, LinksAndNotesSurvive) {
  TempDir tmp;
  std::string out = tmp / "links.pdf";
  Outcome o = CompressFixture("links.pdf", out);
  ASSERT_EQ(o.results.size(), 1u);
  EXPECT_EQ(std::get<1>(o.results[0]), L"压缩成功");
  std::string qdf;
  Shell("qpdf --qdf --object-streams=disable " + Quote(out) + " -", &qdf);
  EXPECT_NE(qdf.find("/Subtype /Link"), std::string::npos);
  EXPECT_NE(qdf.find("https://example.com/"), std::string::npos);
  EXPECT_NE(qdf.find("/Subtype /Text"), std::string::npos);
}

TEST(PdfStructure, CountsFieldsBookmarksLinksAndPagesAndNamesWhatWasLost) {
  const docpdf::PdfStructure form = docpdf::ReadPdfStructure(Fixture("form.pdf"));
  ASSERT_TRUE(form.readable);
  EXPECT_EQ(form.pages, 2);
  EXPECT_EQ(form.formFields, 3);
  EXPECT_EQ(form.outlineEntries, 2);
  EXPECT_EQ(form.links, 2);
  struct Case { const char* output; const wchar_t* lost; };
  const Case cases[] = {{"form.pdf", L""},
                        {"form_no_fields.pdf", L"表单域"},
                        {"form_no_outline.pdf", L"书签"},
                        {"form_one_link.pdf", L"链接"},
                        {"form_one_page.pdf", L"页面"},
                        {"jpeg.pdf", L"文件内容"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(docpdf::LostStructure(form, docpdf::ReadPdfStructure(Fixture(c.output))), c.lost);
  }
  // A source qpdf cannot read gives nothing to compare with.
  EXPECT_EQ(docpdf::LostStructure(docpdf::ReadPdfStructure(Fixture("jpeg.pdf")), form), L"");
}

TEST(PdfStructure, BookmarksThatLoopAreCountedOnceAndTheBudgetIsKept) {
  const docpdf::PdfStructure loop = docpdf::ReadPdfStructure(Fixture("outline_loop.pdf"));
  ASSERT_TRUE(loop.readable);
  EXPECT_EQ(loop.outlineEntries, 2);
  EXPECT_FALSE(loop.outlineOverBudget);
  const docpdf::PdfStructure cut = docpdf::ReadPdfStructure(Fixture("form.pdf"), 1);
  EXPECT_TRUE(cut.outlineOverBudget);
  EXPECT_EQ(cut.outlineEntries, 1);
}

TEST(GsPdfCompressor, LoopedBookmarksEndQuicklyInLittleMemory) {
  // Run in a child with a bounded address space and CPU time: a walk that expands the loop
  // ends the child, not the test. Its cost is the CPU time of the child and of the helper it
  // started, which a busy machine does not stretch as it stretches the wall clock.
  TempDir tmp;
  const std::string input = Fixture("outline_loop.pdf");
  const std::string out = tmp / "loop.pdf";
  ChildRun run = RunInChild(
      [&] {
        CGsPdfCompressor gs;
        Outcome o;
        Bind(gs, o);
        gs.Compress(W(input), W(out), 1, 40);
        return o.errors.empty() && o.results.size() == 1 && std::get<0>(o.results[0]) == 0 ? 0 : 3;
      },
      std::uint64_t(1) << 30, 30);
  EXPECT_TRUE(run.exited) << "ended by signal " << run.code;
  EXPECT_EQ(run.code, 0);
  if (!kUnderSanitizer) {  // a sanitizer's own memory and time are not the walk's
    EXPECT_LT(run.cpuSeconds, 2.0);
    EXPECT_LT(run.maxRssKb, 200 * 1024);
  }
  EXPECT_EQ(PageCount(out), 1);
}

TEST(GsPdfCompressor, BookmarksBeyondTheBudgetKeepTheSourceWithoutARun) {
  TempDir tmp;
  ASSERT_TRUE(docpdf::ReadPdfStructure(Fixture("form.pdf")).outlineEntries > 0);
  const std::string out = tmp / "form.pdf";
  CGsPdfCompressor gs;
  Outcome o;
  Bind(gs, o);
  gs.outlineBudget = 1;
  gs.Compress(W(Fixture("form.pdf")), W(out), 1, 40);
  ASSERT_EQ(o.results.size(), 1u);
  EXPECT_EQ(o.results[0], std::make_tuple(0, std::wstring(L"已保留原文件：书签过多，无法核对")));
  EXPECT_TRUE(o.errors.empty());
  EXPECT_EQ(ReadAll(out), ReadAll(Fixture("form.pdf")));
}

TEST(GsPdfCompressor, AFormThatWouldLoseItsFieldsKeepsTheSource) {
  // Ghostscript drops every fillable field (and here the bookmarks) though the file shrinks.
  TempDir tmp;
  std::string out = tmp / "form.pdf";
  Outcome o = CompressFixture("form.pdf", out);
  ASSERT_TRUE(o.errors.empty());
  ASSERT_EQ(o.results.size(), 1u);
  EXPECT_EQ(std::get<0>(o.results[0]), 0);
  EXPECT_EQ(std::get<1>(o.results[0]), L"已保留原文件：压缩会丢失表单域、书签");
  EXPECT_EQ(ReadAll(out), ReadAll(Fixture("form.pdf")));
}

TEST(GsPdfCompressor, UnreadableFilesFailWithoutOutput) {
  TempDir tmp;
  for (const char* name : {"enc_user.pdf", "truncated.pdf"}) {
    std::string out = tmp / "out.pdf";
    CGsPdfCompressor gs;
    Outcome o;
    Bind(gs, o);
    gs.Compress(W(Fixture(name)), W(out), 1, 40);
    ASSERT_EQ(o.errors.size(), 1u) << name;
    EXPECT_EQ(std::get<1>(o.errors[0]), L"压缩失败");
    EXPECT_NE(std::get<0>(o.errors[0]), 0);
    EXPECT_TRUE(o.results.empty());
    EXPECT_FALSE(FileExists(out)) << name;
  }
}

TEST(GsPdfCompressor, PercentInOutputNameWritesExactlyThatFile) {
  TempDir tmp;
  std::string out = tmp / "100% done.pdf";
  CGsPdfCompressor gs;
  Outcome o;
  Bind(gs, o);
  gs.Compress(W(Fixture("text.pdf")), W(out), 1, 40);
  ASSERT_EQ(o.results.size(), 1u);
  EXPECT_EQ(std::get<0>(o.results[0]), 0);
  EXPECT_EQ(ListFolder(tmp.path()), std::vector<std::string>{"100% done.pdf"});
  EXPECT_EQ(PageCount(out), 2);
}

TEST(GsPdfCompressor, StopOnFirstPageEndsTheHelperAndLeavesNothing) {
  // At the first page the helper is frozen (SIGSTOP) and the stop is asked for: a frozen
  // helper ends only when it is killed, so the run's return proves the stop reached it,
  // however slow the machine. Should the stop fail to reach it, a watchdog thaws it after
  // a long while, the run then ends by itself, and the test fails instead of hanging.
  TempDir tmp, scratch;
  const std::string input = Fixture("long.pdf");
  ::setenv("TMPDIR", scratch.path().c_str(), 1);
  std::string out = tmp / "long.pdf";
  CGsPdfCompressor gs;
  Outcome o;
  Bind(gs, o);
  std::vector<pid_t> helpers;
  int progressAfterStop = 0;
  gs.progressCallback = [&](double, int page, int) {
    if (gs.cancel) {
      ++progressAfterStop;
    } else if (page == 1) {
      helpers = ChildrenOfThisProcess();
      for (pid_t pid : helpers) ::kill(pid, SIGSTOP);
      gs.cancel = true;
    }
  };
  std::mutex m;
  std::condition_variable cv;
  bool returned = false, thawed = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(300), [&] { return returned; })) return;
    thawed = true;
    for (pid_t pid : helpers) ::kill(pid, SIGCONT);
  });
  gs.Compress(W(input), W(out), 1, 40);
  {
    std::lock_guard<std::mutex> lock(m);
    returned = true;
  }
  cv.notify_one();
  watchdog.join();
  ::unsetenv("TMPDIR");
  ASSERT_EQ(helpers.size(), 1u) << "one helper ran the document";
  EXPECT_FALSE(thawed) << "the frozen helper was not killed";
  // Killed and reaped: no such process any more, not even a zombie.
  EXPECT_NE(::kill(helpers[0], 0), 0);
  EXPECT_EQ(progressAfterStop, 0);
  EXPECT_TRUE(o.errors.empty());
  ASSERT_EQ(o.results.size(), 1u);
  EXPECT_EQ(o.results[0], std::make_tuple(-1, std::wstring(L"用户退出")));
  EXPECT_FALSE(FileExists(out));
  EXPECT_TRUE(ListFolder(scratch.path()).empty()) << "Ghostscript's temporary files are removed";
}
