/*
 * Stores keys in a compressed trie. Each node holds a label of one or more characters and 26
 * buckets of children, chosen by the first label character modulo 26. Insert lower-cases ASCII
 * letters when the fold mask is 0x20 and walks down while whole labels match. Where the key
 * departs from a label, it splits that label and hangs the rest of the key below as a new leaf.
 * Match folds each probe character with the same mask and succeeds only when the key ends exactly
 * at a node marked terminal.
 */
#include "foundation/char_trie.h"

#include <utility>

namespace {

// The C library's tolower, code unit by code unit: only ASCII letters change.
wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c | 0x20) : c; }

}  // namespace

// Both cases of a letter land in one bucket when the mask is 0x20: 'J' (0x4A) and 'j' both become
// 0x6A, and 106 % 26 = 2.
int CCharTrie::BucketOf(wchar_t c) const {
  return static_cast<int>(static_cast<std::uint32_t>(c | foldMask_) % CCharTrieNode::kBuckets);
}

wchar_t CCharTrie::Fold(wchar_t c) const { return static_cast<wchar_t>(c | foldMask_); }

// A probe character is folded; a stored one is lower-cased already and compared as it is.
const CCharTrieNode* CCharTrie::FindChild(const CCharTrieNode& node, wchar_t c) const {
  const auto& bucket = node.buckets[BucketOf(c)];
  for (std::int32_t i = 0; i < bucket.count; ++i) {
    const CCharTrieNode& child = bucket.children[i];
    if (!child.label.empty() && child.label[0] == Fold(c)) return &child;
  }
  return nullptr;
}

CCharTrieNode* CCharTrie::FindChild(CCharTrieNode& node, wchar_t c) const {
  auto& bucket = node.buckets[BucketOf(c)];
  for (std::int32_t i = 0; i < bucket.count; ++i) {
    CCharTrieNode& child = bucket.children[i];
    if (!child.label.empty() && child.label[0] == c) return &child;
  }
  return nullptr;
}

// Grows the bucket's array by one, moves the old children over and returns the new last slot; any
// pointer into this bucket's old array is stale afterwards.
CCharTrieNode& CCharTrie::AppendChild(CCharTrieNode& node, wchar_t first) {
  auto& bucket = node.buckets[BucketOf(first)];
  auto grown = std::make_unique<CCharTrieNode[]>(bucket.count + 1);
  for (std::int32_t i = 0; i < bucket.count; ++i) grown[i] = std::move(bucket.children[i]);
  bucket.children = std::move(grown);
  return bucket.children[bucket.count++];
}

void CCharTrie::Insert(const wchar_t* key, std::int32_t length) {
  if (key == nullptr || length <= 0) return;
  std::wstring stored(key, static_cast<std::size_t>(length));
  if (foldMask_ == 0x20) {
    for (auto& c : stored) c = LowerAscii(c);
  }
  CCharTrieNode* node = &root_;
  std::int32_t pos = 0;
  for (;;) {
    CCharTrieNode* child = FindChild(*node, stored[pos]);
    if (child == nullptr) break;
    const std::int32_t labelLen = static_cast<std::int32_t>(child->label.size());
    std::int32_t common = 0;
    while (common < labelLen && pos + common < length && stored[pos + common] == child->label[common]) ++common;
    if (common == labelLen) {
      pos += labelLen;
      node = child;
      if (pos == length) {
        if (node->terminal) return;  // already present
        node->terminal = 1;
        ++count_;
        return;
      }
      continue;
    }
    // Split: the child keeps the common part; its rest, flag and children move one level down.
    CCharTrieNode rest;
    // Example: with "jpg" stored, inserting "jpeg" shares "jp" (common 2). The child becomes "jp",
    // a new child "g" keeps the terminal flag, and the leaf "eg" is added below "jp" after the
    // loop.
    rest.label = child->label.substr(static_cast<std::size_t>(common));
    rest.offset = child->offset + common;
    rest.terminal = child->terminal;
    for (int b = 0; b < CCharTrieNode::kBuckets; ++b) rest.buckets[b] = std::move(child->buckets[b]);
    child->label.resize(static_cast<std::size_t>(common));
    child->terminal = 0;
    // The child's buckets are emptied, so the moved rest becomes its only child; AppendChild grows
    // the child's own bucket, not the parent's, so the child pointer stays valid.
    for (auto& bucket : child->buckets) bucket = CCharTrieNode::Bucket();
    const wchar_t restFirst = rest.label[0];
    AppendChild(*child, restFirst) = std::move(rest);
    pos += common;
    node = child;
    // The key is the shared part itself, e.g. "jp" into a trie holding "jpg": the split node
    // becomes terminal.
    if (pos == length) {
      node->terminal = 1;
      ++count_;
      return;
    }
    break;
  }
  CCharTrieNode& leaf = AppendChild(*node, stored[pos]);
  leaf.label = stored.substr(static_cast<std::size_t>(pos));
  leaf.offset = pos;
  leaf.terminal = 1;
  ++count_;
}

bool CCharTrie::Match(const wchar_t* key, std::int32_t length) const {
  if (key == nullptr || length <= 0) return false;
  const CCharTrieNode* node = &root_;
  std::int32_t pos = 0;
  for (;;) {
    const CCharTrieNode* child = FindChild(*node, key[pos]);
    if (child == nullptr) return false;
    const std::int32_t labelLen = static_cast<std::int32_t>(child->label.size());
    // A key that ends inside a label is absent: insertion splits so that every stored key ends at
    // a node boundary.
    if (length - pos < labelLen) return false;
    for (std::int32_t i = 0; i < labelLen; ++i) {
      if (Fold(key[pos + i]) != child->label[i]) return false;
    }
    pos += labelLen;
    if (pos == length) return child->terminal != 0;
    node = child;
  }
}
