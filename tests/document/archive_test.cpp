// The archive module on libzip: entry-name checks, unpacking, packing the way Office
// writes packages, and listing compound files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "fixtures.h"
#include "win32/text.h"

using namespace docfix;

namespace {
// Turns the UTF-8 test paths into the wide strings that every archive call here takes.
std::wstring W(const std::string& s) { return win32::Utf8ToWideStr(s); }
}  // namespace

// Each name is judged on its own. A relative path of plain segments passes, and so does a trailing
// slash for a folder entry. A whole ".." segment, a leading slash, backslashes, empty or "."
// segments and the empty name are refused. "a..b/c" passes because its dots sit inside a segment
// and do not form one.
TEST(Archive, EntryNamesThatStayInsideTheFolder) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {{"word/document.xml", true}, {"[Content_Types].xml", true}, {"word/media/", true},
               {"a..b/c", true},            {"../escaped.txt", false},   {"word/../../x", false},
               {"/etc/passwd", false},      {"word\\media\\a.png", false}, {"a//b", false},
               {"./a", false},              {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << c.name;
  // The length constructor keeps the NUL byte, so the name has three characters; built from a C
  // string it would end at "a" and test an ordinary name.
  EXPECT_FALSE(IsSafeEntryName(std::string("a\0b", 3)));
}

TEST(Archive, ListsFindsAndRefusesUnsafePackages) {
  CFileManger reader(L"Lumapack");
  // The format comes from the file's signature, not its extension, so text.docx further down
  // yields nullptr even though its name ends in .docx.
  const bit7z::BitInFormat* format = reader.getFileType(W(Fixture("pictures.docx")), FileTypeMode::BySignature, false);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->id(), 1);
  reader.Cread(W(Fixture("pictures.docx")), format, nullptr, 1, L"");
  std::vector<FileInfo*> media;
  // The query is written with backslashes, and four entries of the pictures fixture are expected
  // under word/media; with nullptr in place of the vector, only the count is returned.
  EXPECT_EQ(reader.find(L"word\\media\\", CFileManger::TypeFind::ByFolder, true, &media), 4);
  EXPECT_EQ(reader.find(L"word/", CFileManger::TypeFind::ByFolder, false, nullptr) > 0, true);
  EXPECT_EQ(reader.find(L"document.xml", CFileManger::TypeFind::ByName, false, nullptr), 1);
  // After clearAll the listing that Cread filled is gone, so the same lookup by name finds
  // nothing.
  reader.clearAll();
  EXPECT_EQ(reader.find(L"document.xml", CFileManger::TypeFind::ByName, false, nullptr), 0);

  EXPECT_EQ(reader.getFileType(W(Fixture("text.docx")), FileTypeMode::BySignature, false), nullptr);
  format = reader.getFileType(W(Fixture("zipslip.docx")), FileTypeMode::BySignature, false);
  ASSERT_NE(format, nullptr);
  // The zipslip package is recognised as an archive, but reading its listing throws instead of
  // returning the entries that stay inside.
  EXPECT_THROW(reader.Cread(W(Fixture("zipslip.docx")), format, nullptr, 1, L""), bit7z::BitException);

  format = reader.getFileType(W(Fixture("encrypted.docx")), FileTypeMode::BySignature, false);
  ASSERT_NE(format, nullptr);
  // The encrypted Office file is a compound file, not a ZIP, and its listing must show the
  // EncryptionInfo and EncryptedPackage streams by name.
  EXPECT_EQ(format->id(), bit7z::BitFormat::Compound.id());
  reader.Cread(W(Fixture("encrypted.docx")), format, nullptr, 1, L"");
  EXPECT_EQ(reader.find(L"EncryptionInfo", CFileManger::TypeFind::ByName, false, nullptr), 1);
  EXPECT_EQ(reader.find(L"EncryptedPackage", CFileManger::TypeFind::ByName, false, nullptr), 1);
}

TEST(Archive, ExtractRefusesEscapingEntriesAndWritesNothing) {
  TempDir tmp;
  Bit7zDelegate delegate(L"Lumapack", Bit7ZHandleType::Default);
  std::string work = tmp / "work";
  ::mkdir(work.c_str(), 0700);
  // The escaping entry is refused before anything is written: the work folder stays empty and
  // nothing appears beside it in the temporary folder.
  EXPECT_THROW(delegate.ExtractLift(W(Fixture("zipslip.docx")), W(work), BitOutFormat::Zip), bit7z::BitException);
  EXPECT_TRUE(ListFolder(work).empty());
  EXPECT_FALSE(FileExists(tmp / "escaped.txt"));
}

TEST(Archive, ExtractStopsWhereAnEntryInflatesBeyondReason) {
  // 40 MiB of zeros packed in about 40 KB: declared as 10 bytes, declared honestly (a
  // thousandfold ratio), and a 1 MiB entry of the same kind that is fine to unpack.
  struct Case { const char* name; long long inflated, declared; bool refused; long long maxWritten; };
  // In the lying case the declared 10 bytes are the bound, so at most 10 bytes of big.bin may
  // exist. In the honest case the 1000:1 ratio is refused before any byte is written (0). The 1
  // MiB case must unpack to its full size.
  const Case cases[] = {{"lying.docx", 40LL << 20, 10, true, 10},
                        {"honest.docx", 40LL << 20, -1, true, 0},
                        {"small.docx", 1LL << 20, -1, false, 1LL << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string package = tmp / c.name;
    MakeInflatingPackage(package, c.inflated, c.declared);
    Bit7zDelegate delegate(L"Lumapack", Bit7ZHandleType::Default);
    const std::string work = tmp / "work";
    ::mkdir(work.c_str(), 0700);
    const std::string big = work + "/word/media/big.bin";
    if (c.refused) {
      try {
        delegate.ExtractLift(W(package), W(work), BitOutFormat::Zip);
        ADD_FAILURE() << "extracted";
      } catch (const bit7z::BitException& e) {
        // EFBIG is the refusal code for inflation, both per entry and for the whole package below.
        EXPECT_EQ(e.posixCode(), EFBIG);
      }
      // A missing file counts as zero bytes, which a refusal before writing needs in order to
      // pass.
      EXPECT_LE(FileExists(big) ? SizeOf(big) : 0, c.maxWritten);
    } else {
      delegate.ExtractLift(W(package), W(work), BitOutFormat::Zip);
      EXPECT_EQ(SizeOf(big), c.maxWritten);
    }
  }
}

TEST(Archive, APackageIsJudgedAsAWholeBeforeAnythingIsWritten) {
  TempDir tmp;
  const std::string work = tmp / "work";
  ::mkdir(work.c_str(), 0700);
  Bit7zDelegate delegate(L"Lumapack", Bit7ZHandleType::Default);
  // 270 entries of 15 MiB of zeros, each under the entry rule, 4050 MiB from about 4 MB.
  const std::string bomb = tmp / "bomb.docx";
  // 270 × 15 MiB = 4050 MiB. Each entry stays under the per-entry rule, so only a judgement of the
  // package's total can refuse it.
  MakeRepeatedPackage(bomb, 270, 15LL << 20, false);
  ASSERT_LT(SizeOf(bomb), 8LL << 20);
  // The explicit check and a plain extraction must both refuse with EFBIG, and neither may leave
  // anything in work.
  for (bool check : {true, false}) {
    try {
      if (check) delegate.CheckBeforeExtract(W(bomb), W(work));
      else delegate.ExtractLift(W(bomb), W(work), BitOutFormat::Zip);
      ADD_FAILURE() << "accepted";
    } catch (const bit7z::BitException& e) {
      EXPECT_EQ(e.posixCode(), EFBIG);
    }
  }
  EXPECT_TRUE(ListFolder(work).empty());

  // 300 MiB of pictures that are compressed already: stored, packed as large as declared.
  const std::string stored = tmp / "pictures.pptx";
  // Thirty stored 10 MiB entries make a package larger than its 300 MiB of content. Its ratio is
  // about one, so the check must accept it despite its size.
  MakeRepeatedPackage(stored, 30, 10LL << 20, true);
  ASSERT_GT(SizeOf(stored), 300LL << 20);
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(work.c_str(), &vfs), 0);
  // f_bavail × f_frsize is the room open to this user. The stored case runs only with more than
  // 400 MiB free, so a lack of room cannot be what decides it.
  if (static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize > (400ULL << 20)) {
    EXPECT_NO_THROW(delegate.CheckBeforeExtract(W(stored), W(work)));
  }
  // Real Office packages must pass the check too, and checking writes nothing into work, as the
  // listing after the loop shows.
  for (const char* real : {"pictures.docx", "pictures.xlsx", "slides.pptx", "plain.docx"}) {
    SCOPED_TRACE(real);
    EXPECT_NO_THROW(delegate.CheckBeforeExtract(W(Fixture(real)), W(work)));
  }
  EXPECT_TRUE(ListFolder(work).empty());
}

TEST(Archive, APackageLargerThanTheFreeSpaceIsRefused) {
  // A 4 MiB file system of our own (a mount namespace in a child); skipped where none can be made.
  TempDir tmp;
  const std::string work = tmp / "small";
  ::mkdir(work.c_str(), 0700);
  const std::string package = tmp / "honest.docx";
  // Eight stored 1 MiB entries give 8 MiB, twice the 4 MiB file system mounted in the child.
  MakeRepeatedPackage(package, 8, 1LL << 20, true);
  // The child returns 0 for ENOSPC with nothing written, 3 for another error or leftover files, 4
  // when extraction succeeded, and kNoMount when no file system could be mounted.
  ChildRun run = RunInChild(
      [&] {
        if (!MountSmallFileSystem(work, 4LL << 20)) return kNoMount;
        Bit7zDelegate delegate(L"Lumapack", Bit7ZHandleType::Default);
        try {
          delegate.ExtractLift(W(package), W(work), BitOutFormat::Zip);
        } catch (const bit7z::BitException& e) {
          return e.posixCode() == ENOSPC && ListFolder(work).empty() ? 0 : 3;
        }
        return 4;
      },
      0, 30);
  // The test is skipped only when the mount failed; any other code is a result.
  if (run.code == kNoMount) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
}

TEST(Archive, PacksLikeOfficeAtEachLevel) {
  TempDir tmp;
  Bit7zDelegate delegate(L"Lumapack", Bit7ZHandleType::Default);
  std::string work = tmp / "work";
  ::mkdir(work.c_str(), 0700);
  // Unpacking the fixture gives a folder that is then packed again at each level.
  delegate.ExtractLift(W(Fixture("pictures.docx")), W(work), BitOutFormat::Zip);
  EXPECT_EQ(delegate.GetArchiveSize(W(Fixture("pictures.docx")), BitOutFormat::Zip) > 2000000, true);
  // The expected method is Python zipfile's compress_type, where 0 is stored and 8 is deflated.
  struct Case {
    bit7z::BitCompressionLevel level;
    const char* method;
  } cases[] = {{bit7z::BitCompressionLevel::None, "0"},
               {bit7z::BitCompressionLevel::Fastest, "8"},
               {bit7z::BitCompressionLevel::Ultra, "8"}};
  for (const auto& c : cases) {
    // The level's integer value names the output, so None writes out0.docx and Ultra writes
    // out9.docx, which the size comparison at the end relies on.
    std::string out = tmp / ("out" + std::to_string(static_cast<int>(c.level)) + ".docx");
    delegate.setCompressionLevel(c.level);
    ASSERT_TRUE(delegate.compressFiles(W(work), W(out), BitOutFormat::Zip, true, L"*"));
    std::string listing;
    // testzip prints None when every CRC checks. Each entry then prints its name, method,
    // extra-field length and general-purpose flag bit 3, the data-descriptor bit.
    ASSERT_EQ(Shell("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                  "print(z.testzip()); [print(i.filename, i.compress_type, len(i.extra), i.flag_bits & 8) for i in z.infolist()]\" " +
                      Quote(out),
                  &listing),
              0);
    // The listing must begin with testzip's None and then [Content_Types].xml, so that entry comes
    // first in the package.
    EXPECT_EQ(listing.rfind("None\n[Content_Types].xml ", 0), 0u) << listing;
    // A folder entry would show as a name ending in "/" followed by the separating space.
    EXPECT_EQ(listing.find("/ "), std::string::npos) << "no folder entries: " << listing;
    // document.xml must carry this level's method, an empty extra field and no data descriptor.
    EXPECT_NE(listing.find("word/document.xml " + std::string(c.method) + " 0 0\n"), std::string::npos) << listing;
  }
  EXPECT_GT(SizeOf(tmp / "out0.docx"), SizeOf(tmp / "out9.docx"));
}

TEST(Archive, CancelFlagStopsPackingAndLeavesNoArchive) {
  TempDir tmp;
  Bit7zDelegate delegate(L"Lumapack", Bit7ZHandleType::Default);
  std::string work = tmp / "work";
  ::mkdir(work.c_str(), 0700);
  delegate.ExtractLift(W(Fixture("pictures.docx")), W(work), BitOutFormat::Zip);
  // The flag is set before packing starts, so compressFiles must give up at once.
  std::atomic<bool> cancel{true};
  delegate.SetCancelFlag(&cancel);
  std::vector<int> codes;
  delegate.SetExceptionCallback([&](int code, const std::wstring&, std::wstring) { codes.push_back(code); });
  EXPECT_FALSE(delegate.compressFiles(W(work), W(tmp / "out.docx"), BitOutFormat::Zip, true, L"*"));
  // The failure reaches the exception callback exactly once, as ECANCELED.
  EXPECT_EQ(codes, std::vector<int>{ECANCELED});
  // Only the work folder may remain in tmp, so neither the archive nor a temporary file of it was
  // left.
  for (const auto& name : ListFolder(tmp.path()))
    EXPECT_EQ(name.rfind("work", 0), 0u) << "no archive, no temporary file: " << name;
  // The flag stays set on the delegate, so a later extraction is stopped as well.
  EXPECT_THROW(delegate.ExtractLift(W(Fixture("pictures.docx")), W(tmp / "work2"), BitOutFormat::Zip),
               bit7z::BitException);
}

TEST(Archive, DamagedCompoundFilesAreRefusedNotTrusted) {
  TempDir tmp;
  const std::string good = ReadAll(Fixture("encrypted.docx"));
  // The intact fixture is 1536 bytes, three 512-byte blocks, which the truncations at 512 and 1100
  // cut into.
  ASSERT_EQ(good.size(), 1536u);
  // Returns a copy with the bytes overwritten at offset, keeping the file's length.
  auto patched = [&](std::size_t offset, std::string bytes) {
    std::string s = good;
    s.replace(offset, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"header only", good.substr(0, 512)},
      {"cut in the directory", good.substr(0, 1100)},
      {"sector shift 20", patched(0x1E, std::string("\x14\x00", 2))},
      {"directory beyond the end", patched(0x30, std::string("\x50\x00\x00\x00", 4))},
      {"huge allocation table count", patched(0x2C, std::string("\xff\xff\xff\x7f", 4))},
      {"allocation table chain loops", patched(512 + 4, std::string("\x01\x00\x00\x00", 4))},
  };
  // Each damaged copy must still be recognised by its signature, so that the refusal comes from
  // Cread's reading and not from detection.
  for (const auto& c : cases) {
    std::string path = tmp / "damaged.docx";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    CFileManger reader(L"Lumapack");
    const bit7z::BitInFormat* format = reader.getFileType(W(path), FileTypeMode::BySignature, false);
    ASSERT_NE(format, nullptr) << c.what;
    EXPECT_THROW(reader.Cread(W(path), format, nullptr, 1, L""), bit7z::BitException) << c.what;
  }
}
