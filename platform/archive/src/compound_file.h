#pragma once
// Directory listing of a compound file (the container of encrypted Office documents
// and of the old binary formats). Only names and sizes are read, never stream data.
#include <cstdint>
#include <string>
#include <vector>

namespace archive_detail {

struct CompoundEntry {
  std::u16string name;
  bool isStorage = false;
  std::uint64_t size = 0;
};

// True when the eight leading bytes are the compound file signature.
bool HasCompoundSignature(const unsigned char* bytes, std::size_t length);

// Throws bit7z::BitException when the file is damaged or unreadable.
std::vector<CompoundEntry> ListCompoundFile(const std::string& path);

}  // namespace archive_detail
