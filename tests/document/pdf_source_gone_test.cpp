// A PDF whose source is deleted while it is being compressed: the failure names the missing
// source instead of a bare compression failure, and nothing is left under the output name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "document/gs_pdf_compressor.h"
#include "fixtures.h"
#include "win32/text.h"

using namespace docfix;

TEST(GsPdfCompressor, ASourceDeletedDuringTheRunIsNamedAsTheCause) {
  // The form loses its fields when rewritten, so the run ends by copying the source: that
  // copy meets the deleted source whether or not Ghostscript still held the file open.
  TempDir tmp;
  const std::string input = tmp / "form.pdf";
  CopyFile(Fixture("form.pdf"), input);
  const std::string out = tmp / "out.pdf";
  CGsPdfCompressor gs;
  std::vector<std::tuple<int, std::wstring>> errors, results;
  gs.errorCallback = [&](int code, std::wstring text, std::wstring) { errors.emplace_back(code, text); };
  gs.resultCallback = [&](int code, std::wstring text, std::wstring) { results.emplace_back(code, text); };
  bool removed = false;
  gs.progressCallback = [&](double, int page, int) {
    if (page >= 1 && !removed) removed = std::remove(input.c_str()) == 0;
  };
  gs.Compress(win32::Utf8ToWideStr(input), win32::Utf8ToWideStr(out), 1, 40);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(results.empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(std::get<1>(errors[0]), L"源文件不存在");
  EXPECT_LT(std::get<0>(errors[0]), 0);
  EXPECT_FALSE(FileExists(out));
}
