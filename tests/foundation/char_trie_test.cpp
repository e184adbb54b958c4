/*
 * Tests for CCharTrie. Keys are added with Insert and looked up with Match, and both calls take a
 * pointer and an explicit length. Count reports distinct keys. The cases cover keys that share
 * prefixes and suffixes, the mask given to the constructor, repeated inserts and a realistic set
 * of video extensions.
 */
#include "foundation/char_trie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both helpers pass the wstring's size cast to int32, so an empty probe reaches Match with length
// 0.
bool Has(const CCharTrie& t, const std::wstring& k) { return t.Match(k.c_str(), static_cast<std::int32_t>(k.size())); }
void Put(CCharTrie& t, const std::wstring& k) { t.Insert(k.c_str(), static_cast<std::int32_t>(k.size())); }

TEST(CCharTrie, SplitKeysMatchOnlyWhereAKeyEnds) {
  CCharTrie t(0x20);
  // These keys overlap: m2t is a prefix of m2ts, and ts ends both m2ts and mts, so a match must
  // depend on where a key ends, not just on a path existing.
  for (const wchar_t* k : {L"m2ts", L"m2t", L"mts", L"ts"}) Put(t, k);
  EXPECT_EQ(t.Count(), 4);
  struct Case { const wchar_t* probe; bool match; };
  // Prefixes of stored keys (m2, m, mt, t), a key plus one extra character (m2tss), the empty
  // probe and an absent letter must all miss.
  for (const Case& c : std::vector<Case>{{L"m2ts", true}, {L"m2t", true}, {L"mts", true}, {L"ts", true},
                                         {L"m2", false}, {L"m", false}, {L"t", false}, {L"m2tss", false},
                                         {L"mt", false}, {L"", false}, {L"x", false}}) {
    EXPECT_EQ(Has(t, c.probe), c.match) << c.probe;
  }
}

TEST(CCharTrie, FoldMaskDecidesCase) {
  struct Case { std::uint16_t mask; const wchar_t* stored; const wchar_t* probe; bool match; };
  // With mask 0x20 the stored and probed case may differ in either direction; with mask 0 only the
  // identical spelling matches.
  for (const Case& c : std::vector<Case>{{0x20, L"mp4", L"MP4", true}, {0, L"mp4", L"MP4", false},
                                         {0x20, L"MKV", L"mkv", true}, {0, L"mp4", L"mp4", true}}) {
    CCharTrie t(c.mask);
    Put(t, c.stored);
    EXPECT_EQ(Has(t, c.probe), c.match) << c.stored << " " << c.probe;
  }
}

TEST(CCharTrie, DuplicatesAndSharedBuckets) {
  CCharTrie t(0x20);
  Put(t, L"3gp");
  Put(t, L"gif");
  // Inserting gif a second time leaves Count at 2, so a repeated key is not counted again.
  Put(t, L"gif");
  EXPECT_EQ(t.Count(), 2);
  EXPECT_TRUE(Has(t, L"3gp"));
  EXPECT_TRUE(Has(t, L"GIF"));
  EXPECT_FALSE(Has(t, L"3g"));
  // A key that is a prefix of a stored one, inserted later, splits the node.
  Put(t, L"gi");
  EXPECT_TRUE(Has(t, L"gi"));
  EXPECT_TRUE(Has(t, L"gif"));
  EXPECT_EQ(t.Count(), 3);
}

TEST(CCharTrie, ManyExtensions) {
  const std::vector<std::wstring> keys = {L"mp4", L"mkv", L"mov", L"m4v", L"avi", L"wmv", L"flv", L"f4v", L"webm",
                                          L"3gp", L"3g2", L"ts", L"mts", L"m2ts", L"m2t", L"mpg", L"mpeg", L"vob",
                                          L"asf", L"rm", L"rmvb", L"ogv", L"dv", L"mxf"};
  CCharTrie t(0x20);
  for (const auto& k : keys) Put(t, k);
  EXPECT_EQ(t.Count(), static_cast<std::int32_t>(keys.size()));
  for (const auto& k : keys) EXPECT_TRUE(Has(t, k)) << k;
  // Each probe is a proper prefix of a stored key (mpe of mpeg, rmv of rmvb, web of webm), or it
  // diverges after one (mp3 after mp), so none may match.
  for (const wchar_t* k : {L"mp", L"mpe", L"rmv", L"web", L"mp3", L"av"}) EXPECT_FALSE(Has(t, k)) << k;
}

}  // namespace
