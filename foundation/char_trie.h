#pragma once
// CCharTrie: a compressed trie of short wide keys (file extensions) answering exact membership,
// optionally ignoring the case of ASCII letters. Fill it from one thread; look up concurrently after.
#include <cstdint>
#include <memory>
#include <string>

struct CCharTrieNode {
  static constexpr int kBuckets = 26;
  struct Bucket {
    std::unique_ptr<CCharTrieNode[]> children;
    std::int32_t count = 0;
  };

  std::wstring label;
  std::int32_t offset = 0;
  std::int32_t terminal = 0;
  Bucket buckets[kBuckets];
};

class CCharTrie {
 public:
  // foldMask 0x20 compares ASCII letters without regard to case; 0 compares exactly.
  explicit CCharTrie(std::uint16_t foldMask = 0) : foldMask_(foldMask) {}
  CCharTrie(const CCharTrie&) = delete;
  CCharTrie& operator=(const CCharTrie&) = delete;

  void Insert(const wchar_t* key, std::int32_t length);
  bool Match(const wchar_t* key, std::int32_t length) const;

  std::int32_t Count() const { return count_; }
  std::uint16_t FoldMask() const { return foldMask_; }

 private:
  int BucketOf(wchar_t c) const;
  wchar_t Fold(wchar_t c) const;
  // Insertion compares stored (lower-cased) characters exactly; lookup folds the probe.
  CCharTrieNode* FindChild(CCharTrieNode& node, wchar_t c) const;
  const CCharTrieNode* FindChild(const CCharTrieNode& node, wchar_t c) const;
  CCharTrieNode& AppendChild(CCharTrieNode& node, wchar_t first);

  std::int32_t count_ = 0;
  CCharTrieNode root_;
  std::uint16_t foldMask_;
};
