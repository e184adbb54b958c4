// The Office package engine: acceptance of packages, progress, picture replacement rules,
// packing level, stops, and repacked files that LibreOffice still opens.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cwctype>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "document/office_engine.h"
#include "fixtures.h"
#include "foundation/process_folder.h"
#include "win32/text.h"

using namespace docfix;

namespace {

// The engine takes wide paths; fixtures and temp paths are UTF-8.
std::wstring W(const std::string& s) { return win32::Utf8ToWideStr(s); }

// Points the data folder at a temporary place for the life of a test.
class DataHome {
 public:
  // dir_ is built before this body runs and destroyed after the destructor's body, so the variable
  // is unset before its folder goes. Any earlier value of XDG_DATA_HOME is not restored.
  DataHome() { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
  ~DataHome() { ::unsetenv("XDG_DATA_HOME"); }
  // This process's work folder in tempOffice.
  std::string TempOffice() const { return dir_ / ("Lumapack/tempOffice/" + OwnProcessStamp()); }

 private:
  TempDir dir_;
};

// One engine's callback history: error reports as (code, text, package), per-package progress
// values, and totals as (fraction, done, count).
struct Record {
  std::vector<std::tuple<int, std::wstring, std::wstring>> errors;
  std::vector<double> progress;
  std::vector<std::tuple<double, int, int>> totals;
};

void Bind(COfficeEngine& e, Record& r) {
  e.errorCallback = [&r](int code, std::wstring text, std::wstring pkg) { r.errors.emplace_back(code, text, pkg); };
  // Every progress report must carry scale 100 and the truncated value as its whole part; for
  // example, 90.0 must come with 90.
  e.progressCallback = [&r](double v, int whole, int scale, std::wstring) {
    EXPECT_EQ(scale, 100);
    EXPECT_EQ(whole, static_cast<int>(v));
    r.progress.push_back(v);
  };
  e.totalProgressCallback = [&r](double f, int done, int count) { r.totals.emplace_back(f, done, count); };
}

// Builds a package from (name, bytes) pairs with Python's zipfile.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // Each entry's data is repeated 50 times. Names and data go into Python literals unescaped, so
  // they must hold no quote or backslash.
  std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
  for (const auto& [name, data] : entries) script += "z.writestr('" + name + "', " + "'" + data + "'*50)\n";
  script += "z.close()\n";
  ASSERT_EQ(Shell("/usr/bin/python3 -c " + Quote(script) + " " + Quote(path)), 0);
}

std::string EntryData(const std::string& zip, const std::string& entry) {
  std::string out;
  // unzip -p writes the entry's bytes to stdout; its exit status is ignored.
  Shell("unzip -p " + Quote(zip) + " " + Quote(entry), &out);
  return out;
}

}  // namespace

TEST(OfficeEngine, StrengthGivesQualityAndLevel) {
  struct Case {
    int strength, quality, level;
  } cases[] = {{1, 69, 0},  {9, 63, 0},  {10, 62, 1}, {29, 49, 1}, {30, 48, 3}, {49, 35, 3}, {50, 35, 5},
               {69, 21, 5}, {70, 21, 7}, {89, 7, 7},  {90, 7, 9},  {99, 0, 9},  {100, 0, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(COfficeEngine::QualityFromStrength(c.strength), c.quality) << c.strength;
    EXPECT_EQ(COfficeEngine::LevelFromStrength(c.strength), c.level) << c.strength;
  }
}

TEST(OfficeEngine, ProbeTellsPackagesFromTheRest) {
  struct Case {
    const char* name;
    bool result;
    int code;
    const wchar_t* reason;
  } cases[] = {{"pictures.docx", true, 7, L"keep"},     {"pictures.xlsx", true, 7, L"keep"},
               {"slides.pptx", true, 7, L"keep"},       {"nofolders.zip", false, 7, L"keep"},
               {"text.docx", false, -1, L"不支持该文件格式"}, {"encrypted.docx", false, -2, L"文件已加密"},
               {"legacy.doc", false, -1, L"不支持该文件格式"}, {"zipslip.docx", false, EINVAL, L"不支持该文件格式"},
               {"missing.docx", false, -1, L"不支持该文件格式"}};
  for (const auto& c : cases) {
    // The sentinel 7 and keep show which results leave code and reason untouched: every accepted
    // package does, and so does nofolders.zip, which is refused silently.
    int code = 7;
    std::wstring reason = L"keep";
    EXPECT_EQ(ProbeOfficeEncryption(W(Fixture(c.name)), code, reason), c.result) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

TEST(OfficeEngine, AddPackageReportsWhyAFileIsRefused) {
  struct Case {
    const char* name;
    int code;  // 0: no report
  } cases[] = {{"nofolders.zip", 0}, {"text.docx", -1}, {"encrypted.docx", -2}, {"zipslip.docx", EINVAL}};
  for (const auto& c : cases) {
    COfficeEngine engine;
    Record r;
    Bind(engine, r);
    // A refused file never enters packages. Only nofolders.zip is refused without a report.
    EXPECT_FALSE(engine.AddPackage(W(Fixture(c.name)), L"/tmp/x.docx")) << c.name;
    EXPECT_TRUE(engine.packages.empty());
    if (c.code == 0) {
      EXPECT_TRUE(r.errors.empty()) << c.name;
    } else {
      ASSERT_EQ(r.errors.size(), 1u) << c.name;
      EXPECT_EQ(std::get<0>(r.errors[0]), c.code) << c.name;
    }
  }
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  // Running with no package gives a single report with code 0 and an empty package name, and no
  // progress.
  engine.CompressOfficePackage();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], std::make_tuple(0, std::wstring(L"没有要处理的文件"), std::wstring()));
  EXPECT_TRUE(r.progress.empty());
}

TEST(OfficeEngine, PackageWithoutPicturesIsRepackedAtTheLevel) {
  DataHome home;
  TempDir tmp;
  for (int strength : {9, 95}) {
    std::string out = tmp / ("plain" + std::to_string(strength) + ".docx");
    // A regular file already at the output path must be replaced by the package.
    CopyFile(Fixture("text.pdf"), out);  // an existing output is replaced
    COfficeEngine engine;
    Record r;
    Bind(engine, r);
    engine.strength = strength;
    ASSERT_TRUE(engine.AddPackage(W(Fixture("plain.docx")), W(out)));
    engine.CompressOfficePackage();
    EXPECT_TRUE(r.errors.empty());
    // With no pictures, progress jumps from 10 straight to 90 at either strength.
    EXPECT_EQ(r.progress, (std::vector<double>{1, 2, 5, 10, 90, 100}));
    EXPECT_EQ(r.totals, (std::vector<std::tuple<double, int, int>>{{1.0, 1, 1}}));
    std::string listing;
    // testzip prints None when every entry's CRC checks. The set holds the compress_type of all
    // entries: 0 is stored and 8 is deflated.
    Shell("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(z.testzip(), {i.compress_type for i in z.infolist()})\" " +
            Quote(out),
        &listing);
    // Strength 9 maps to level 0 and must store every entry; strength 95 must deflate them.
    EXPECT_EQ(listing, strength < 10 ? "None {0}\n" : "None {8}\n");
  }
  EXPECT_TRUE(ListFolder(home.TempOffice()).empty()) << "work folders are removed";
}

TEST(OfficeEngine, PicturesAreReplacedOnlyWhenNotLarger) {
  DataHome home;
  TempDir tmp;
  std::string pkg = tmp / "in.docx";
  // Only PNG and JPEG pictures reach the converter, with the extension matched regardless of case
  // (c.JPG). The .txt and .gif entries are left out.
  MakeZip(pkg, {{"[Content_Types].xml", "t"},
                {"word/document.xml", "d"},
                {"word/media/a.png", "PNGDATA"},
                {"word/media/b.txt", "text"},
                {"word/media/c.JPG", "JPGDATA"},
                {"word/media/d.gif", "GIFDATA"}});
  std::string out = tmp / "out.docx";
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  engine.strength = 90;
  std::vector<std::tuple<std::string, bool, int, std::string>> calls;
  engine.pictureConverter = [&](const std::wstring& src, const std::wstring& target, bool png, int quality,
                                const std::atomic<bool>&) {
    std::string s = win32::WideToUtf8Str(src), t = win32::WideToUtf8Str(target);
    // Records the source's file name, the PNG flag, the quality and the target's extension.
    calls.emplace_back(s.substr(s.rfind('/') + 1), png, quality, t.substr(t.rfind('.')));
    // PNG gets smaller, JPEG gets larger: only the PNG may be replaced.
    std::string data = png ? "small" : std::string(10000, 'x');
    FILE* f = std::fopen(t.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    // The target must start with the source path minus its extension, followed by an underscore.
    EXPECT_EQ(t.rfind(s.substr(0, s.rfind('.')) + "_", 0), 0u) << "the temporary file sits beside the picture";
    return true;
  };
  ASSERT_TRUE(engine.AddPackage(W(pkg), W(out)));
  engine.CompressOfficePackage();
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.progress, (std::vector<double>{1, 2, 5, 10, 30, 50, 70, 90, 90, 100}));
  ASSERT_EQ(calls.size(), 2u);
  // Strength 90 gives quality 7, as in the strength table.
  EXPECT_EQ(calls[0], std::make_tuple(std::string("a.png"), true, 7, std::string(".png")));
  EXPECT_EQ(calls[1], std::make_tuple(std::string("c.JPG"), false, 7, std::string(".JPG")));
  // small is shorter than the PNG entry, so it replaces it. The 10000-byte JPEG result is larger,
  // so the original stays.
  EXPECT_EQ(EntryData(out, "word/media/a.png"), "small");
  EXPECT_EQ(EntryData(out, "word/media/c.JPG"), EntryData(pkg, "word/media/c.JPG"));
  EXPECT_EQ(EntryData(out, "word/media/d.gif"), EntryData(pkg, "word/media/d.gif"));
  std::string names;
  Shell("unzip -Z1 " + Quote(out), &names);
  // The entry order and names of the source survive repacking.
  EXPECT_EQ(names, "[Content_Types].xml\nword/document.xml\nword/media/a.png\nword/media/b.txt\nword/media/c.JPG\nword/media/d.gif\n");
}

TEST(OfficeEngine, FailedConversionsKeepThePictureAndPackingGoesOn) {
  DataHome home;
  TempDir tmp;
  std::string out = tmp / "out.docx";
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  int calls = 0;
  engine.pictureConverter = [&](const std::wstring&, const std::wstring& target, bool, int, const std::atomic<bool>&) {
    ++calls;
    // Each call leaves an empty target behind. The second call throws instead of returning false,
    // and neither outcome may stop the package or add the leftover to it.
    FILE* f = std::fopen(win32::WideToUtf8Str(target).c_str(), "wb");  // a partial file, then failure
    std::fclose(f);
    if (calls == 2) throw std::runtime_error("decoder failed");
    return false;
  };
  ASSERT_TRUE(engine.AddPackage(W(Fixture("pictures.docx")), W(out)));
  engine.CompressOfficePackage();
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(calls, 3) << "two PNG and one JPEG; the GIF is left alone";
  for (const char* entry : {"word/media/image1.png", "word/media/image2.jpg", "word/media/image4.png"})
    EXPECT_EQ(EntryData(out, entry), EntryData(Fixture("pictures.docx"), entry)) << entry;
  std::string before, after;
  Shell("unzip -Z1 " + Quote(Fixture("pictures.docx")) + " | sort", &before);
  Shell("unzip -Z1 " + Quote(out) + " | sort", &after);
  EXPECT_EQ(after, before) << "no temporary picture is packed";
}

TEST(OfficeEngine, StopDuringAPictureLeavesNoOutputAndNoWorkFolder) {
  DataHome home;
  TempDir tmp;
  std::string out = tmp / "out.docx";
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  engine.pictureConverter = [&](const std::wstring&, const std::wstring&, bool, int, const std::atomic<bool>&) {
    // The stop set during the first picture ends the run after progress 30, with no totals and no
    // output.
    engine.stop = true;
    return false;
  };
  ASSERT_TRUE(engine.AddPackage(W(Fixture("pictures.docx")), W(out)));
  engine.CompressOfficePackage();
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.progress, (std::vector<double>{1, 2, 5, 10, 30}));
  EXPECT_TRUE(r.totals.empty());
  EXPECT_FALSE(FileExists(out));
  EXPECT_TRUE(ListFolder(home.TempOffice()).empty());
}

TEST(OfficeEngine, StopDuringPackingDeletesTheOutput) {
  DataHome home;
  TempDir tmp;
  std::string out = tmp / "out.docx";
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  // With no converter, the pictures are not converted and the run goes straight to packing.
  engine.pictureConverter = nullptr;
  engine.progressCallback = [&](double v, int, int, std::wstring) {
    r.progress.push_back(v);
    if (v == 90.0) engine.stop = true;  // the packing step sees the flag at once
  };
  ASSERT_TRUE(engine.AddPackage(W(Fixture("pictures.docx")), W(out)));
  engine.CompressOfficePackage();
  EXPECT_TRUE(r.errors.empty()) << "a stop is no failure";
  EXPECT_EQ(r.progress.back(), 90.0);
  EXPECT_FALSE(FileExists(out));
  // Nothing at all may remain in tmp: neither the output nor a partial file beside it.
  EXPECT_TRUE(ListFolder(tmp.path()).empty());
  EXPECT_TRUE(ListFolder(home.TempOffice()).empty());
}

TEST(OfficeEngine, OutputFolderProblemsAreReported) {
  DataHome home;
  TempDir tmp;
  std::string blocker = tmp / "file";
  CopyFile(Fixture("text.docx"), blocker);
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  // The empty output path and the path under a regular file both fail with code -3, each with its
  // own text.
  ASSERT_TRUE(engine.AddPackage(W(Fixture("plain.docx")), L""));
  ASSERT_TRUE(engine.AddPackage(W(Fixture("pictures.docx")), W(blocker + "/sub/out.docx")));
  engine.CompressOfficePackage();
  // Packages run in the order of their paths: pictures.docx before plain.docx.
  ASSERT_EQ(r.errors.size(), 2u);
  // Fixture paths differ only in the name, and pictures.docx sorts before plain.docx (i before l).
  EXPECT_EQ(r.errors[0], std::make_tuple(-3, std::wstring(L"输出路径错误"), W(Fixture("pictures.docx"))));
  EXPECT_EQ(r.errors[1], std::make_tuple(-3, std::wstring(L"输出文件夹不能为空"), W(Fixture("plain.docx"))));
  EXPECT_TRUE(r.totals.empty());
}

TEST(OfficeEngine, RepackedFilesOpenInLibreOfficeWithAllPictures) {
  DataHome home;
  TempDir tmp;
  std::string list;
  std::vector<std::string> kinds;
  for (const char* name : {"pictures.docx", "pictures.xlsx", "slides.pptx"}) {
    // ext is the text after the last dot, for example docx. Each original is copied beside its
    // repack under an orig_ name.
    std::string ext = std::string(name).substr(std::string(name).rfind('.') + 1);
    std::string out = tmp / ("re_" + ext + "." + ext);
    CopyFile(Fixture(name), tmp / ("orig_" + ext + "." + ext));
    COfficeEngine engine;
    Record r;
    Bind(engine, r);
    engine.strength = 90;
    ASSERT_TRUE(engine.AddPackage(W(Fixture(name)), W(out)));
    engine.CompressOfficePackage();
    ASSERT_TRUE(r.errors.empty()) << name;
    ASSERT_EQ(r.progress.back(), 100.0);
    // In steps: GCC 12 warns falsely on one chained expression.
    list += ' ';
    list += Quote(out);
    list += ' ';
    list += Quote(tmp / ("orig_" + ext + "." + ext));
    kinds.push_back(ext);
  }
  // One LibreOffice start for all six files, with a profile of its own (a profile shared
  // with another instance hands the work to that one, or waits for it); a start that hangs
  // fails the test after a time that leaves room for a very slow machine, within the test
  // runner's own limit of 600 s.
  ASSERT_EQ(Shell("HOME=" + Quote(tmp.path()) + " timeout -k 10 520 soffice -env:UserInstallation=file://" +
                  Quote(tmp / "profile") + " --headless --convert-to pdf --outdir " + Quote(tmp / "pdf") + list +
                  " >/dev/null 2>&1"),
            0);
  // pdfimages -list prints two header lines, which awk drops. wc then counts one line per image,
  // and atoi reads that count.
  auto images = [&](const std::string& pdf) {
    std::string count;
    Shell("pdfimages -list " + Quote(tmp / "pdf" + "/" + pdf) + " | awk 'NR>2' | wc -l", &count);
    return std::atoi(count.c_str());
  };
  for (const auto& ext : kinds) {
    int original = images("orig_" + ext + ".pdf");
    EXPECT_GT(original, 0) << ext;
    // The repack must keep every picture that the original shows after conversion.
    EXPECT_EQ(images("re_" + ext + ".pdf"), original) << ext;
  }
}

#ifdef LP_HAVE_IMAGE_TASK
TEST(OfficeEngine, PictureTaskShrinksPicturesAndKeepsAlpha) {
  DataHome home;
  TempDir tmp;
  std::string out = tmp / "out.docx";
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  engine.strength = 50;
  ASSERT_TRUE(engine.AddPackage(W(Fixture("pictures.docx")), W(out)));
  engine.CompressOfficePackage();
  ASSERT_TRUE(r.errors.empty());
  // Strength 50 with the real picture task must at least halve pictures.docx.
  EXPECT_LT(SizeOf(out), SizeOf(Fixture("pictures.docx")) / 2);
  std::string report;
  ASSERT_EQ(Shell("/usr/bin/python3 -c " +
                      Quote("import zipfile,io,sys\nfrom PIL import Image\n"
                            "a=zipfile.ZipFile(sys.argv[1]); b=zipfile.ZipFile(sys.argv[2])\n"
                            "for n in ('word/media/image1.png','word/media/image2.jpg','word/media/image3.gif'):\n"
                            "  i=Image.open(io.BytesIO(b.read(n)))\n"
                            "  alpha = i.mode in ('RGBA','LA') or 'transparency' in i.info\n"
                            "  print(n, i.format, b.getinfo(n).file_size <= a.getinfo(n).file_size, alpha)\n") +
                      " " + Quote(Fixture("pictures.docx")) + " " + Quote(out),
                  &report),
            0);
  // Each picture keeps its format and is no larger. Only the PNG has alpha, and it must keep it.
  EXPECT_EQ(report,
            "word/media/image1.png PNG True True\n"
            "word/media/image2.jpg JPEG True False\n"
            "word/media/image3.gif GIF True False\n");
}

TEST(OfficeEngine, StopDuringARealConversionEndsWhenThatPictureReturns) {
  // Costs are this process's CPU time (the engine and any threads of the picture task), which
  // a busy machine does not stretch as it stretches the wall clock.
  auto cpuSeconds = [] {
    // CPU time rather than the wall clock keeps the bounds below valid on a loaded machine.
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  DataHome home;
  TempDir tmp;
  std::string out = tmp / "out.docx";
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  double stoppedAt = 0, pictureReturned = 0;
  std::size_t progressAtReturn = 0;
  std::thread stopper;
  int conversions = 0;
  auto real = COfficeEngine::DefaultPictureConverter();
  // Wraps the real converter. A thread sets stop about 100 ms into the first picture, and the join
  // ensures stoppedAt is set before the times are compared.
  engine.pictureConverter = [&](const std::wstring& s, const std::wstring& t, bool png, int q, const std::atomic<bool>& stop) {
    ++conversions;
    stopper = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stoppedAt = cpuSeconds();
      engine.stop = true;
    });
    bool converted = real(s, t, png, q, stop);
    stopper.join();
    pictureReturned = cpuSeconds();
    progressAtReturn = r.progress.size();
    return converted;
  };
  ASSERT_TRUE(engine.AddPackage(W(Fixture("pictures.docx")), W(out)));
  engine.CompressOfficePackage();
  const double ended = cpuSeconds();
  EXPECT_EQ(conversions, 1) << "no picture starts after the stop";
  // After the converter returns, exactly one more progress report may come.
  EXPECT_EQ(r.progress.size(), progressAtReturn + 1) << "the picture's own step, then no progress";
  // The engine must finish within 0.3 CPU seconds of the picture returning, and the whole stop
  // within 3 CPU seconds.
  EXPECT_LT(ended - pictureReturned, 0.3) << "the engine ends right after the picture";
  EXPECT_LT(ended - stoppedAt, 3.0) << "the picture task honours the stop between its steps";
  EXPECT_TRUE(r.errors.empty());
  EXPECT_FALSE(FileExists(out));
  EXPECT_TRUE(ListFolder(home.TempOffice()).empty());
}
#endif

TEST(OfficeEngine, PicturesKeepTheirOrientationAndColourProfile) {
  // The package path neither turns nor converts pictures: a JPEG turned by its EXIF tag and
  // Adobe RGB pictures must keep the tag and the profile, or they show turned or dull.
  DataHome home;
  TempDir tmp;
  const std::string src = tmp / "turned.docx";
  // Keeps the non-media parts of pictures.docx. Adds a JPEG whose EXIF orientation tag (0x0112) is
  // 6, plus a JPEG and a PNG that carry the a98 ICC profile.
  ASSERT_EQ(Shell("/usr/bin/python3 -c " +
                      Quote("import zipfile,io,sys\nfrom PIL import Image, ImageFilter\n"
                            "icc=open('/usr/share/color/icc/ghostscript/a98.icc','rb').read()\n"
                            "im=Image.effect_noise((320,240),90).filter(ImageFilter.GaussianBlur(2)).convert('RGB')\n"
                            "def jpeg(**kw):\n  b=io.BytesIO(); im.save(b,'JPEG',quality=97,**kw); return b.getvalue()\n"
                            "ex=Image.Exif(); ex[0x0112]=6\n"
                            "png=io.BytesIO(); im.save(png,'PNG',icc_profile=icc)\n"
                            "a=zipfile.ZipFile(sys.argv[1]); z=zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_DEFLATED)\n"
                            "for n in a.namelist():\n"
                            "  if not n.startswith('word/media/'): z.writestr(n, a.read(n))\n"
                            "z.writestr('word/media/image2.jpg', jpeg(exif=ex.tobytes()))\n"
                            "z.writestr('word/media/adobe.jpg', jpeg(icc_profile=icc))\n"
                            "z.writestr('word/media/adobe.png', png.getvalue())\n"
                            "z.close()\n") +
                      " " + Quote(Fixture("pictures.docx")) + " " + Quote(src)),
            0);
  const std::string out = tmp / "out.docx";
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  engine.strength = 50;
  ASSERT_TRUE(engine.AddPackage(W(src), W(out)));
  engine.CompressOfficePackage();
  ASSERT_TRUE(r.errors.empty());
  std::string report;
  ASSERT_EQ(Shell("/usr/bin/python3 -c " +
                      Quote("import zipfile,io,sys\nfrom PIL import Image\n"
                            "icc=open('/usr/share/color/icc/ghostscript/a98.icc','rb').read()\n"
                            "a=zipfile.ZipFile(sys.argv[1]); b=zipfile.ZipFile(sys.argv[2])\n"
                            "for n in ('word/media/image2.jpg','word/media/adobe.jpg','word/media/adobe.png'):\n"
                            "  i=Image.open(io.BytesIO(b.read(n)))\n"
                            "  print(n, b.getinfo(n).file_size < a.getinfo(n).file_size, i.getexif().get(0x0112),\n"
                            "        i.info.get('icc_profile') == icc)\n") +
                      " " + Quote(src) + " " + Quote(out),
                  &report),
            0);
  // Every picture shrinks. The rotated JPEG keeps orientation 6, and since it never had a profile,
  // the profile check is False; both a98 pictures keep their profile.
  EXPECT_EQ(report,
            "word/media/image2.jpg True 6 False\n"
            "word/media/adobe.jpg True None True\n"
            "word/media/adobe.png True None True\n");
}

TEST(OfficeEngine, AHostilePackageFailsItsRowAndLeavesNoWorkFolder) {
  DataHome home;
  TempDir tmp;
  const std::string bomb = tmp / "bomb.docx";
  // The headers claim 10 bytes for an entry that inflates to 40 MiB, so the run fails with EFBIG
  // and leaves no output.
  MakeInflatingPackage(bomb, 40LL << 20, 10);
  const std::string out = tmp / "out.docx";
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  ASSERT_TRUE(engine.AddPackage(W(bomb), W(out)));
  engine.CompressOfficePackage();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(std::get<0>(r.errors[0]), EFBIG);
  EXPECT_EQ(std::get<1>(r.errors[0]), L"文件解压后过大，可能已损坏或含有恶意内容");
  EXPECT_FALSE(FileExists(out));
  EXPECT_TRUE(ListFolder(home.TempOffice()).empty());
}

TEST(OfficeEngine, APackageThatInflatesAsAWholeIsRefusedBeforeAnyWrite) {
  // 270 entries of 15 MiB of zeros: each under the entry rule, 4050 MiB from about 4 MB. It is
  // told as what it is, whatever the free space.
  DataHome home;
  TempDir tmp;
  const std::string bomb = tmp / "bomb.docx";
  // MakeRepeatedPackage deflates one 15 MiB stream and repeats it 270 times.
  MakeRepeatedPackage(bomb, 270, 15LL << 20, false);
  const std::string out = tmp / "out.docx";
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  // A call here would mean the package was unpacked before it was refused.
  engine.pictureConverter = [](const std::wstring&, const std::wstring&, bool, int, const std::atomic<bool>&) {
    ADD_FAILURE() << "unpacked";
    return false;
  };
  ASSERT_TRUE(engine.AddPackage(W(bomb), W(out)));
  engine.CompressOfficePackage();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(std::get<0>(r.errors[0]), EFBIG);
  EXPECT_EQ(std::get<1>(r.errors[0]), L"文件解压后过大，可能已损坏或含有恶意内容");
  EXPECT_FALSE(FileExists(out));
  EXPECT_TRUE(ListFolder(home.TempOffice()).empty());
}

TEST(OfficeEngine, FailureTextsAreChinese) {
  // A source that went away after it was added, a ZIP whose directory is cut off, and an
  // output that cannot be written: each gets a Chinese reason of its own.
  DataHome home;
  TempDir tmp;
  const std::string gone = tmp / "gone.docx";
  CopyFile(Fixture("plain.docx"), gone);
  const std::string cut = tmp / "cut.docx";
  CopyFile(Fixture("plain.docx"), cut);
  const std::string readOnly = tmp / "ro";
  ::mkdir(readOnly.c_str(), 0500);
  COfficeEngine engine;
  Record r;
  Bind(engine, r);
  ASSERT_TRUE(engine.AddPackage(W(gone), W(tmp / "a.docx")));
  ASSERT_TRUE(engine.AddPackage(W(cut), W(tmp / "b.docx")));
  ASSERT_TRUE(engine.AddPackage(W(Fixture("plain.docx")), W(readOnly + "/c.docx")));
  ::unlink(gone.c_str());
  // Cutting 30 bytes removes at least the end-of-central-directory record, which is 22 bytes long.
  ASSERT_EQ(::truncate(cut.c_str(), SizeOf(cut) - 30), 0);
  engine.CompressOfficePackage();
  std::map<std::wstring, std::wstring> texts;
  for (const auto& [code, text, package] : r.errors) {
    texts[package] = text;
    // No text may contain an ASCII letter.
    for (wchar_t ch : text) EXPECT_FALSE(ch < 128 && std::iswalpha(ch)) << win32::WideToUtf8Str(text);
  }
  EXPECT_EQ(texts[W(gone)], L"源文件不存在");
  EXPECT_EQ(texts[W(cut)], L"不支持该文件格式");
  if (::geteuid() != 0) {
    EXPECT_EQ(texts[W(Fixture("plain.docx"))], L"写入输出文件失败：没有访问权限");
  }
}


TEST(OfficeEngine, LinksAndDuplicateEntriesGetTheirOwnReasonAndLeaveNothing) {
  DataHome home;
  TempDir tmp;
  // Each package is the plain parts plus what the case adds.
  struct Case {
    const char* name;
    const char* extra;  // Python lines adding entries to the ZipFile z
    int code;
    const wchar_t* text;
  } cases[] = {
      {"link.docx",
       "i = zipfile.ZipInfo('word/media/a.png'); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
       "z.writestr(i, '/etc/passwd')\n",
       ELOOP, L"文件含有链接条目，无法安全解压"},
      {"linkfolder.docx",
       "i = zipfile.ZipInfo('word/media'); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
       "z.writestr(i, '/tmp')\nz.writestr('word/media/a.png', 'x')\n",
       ELOOP, L"文件含有链接条目，无法安全解压"},
      {"twice.docx", "z.writestr('word/document.xml', '<w:document/>')\n", EEXIST, L"文件含有重复的条目，可能已损坏"},
      {"fileandfolder.docx", "z.writestr('word/media', 'x')\nz.writestr('word/media/a.png', 'x')\n", EEXIST,
       L"文件含有重复的条目，可能已损坏"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string package = tmp / c.name;
    // Warnings are silenced because zipfile warns when a name is written twice.
    const std::string script = std::string(
        "import sys, warnings, zipfile\nwarnings.simplefilter('ignore')\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
        "z.writestr('[Content_Types].xml', '<Types/>')\nz.writestr('word/document.xml', '<w:document/>')\n") +
        c.extra + "z.close()\n";
    ASSERT_EQ(Shell("/usr/bin/python3 -c " + Quote(script) + " " + Quote(package)), 0);
    const std::string out = tmp / (std::string("out_") + c.name);
    COfficeEngine engine;
    Record r;
    Bind(engine, r);
    ASSERT_TRUE(engine.AddPackage(W(package), W(out)));
    engine.CompressOfficePackage();
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(std::get<0>(r.errors[0]), c.code);
    EXPECT_EQ(std::get<1>(r.errors[0]), c.text);
    EXPECT_FALSE(FileExists(out));
    EXPECT_TRUE(ListFolder(home.TempOffice()).empty());
  }
}

TEST(OfficeEngine, AFullWorkDiskIsSaidAndLeavesNoWorkFolder) {
  // The work folder on a 4 MiB file system of its own; an honest 8 MiB package.
  DataHome home;
  TempDir tmp;
  const std::string package = tmp / "big.docx";
  // Eight stored 1 MiB entries are written sparse. The 8 MiB they unpack to cannot fit the 4 MiB
  // work disk.
  MakeRepeatedPackage(package, 8, 1LL << 20, true);
  const std::string out = tmp / "out.docx";
  ChildRun run = RunInChild(
      [&] {
        // The mount point must exist before the mount. Both run in the child, so the parent's view
        // stays unchanged.
        std::filesystem::create_directories(home.TempOffice());
        if (!MountSmallFileSystem(home.TempOffice(), 4LL << 20)) return kNoMount;
        COfficeEngine engine;
        Record r;
        Bind(engine, r);
        if (!engine.AddPackage(W(package), W(out))) return 3;
        engine.CompressOfficePackage();
        // Codes 3, 4 and 5 tell the parent which check failed. kNoMount makes the parent skip the
        // test.
        if (r.errors.size() != 1 || std::get<1>(r.errors[0]) != L"磁盘空间不足，无法进行后续操作") return 4;
        return !FileExists(out) && ListFolder(home.TempOffice()).empty() ? 0 : 5;
      },
      0, 30);
  if (run.code == kNoMount) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
}

// Each process unpacks into a folder of its own in tempOffice, so another instance on the same
// data folder never shares (or removes) it.
TEST(OfficeEngine, EachProcessHasItsOwnWorkRoot) {
  DataHome home;
  // WorkRoot ends with a slash and lies under DataHome's tempOffice folder, named by this
  // process's stamp.
  const std::string root = win32::WideToUtf8Str(COfficeEngine::WorkRoot());
  EXPECT_EQ(root, home.TempOffice() + "/");
  ChildRun run = RunInChild(
      [&] {
        // The forked child inherits XDG_DATA_HOME but is another process, so its root must be a
        // different folder.
        const std::string own = win32::WideToUtf8Str(COfficeEngine::WorkRoot());
        return own == home.TempOffice() + "/" && own != root ? 0 : 3;
      },
      0, 30);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
}
