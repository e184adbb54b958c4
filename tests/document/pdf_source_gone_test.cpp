// A PDF whose source is deleted during the run: the result is still whole, read from the file
// as it was opened.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "document/gs_pdf_compressor.h"
#include "fixtures.h"
#include "win32/text.h"

using namespace docfix;

namespace {

struct Outcome {
  std::vector<std::tuple<int, std::wstring>> errors, results;
};

}  // namespace

TEST(GsPdfCompressor, ASourceDeletedDuringTheRunStillGivesAWholeResult) {
  // The form loses its fields when rewritten, so the run ends by copying the source: that
  // copy reads the file opened at the start, which the deletion does not take away.
  TempDir tmp;
  const std::string input = tmp / "form.pdf";
  CopyFile(Fixture("form.pdf"), input);
  const std::string original = ReadAll(input);
  const std::string out = tmp / "out.pdf";
  CGsPdfCompressor gs;
  Outcome run;
  gs.errorCallback = [&](int code, std::wstring text, std::wstring) { run.errors.emplace_back(code, text); };
  gs.resultCallback = [&](int code, std::wstring text, std::wstring) { run.results.emplace_back(code, text); };
  bool removed = false;
  gs.progressCallback = [&](double, int page, int) {
    if (page >= 1 && !removed) removed = std::remove(input.c_str()) == 0;
  };
  gs.Compress(win32::Utf8ToWideStr(input), win32::Utf8ToWideStr(out), 1, 40);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(run.errors.empty());
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(std::get<0>(run.results[0]), 0);
  EXPECT_EQ(ReadAll(out), original);
}
