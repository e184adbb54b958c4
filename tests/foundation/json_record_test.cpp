/*
 * Checks how CjJsonCpp writes records as UTF-8 or wide JSON, how CJsonCppReader parses text and
 * reports failures, and how ReportUsageEvent builds an event record for the sink set with
 * SetUsageEventSink.
 */
#include "foundation/json_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CjJsonCpp, WriterTable) {
  struct Case { const char* name; CjJsonCpp record; std::string json; };
  std::vector<Case> cases;
  {
    CjJsonCpp r;
    r.strings[L"b"] = L"2";
    r.strings[L"a"] = L"1";
    // b is set before a, yet a comes first in the output, so members follow key order, not
    // insertion order.
    cases.push_back({"members in key order", r, R"({"a":"1","b":"2"})"});
  }
  {
    CjJsonCpp r;
    r.stringArrays[L"k"] = {L"x", L"y"};
    r.stringArrays[L"none"] = {};
    cases.push_back({"arrays; an empty one is left out", r, R"({"k":["x","y"]})"});
  }
  {
    CjJsonCpp r;
    r.objects[L"o"] = CjJsonCpp();
    cases.push_back({"empty nested record is null", r, R"({"o":null})"});
  }
  // An empty top-level record writes null, not {}.
  cases.push_back({"empty record", CjJsonCpp(), "null"});
  {
    CjJsonCpp r;
    r.strings[L"t"] = L"导出成功";
    cases.push_back({"Chinese as UTF-8 bytes", r, "{\"t\":\"\xE5\xAF\xBC\xE5\x87\xBA\xE6\x88\x90\xE5\x8A\x9F\"}"});
  }
  {
    CjJsonCpp inner;
    inner.strings[L"n"] = L"1";
    CjJsonCpp r;
    r.objectArrays[L"list"] = {inner, inner};
    r.objects[L"one"] = inner;
    // A lone 0xD800 is an unpaired surrogate with no UTF-8 form, so this value is written as the
    // empty string.
    r.strings[L"bad"] = std::wstring(1, static_cast<wchar_t>(0xD800));
    cases.push_back({"nested records; unconvertible text empty", r,
                     R"({"bad":"","list":[{"n":"1"},{"n":"1"}],"one":{"n":"1"}})"});
  }
  for (auto& c : cases) {
    EXPECT_EQ(c.record.ToJsonString(), c.json) << c.name;
  }
  // cases[5] is the richest record, so a self-assignment that lost anything would show in the
  // output.
  CjJsonCpp copy = cases[5].record;
  const CjJsonCpp& self = copy;
  copy = self;  // assignment to itself keeps the record
  EXPECT_EQ(copy.ToJsonStringW(), L"{\"bad\":\"\",\"list\":[{\"n\":\"1\"},{\"n\":\"1\"}],\"one\":{\"n\":\"1\"}}");
}

TEST(CjJsonCpp, DerivedWriterIsUsedByWideForm) {
  struct Derived : CjJsonCpp {
    // ToJsonString is virtual, so the wide form goes through the override and widens its UTF-8.
    std::string ToJsonString() override { return "{\"d\":\"中\"}"; }
  };
  Derived d;
  EXPECT_EQ(d.ToJsonStringW(), L"{\"d\":\"中\"}");
}

TEST(CJsonCppReader, ParsesAndReportsErrors) {
  CJsonCppReader r;
  ASSERT_TRUE(r.Parse(R"({"a":[1,2]})"));
  EXPECT_EQ(r.Root()["a"][1].asInt(), 2);
  EXPECT_FALSE(r.Parse("{oops"));
  // A failed parse leaves Root null instead of keeping the earlier result.
  EXPECT_TRUE(r.Root().isNull());
  // After ReleaseReader the same reader can parse again.
  EXPECT_TRUE(r.ReleaseReader());
  EXPECT_TRUE(r.Parse("[]"));
}

TEST(ReportUsageEvent, BuildsTheEventRecordForTheInstalledSender) {
  std::vector<std::pair<std::wstring, std::wstring>> sent;
  ReportUsageEvent(L"ignored", L"", L"", {});  // no sender: nothing happens
  SetUsageEventSink([&](const std::wstring& type, const std::wstring& json) { sent.emplace_back(type, json); });
  ReportUsageEvent(L"MainWnd", L"<开始转换>按钮", L"click", {{L"function_module", L"picture"}});
  ReportUsageEvent(L"w", L"b", L"t", {});
  SetUsageEventSink({});
  ASSERT_EQ(sent.size(), 2u);
  // The sink receives "1" as the type. Members are written in key order, and an empty extra map
  // becomes null.
  EXPECT_EQ(sent[0].first, L"1");
  EXPECT_EQ(sent[0].second,
            L"{\"button\":\"<开始转换>按钮\",\"ext_data\":{\"function_module\":\"picture\"},\"type\":\"click\",\"window\":\"MainWnd\"}");
  EXPECT_EQ(sent[1].second, L"{\"button\":\"b\",\"ext_data\":null,\"type\":\"t\",\"window\":\"w\"}");
}

}  // namespace
