/*
 * Checks the command-line parser, the regex fetch helper and the shared error-text buffer. Parse
 * fills a sorted key/value map, BuildCommandLine writes that map back as a line, and failures
 * leave their message in the text returned by GetErrorText.
 */
#include "foundation/unite_base.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Map = std::map<std::wstring, std::wstring>;

TEST(CCmdLineParse, ParseTable) {
  struct Case { const wchar_t* line; Map expected; };
  // Keys are lowered, quoted values keep their quotes, a space after '=' leaves the value empty
  // and drops the quoted token, a later duplicate key wins, and spaces before '=' are ignored.
  const std::vector<Case> cases = {
      {L"/A=1 /b=\"x y\" /c=", {{L"/a", L"1"}, {L"/b", L"\"x y\""}, {L"/c", L""}}},
      {L"/A=1 /b= \"x y\"", {{L"/a", L"1"}, {L"/b", L""}}},
      {L"/ppid=4242 /appfile=\"/opt/a b/x\"", {{L"/appfile", L"\"/opt/a b/x\""}, {L"/ppid", L"4242"}}},
      {L"/k=1 /K=2", {{L"/k", L"2"}}},
      {L"/Ärger=ja", {{L"/Ärger", L"ja"}}},  // only A-Z are lowered
      {L"/x  =v", {{L"/x", L"v"}}},
  };
  for (const auto& c : cases) {
    CCmdLineParse p;
    EXPECT_TRUE(p.Parse(c.line)) << c.line;
    EXPECT_EQ(p.Values(), c.expected) << c.line;
  }
}

TEST(CCmdLineParse, LineWithoutSwitchFailsWithTheLineInTheErrorText) {
  CCmdLineParse p;
  p.SetValue(L"/old", L"1");
  // Failure also clears values set earlier; the error text is a fixed message, then CR/LF, then
  // the line.
  EXPECT_FALSE(p.Parse(L"no switches here"));
  EXPECT_TRUE(p.Values().empty());
  EXPECT_EQ(std::wstring(p.GetErrorText()), L"Err:无法解析命令行参数\r\nno switches here");
}

TEST(CCmdLineParse, BuildQuotesEachValueOnceInKeyOrder) {
  CCmdLineParse p;
  p.SetValue(L"/ppid", L"4242");
  p.SetValue(L"/appfile", L"/a b/x");
  std::wstring line = L"stale";
  p.BuildCommandLine(line);
  EXPECT_EQ(line, L"/appfile=\"/a b/x\" /ppid=\"4242\"");
  // Quotes around a value are stripped before it is quoted once again, so a value of three quotes
  // alone becomes an empty quoted value.
  p.SetValue(L"/appfile", L"\"\"quoted\"");
  p.SetValue(L"/ppid", L"\"\"\"");
  p.BuildCommandLine(line);
  EXPECT_EQ(line, L"/appfile=\"quoted\" /ppid=\"\"");
  // What is built reads back.
  CCmdLineParse back;
  ASSERT_TRUE(back.Parse(line.c_str()));
  EXPECT_EQ(back.Values().at(L"/appfile"), L"\"quoted\"");
  CCmdLineParse empty;
  empty.BuildCommandLine(line);
  EXPECT_EQ(line, L"");
}

TEST(CRegEx, FetchAllGroupsAndFailures) {
  CRegExW re;
  std::vector<std::vector<std::wstring>> out;
  ASSERT_TRUE(re.fetchAll(out, L"(a)(x)?(\\d+)", L"a1 b a22"));
  ASSERT_EQ(out.size(), 2u);
  // Each match lists the whole match and then every group; a group that did not take part is an
  // empty string.
  EXPECT_EQ(out[1], (std::vector<std::wstring>{L"a22", L"a", L"", L"22"}));
  out = {{L"keep"}};
  // An empty pattern falls back to defaultPattern; without one the call fails and leaves the
  // output untouched.
  EXPECT_FALSE(re.fetchAll(out, L"", L"text"));  // no default pattern
  EXPECT_EQ(out.size(), 1u);
  re.defaultPattern = L"b+";
  EXPECT_TRUE(re.fetchAll(out, L"", L"abbcb"));
  EXPECT_EQ(out.size(), 2u);
  // No match returns false and empties the output.
  EXPECT_FALSE(re.fetchAll(out, L"z", L"abc"));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(re.fetchAll(out, L"(unclosed", L"abc"));
  EXPECT_EQ(std::wstring(re.GetErrorText()).rfind(L"fetch boost::bad_expression ", 0), 0u);
  // Empty matches do not stall the search.
  EXPECT_TRUE(re.fetchAll(out, L"x*", L"ab"));
  EXPECT_EQ(out.size(), 3u);
}

TEST(CUniteBase, ErrorTextGrowsAndClears) {
  CCmdLineParse base;
  EXPECT_EQ(std::wstring(base.GetErrorText()), L"");
  // The buffer starts at 260 characters and grows to length plus one, 501 for 500 characters;
  // later shorter text does not shrink it.
  EXPECT_EQ(base.ErrorCapacity(), 260u);
  const std::wstring big(500, L'字');
  base.SetErrorText(big);
  EXPECT_EQ(std::wstring(base.GetErrorText()), big);
  EXPECT_EQ(base.ErrorCapacity(), 501u);
  base.SetErrorText(L"short");
  EXPECT_EQ(std::wstring(base.GetErrorText()), L"short");
  base.SetErrorText(std::wstring(600, L'x'));
  EXPECT_EQ(std::wstring(base.GetErrorText()).size(), 600u);
  base.ClearErrorText();
  EXPECT_EQ(std::wstring(base.GetErrorText()), L"");
  EXPECT_EQ(std::wstring(base.GetSecondText()), L"");
  base.FormatErrorText(L"a %s b", L"中文");
  EXPECT_EQ(std::wstring(base.GetErrorText()), L"a 中文 b");
}

}  // namespace
