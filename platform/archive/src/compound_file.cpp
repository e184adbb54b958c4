/*
 * Reads only the directory of a compound file, never stream data. ListCompoundFile checks the
 * 512-byte header and builds a SectorReader for the sector size the header gives. It collects the
 * allocation table's sector numbers from the header and from a chain of extra sectors, loads that
 * table, then follows the directory chain through it. Each storage or stream slot becomes a
 * CompoundEntry with its UTF-16 name and declared size. Every chain walk is bounded by the file's
 * sector count, so a looping chain ends in the damaged-file exception instead of running forever.
 */
#include "compound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/archive.h"
#include "zip_handle.h"

namespace archive_detail {
namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Sector numbers above this are markers, not places in the file: Read refuses them and the
// extra-sector walk stops at them.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;

// Little-endian decoders over raw bytes; each caller reads inside the 512-byte header or a
// 128-byte directory slot.
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

[[noreturn]] void Damaged() { throw bit7z::BitException(EILSEQ, "damaged compound file"); }

// Reads whole sectors by number; sector n starts at (n + 1) * size because the first block holds
// the header, so with shift 9 sector 0 is at byte 512 and sector 3 at byte 2048.
class SectorReader {
 public:
  SectorReader(int fd, std::uint64_t fileSize, unsigned shift) : fd_(fd), fileSize_(fileSize), size_(1u << shift) {}
  std::size_t size() const { return size_; }
  std::uint64_t count() const { return fileSize_ / size_; }  // upper bound on sector numbers
  void Read(std::uint32_t sector, std::vector<unsigned char>& out) const {
    if (sector > kMaxRegularSector) Damaged();
    std::uint64_t offset = (static_cast<std::uint64_t>(sector) + 1) * size_;
    // A sector that would run past the end of the file, even partly, is treated as damage rather
    // than as a short read.
    if (offset + size_ > fileSize_) Damaged();
    out.resize(size_);
    std::size_t done = 0;
    while (done < size_) {
      ssize_t n = ::pread(fd_, out.data() + done, size_ - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // A zero-byte read would otherwise loop forever, so it throws EIO.
      if (n <= 0) throw bit7z::BitException(n < 0 ? errno : EIO, "cannot read compound file");
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::uint64_t fileSize_;
  std::size_t size_;
};

}  // namespace

bool HasCompoundSignature(const unsigned char* bytes, std::size_t length) {
  return length >= sizeof(kSignature) && std::memcmp(bytes, kSignature, sizeof(kSignature)) == 0;
}

std::vector<CompoundEntry> ListCompoundFile(const std::string& path) {
  // Non-blocking: a FIFO or a device under the name is refused instead of waited on.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) throw bit7z::BitException(errno, "cannot open compound file");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw bit7z::BitException(errno, "cannot read compound file");
  if (!S_ISREG(st.st_mode)) throw bit7z::BitException(EINVAL, "not a regular file");
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);

  unsigned char header[512];
  if (fileSize < sizeof(header) || ::pread(fd.get(), header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header)))
    Damaged();
  if (!HasCompoundSignature(header, sizeof(header)) || Le16(header + 0x1C) != 0xFFFE) Damaged();
  const unsigned shift = Le16(header + 0x1E);
  // Only shifts 9 and 12 are accepted, that is 512- or 4096-byte sectors.
  if (shift != 9 && shift != 12) Damaged();
  SectorReader reader(fd.get(), fileSize, shift);
  // Each sector holds size / 4 32-bit entries: 128 for 512-byte sectors, 1024 for 4096.
  const std::size_t perSector = reader.size() / 4;

  // The sectors of the allocation table: 109 in the header, the rest in a chain of extra sectors.
  std::vector<std::uint32_t> fatSectors;
  const std::uint32_t fatCount = Le32(header + 0x2C);
  // The table cannot have more sectors than the file has, which also caps the reserve below.
  if (fatCount > reader.count()) Damaged();
  for (std::size_t i = 0; i < 109 && fatSectors.size() < fatCount; ++i) fatSectors.push_back(Le32(header + 0x4C + 4 * i));
  std::uint32_t difat = Le32(header + 0x44);
  std::vector<unsigned char> sector;
  for (std::uint64_t guard = 0; fatSectors.size() < fatCount && difat <= kMaxRegularSector; ++guard) {
    if (guard > reader.count()) Damaged();
    reader.Read(difat, sector);
    // The last slot of an extra sector links to the next one, so each gives perSector - 1 table
    // sectors, 127 for 512-byte sectors.
    for (std::size_t i = 0; i + 1 < perSector && fatSectors.size() < fatCount; ++i)
      fatSectors.push_back(Le32(sector.data() + 4 * i));
    difat = Le32(sector.data() + 4 * (perSector - 1));
  }
  std::vector<std::uint32_t> fat;
  fat.reserve(fatSectors.size() * perSector);
  for (std::uint32_t s : fatSectors) {
    reader.Read(s, sector);
    for (std::size_t i = 0; i < perSector; ++i) fat.push_back(Le32(sector.data() + 4 * i));
  }

  std::vector<CompoundEntry> entries;
  std::uint32_t dir = Le32(header + 0x30);
  for (std::uint64_t guard = 0; dir != kEndOfChain; ++guard) {
    // dir indexes fat at the end of the loop, so it must lie inside the loaded table.
    if (guard > reader.count() || dir >= fat.size()) Damaged();
    reader.Read(dir, sector);
    // Directory slots are 128 bytes, four to a 512-byte sector.
    for (std::size_t off = 0; off + 128 <= sector.size(); off += 128) {
      const unsigned char* e = sector.data() + off;
      const unsigned type = e[0x42];
      if (type != 1 && type != 2) continue;  // unused slots and the root
      std::size_t nameBytes = Le16(e + 0x40);
      // The stored length counts bytes including a two-byte terminator, which the loop drops;
      // lengths of 2 to 64 give names of 0 to 31 UTF-16 units.
      if (nameBytes < 2 || nameBytes > 64) continue;
      CompoundEntry entry;
      for (std::size_t i = 0; i < nameBytes - 2; i += 2) entry.name.push_back(Le16(e + i));
      entry.isStorage = type == 1;
      entry.size = Le64(e + 0x78);
      entries.push_back(std::move(entry));
    }
    dir = fat[dir];
  }
  return entries;
}

}  // namespace archive_detail
