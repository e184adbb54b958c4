/*
 * Covers JNVector, a vector addressed by keys and aliases, along with CStateUtil's flag masks and
 * CSingleton's single instance.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/jn_vector.h"
#include "foundation/state_util.h"

namespace {

TEST(JNVector, AddReplacesInPlaceAndFindGivesPositions) {
  JNVector<std::wstring, int> v;
  v.Add(L"a", 1);
  v.Add(L"b", 2);
  // Adding an existing key overwrites its value in place, so the size stays 2.
  v.Add(L"a", 10);
  EXPECT_EQ(v.Size(), 2u);
  EXPECT_EQ(v.Find(L"a"), 0u);
  EXPECT_EQ(v.GetAt(0), 10);
  EXPECT_EQ(v.GetAt(5), 0);  // out of range gives a default value
  // A missing key gives the all-ones position 0xFFFFFFFF.
  EXPECT_EQ(v.Find(L"zz"), 0xFFFFFFFFull);
}

TEST(JNVector, GetOfMissingKeyThrowsTheWideText) {
  JNVector<std::wstring, std::shared_ptr<int>> v;
  v.Add(L"k", std::make_shared<int>(7));
  EXPECT_EQ(*v.Get(L"k"), 7);
  try {
    // Get throws a wide C string, not a std::exception, so only a catch of const wchar_t* sees it.
    v.Get(L"missing");
    FAIL() << "no throw";
  } catch (const wchar_t* text) {
    EXPECT_EQ(std::wstring(text), L"call JNVector<KEY, VALUE>::Get(KEY key):\n在数组中找不到对应的key");
  }
}

TEST(JNVector, AliasSharesPositionAndGoesWithIt) {
  JNVector<std::wstring, int> v;
  v.Add(L"a", 1);
  v.Add(L"c", 3);
  EXPECT_TRUE(v.AddAlias(L"a", L"b"));
  EXPECT_FALSE(v.AddAlias(L"a", L"b"));     // already mapped
  EXPECT_FALSE(v.AddAlias(L"none", L"x"));  // no such key
  EXPECT_EQ(v.Find(L"b"), v.Find(L"a"));
  // Removing a key also drops every alias of it, and the positions after it shift down.
  v.Remove(L"a");
  EXPECT_EQ(v.Find(L"b"), 0xFFFFFFFFull);
  EXPECT_EQ(v.Find(L"c"), 0u);
  EXPECT_EQ(v.Size(), 1u);
}

TEST(JNVector, RemovingFirstPositionRenumbersTheRest) {
  JNVector<std::wstring, int> v;
  v.Add(L"x", 1);
  v.Add(L"y", 2);
  v.Add(L"z", 3);
  v.RemoveAt(0);
  v.RemoveAt(9);  // out of range: nothing
  EXPECT_EQ(v.Find(L"y"), 0u);
  EXPECT_EQ(v.Find(L"z"), 1u);
  EXPECT_EQ(v.GetAt(1), 3);
  v.Clear();
  EXPECT_EQ(v.Size(), 0u);
  // Clear empties the public index member as well as the values.
  EXPECT_TRUE(v.index.empty());
}

TEST(CStateUtil, CheckNeedsEveryBitOfTheMask) {
  struct Flags : CStateUtil {};
  Flags f;
  EXPECT_TRUE(f.CheckState(0));
  f.SetState(0x40);
  // CheckState needs every bit of the mask: 0x40 alone fails 0x42, while extra bits such as 0x100
  // do not matter.
  EXPECT_FALSE(f.CheckState(0x42));
  f.AddState(0x02);
  EXPECT_TRUE(f.CheckState(0x42));
  f.AddState(0x100);
  EXPECT_TRUE(f.CheckState(0x42));
  f.RemoveState(0x40);
  EXPECT_FALSE(f.CheckState(0x42));
  EXPECT_TRUE(f.CheckState(0x102));
}

// Counted counts its constructions, so the test can show that both spellings of GetInstance share
// one object.
struct Counted : CSingleton<Counted> {
  Counted() { ++constructed; }
  static inline int constructed = 0;
};

TEST(CSingleton, SameInstanceAndOneConstruction) {
  Counted* a = CSingleton<Counted>::GetInstance();
  Counted* b = Counted::GetInstance();
  EXPECT_EQ(a, b);
  EXPECT_EQ(Counted::constructed, 1);
}

}  // namespace
