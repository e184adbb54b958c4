#include "document/office_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "archive/archive.h"
#include "foundation/process_folder.h"
#include "foundation/source_check.h"
#include "office_fs.h"
#include "soui/app.h"
#include "win32/error.h"
#include "win32/text.h"

namespace {

constexpr const wchar_t* kProduct = L"Lumapack";
constexpr const wchar_t* kEncryptionEntry = L"EncryptionInfo";
constexpr BitOutFormat kZip = BitOutFormat::Zip;

// The engine's own report texts go through the toolkit's translator (context "text").
std::wstring Tr(const wchar_t* text) { return SOUI::TR(SOUI::SStringW(text), SOUI::SStringW(L"text")).str(); }

// The row gets Chinese words for what went wrong; libzip's and the system's English go to
// the log only.
std::wstring FailureText(int code, const std::string& raw, const std::wstring& package) {
  officefs::DebugLine(L"posixCode: " + std::to_wstring(code) + L". Error Message: " + win32::Utf8ToWideStr(raw) +
                      L". File: " + officefs::FileTitle(package));
  switch (code) {
    case ENOENT: return Tr(L"源文件不存在");
    case EILSEQ: return Tr(L"文件已损坏，无法读取");
    case EINVAL: return Tr(L"文件已损坏或含有不安全的内容");
    case EFBIG: return Tr(L"文件解压后过大，可能已损坏或含有恶意内容");
    case ENOSPC: return Tr(L"磁盘空间不足，无法进行后续操作");
    case ELOOP: return Tr(L"文件含有链接条目，无法安全解压");
    case EEXIST: return Tr(L"文件含有重复的条目，可能已损坏");
    default: return Tr(L"处理失败：") + win32::Utf8ToWideStr(win32::ErrnoText(code));
  }
}

enum class PackageKind { NotPackage, Encrypted, Package };

// One listing of a file: not an archive we read, an encrypted document (a compound file
// holding the encryption stream), or a ZIP with at least one known part folder.
PackageKind ClassifyPackage(CFileManger& reader, const std::wstring& path, bit7z::Bit7zLibrary* library,
                            const std::vector<std::wstring>& folders, bool& anyFolder) {
  anyFolder = false;
  const bit7z::BitInFormat* format = reader.getFileType(path, FileTypeMode::BySignature, false);
  if (!format || !(*format == bit7z::BitFormat::Zip || *format == bit7z::BitFormat::Compound))
    return PackageKind::NotPackage;
  reader.setRunState(true);
  reader.Cread(path, format, library, 1, L"");  // may throw
  if (reader.find(kEncryptionEntry, CFileManger::TypeFind::ByName, false, nullptr) > 0) {
    reader.clearAll();
    return PackageKind::Encrypted;
  }
  if (*format == bit7z::BitFormat::Zip) {
    for (const auto& folder : folders)
      if (reader.find(folder + L"/", CFileManger::TypeFind::ByFolder, true, nullptr) > 0) anyFolder = true;
  }
  reader.clearAll();
  return *format == bit7z::BitFormat::Zip ? PackageKind::Package : PackageKind::NotPackage;
}

}  // namespace

COfficeEngine::COfficeEngine()
    : pictureConverter(DefaultPictureConverter()),
      delegate_(std::make_unique<Bit7zDelegate>(kProduct, Bit7ZHandleType::Default)),
      reader_(std::make_unique<CFileManger>(kProduct)) {
  delegate_->SetCancelFlag(&stop);
}

COfficeEngine::~COfficeEngine() = default;

int COfficeEngine::QualityFromStrength(int strength) {
  float share = static_cast<float>(std::max(100 - strength, 1)) / 100.0f;
  return static_cast<int>(static_cast<double>(share) * 70.0);
}

int COfficeEngine::LevelFromStrength(int strength) {
  if (strength < 10) return 0;
  if (strength < 30) return 1;
  if (strength < 50) return 3;
  if (strength < 70) return 5;
  if (strength < 90) return 7;
  return 9;
}

std::wstring COfficeEngine::WorkRoot() {
  // One folder per process: another instance using the same data folder never removes it.
  const std::wstring data = officefs::DataFolder();
  return data.empty() ? data : OwnWorkFolder(data + L"tempOffice/");
}

void COfficeEngine::Progress(double value, const std::wstring& package) {
  if (progressCallback) progressCallback(value, static_cast<int>(value), 100, package);
}

void COfficeEngine::Error(int code, const std::wstring& text, const std::wstring& package) {
  if (errorCallback) errorCallback(code, text, package);
}

bool COfficeEngine::AddPackage(std::wstring inputPath, std::wstring outputPath) {
  if (!OpenPackage(inputPath)) return false;
  packages[inputPath] = outputPath;
  return true;
}

bool COfficeEngine::OpenPackage(std::wstring path) {
  if (!officefs::Exists(path)) {
    Error(-1, Tr(L"源文件不存在"), path);
    return false;
  }
  if (SourceRefusalReason(path) == kSourceNotRegularFile) {
    Error(kSourceNotRegular, kSourceNotRegularFile, path);
    return false;
  }
  bool anyFolder = false;
  PackageKind kind;
  try {
    kind = ClassifyPackage(*reader_, path, delegate_->get7zLib(), packageFolders, anyFolder);
  } catch (const bit7z::BitException& e) {
    reader_->clearAll();
    Error(e.posixCode(), FailureText(e.posixCode(), e.what(), path), path);
    return false;
  }
  if (kind == PackageKind::Encrypted) {
    Error(-2, Tr(L"文件已加密。请先解密它，然后再继续操作。"), path);
    return false;
  }
  if (kind == PackageKind::NotPackage) {
    Error(-1, Tr(L"不支持该文件格式"), path);
    return false;
  }
  return anyFolder;
}

void COfficeEngine::CompressOfficePackage() {
  if (packages.empty()) {
    Error(0, Tr(L"没有要处理的文件"), L"");
    return;
  }
  const std::wstring workRoot = WorkRoot();
  if (officefs::CreateFolders(workRoot) != 0) Error(-4, Tr(L"临时目录创建失败"), L"");

  int done = 0;
  const int count = static_cast<int>(packages.size());
  for (const auto& [input, output] : packages) {
    if (stop.load()) return;
    if (output.empty()) {
      Error(-3, Tr(L"输出文件夹不能为空"), input);
      continue;
    }
    Progress(1.0, input);
    if (officefs::CreateFolders(officefs::FolderOf(output)) != 0) {
      Error(-3, Tr(L"输出路径错误"), input);
      continue;
    }
    if (stop.load()) return;
    bool counted = false;
    if (!ProcessPackage(input, output, workRoot, counted)) return;
    if (counted) {
      ++done;
      if (totalProgressCallback) totalProgressCallback(static_cast<double>(done) / count, done, count);
    }
  }
}

bool COfficeEngine::ProcessPackage(const std::wstring& input, const std::wstring& output, const std::wstring& workRoot,
                                   bool& counted) {
  // A source that went away since it was added is no unsupported file.
  if (!officefs::Exists(input)) {
    Error(-1, Tr(L"源文件不存在"), input);
    counted = true;
    return true;
  }
  // Nor is one that is no longer a regular file: OpenPackage's reason stands.
  if (!OpenPackage(input)) {
    if (SourceRefusalReason(input) != kSourceNotRegularFile) Error(-1, Tr(L"不支持该文件格式"), input);
    counted = true;
    return true;
  }
  // The work folder holds the unpacked parts and the new package: libzip writes its
  // temporary file beside the package, and that must not be the user's output folder.
  const std::wstring work = workRoot + officefs::Nonce(16) + L"/";
  const std::wstring parts = work + L"parts/";
  const std::wstring packed = work + L"package.zip";
  // Without a data folder there is no work folder: never unpack relative to the current folder.
  auto abandon = [&] { officefs::DeleteTree(work); };
  if (workRoot.empty() || officefs::CreateFolders(parts) != 0) {
    if (!workRoot.empty()) abandon();
    Error(-4, Tr(L"临时目录创建失败"), input);
    return true;
  }
  try {
    // A hostile package is told as such before any talk of disk space.
    delegate_->CheckBeforeExtract(input, parts);
    // The unpacked size is what lands on disk, twice over at most (work folder, then output).
    const std::uint64_t size = delegate_->GetArchiveSize(input, kZip);
    if (officefs::FreeBytes(work) < 2 * size || officefs::FreeBytes(officefs::FolderOf(output)) < 2 * size) {
      abandon();
      Error(-5, Tr(L"磁盘空间不足，无法进行后续操作"), input);
      return true;
    }
    Progress(2.0, input);
    delegate_->ExtractLift(input, parts, kZip);
    if (stop.load()) {
      abandon();
      return false;
    }
    Progress(5.0, input);
    std::vector<std::wstring> files;
    for (const auto& folder : packageFolders) {
      const std::wstring media = parts + folder + L"/media/";
      if (officefs::IsFolder(media)) officefs::CollectFiles(media, files);
    }
    if (stop.load()) {
      abandon();
      return false;
    }
    Progress(10.0, input);
    const float n = static_cast<float>(files.size());
    int c = 0;
    for (const auto& file : files) {
      if (stop.load()) {
        abandon();
        return false;
      }
      const std::wstring ext = officefs::Lower(officefs::ExtensionWithDot(file));
      if (std::find(pictureExtensions.begin(), pictureExtensions.end(), ext) != pictureExtensions.end())
        RecompressPicture(file);
      ++c;
      float v = static_cast<float>(c) * 80.0f / n + 10.0f;
      Progress(static_cast<double>(v), input);
      if (stop.load()) {
        abandon();
        return false;
      }
    }
    Progress(90.0, input);
    delegate_->setCompressionLevel(static_cast<bit7z::BitCompressionLevel>(LevelFromStrength(strength)));
    if (errorCallback) {
      delegate_->SetExceptionCallback([this, input](int code, const std::wstring& text, std::wstring path) {
        // A stop ends packing on purpose; that is no failure to report.
        if (stop.load()) return;
        officefs::DebugLine(L"Error Message: " + text + L". File: " + officefs::FileTitle(input));
        Error(code, Tr(L"写入输出文件失败：") + win32::Utf8ToWideStr(win32::ErrnoText(code)), path);
      });
    }
    const bool whole = delegate_->compressFiles(parts, packed, kZip, true, L"*");
    // Nothing was written to the output yet: the package is still in the work folder.
    if (stop.load()) {
      abandon();
      return false;
    }
    if (!whole) {  // reported through the exception callback
      abandon();
      return true;
    }
    // The whole package goes to the output: into the work file the mission made, which so
    // stays the file its clean-up knows, or as a new file.
    const int moved = officefs::MoveOver(packed, output);
    // Nothing is removed by name here: a mission's work file goes with the mission, which
    // knows it as its own, and a file someone else put there stays.
    if (moved != 0) {
      abandon();
      // EEXIST: the work name holds another file now, which is not written; the row says what
      // a commit that finds it says.
      Error(-std::abs(moved),
            moved == EEXIST ? Tr(L"输出路径错误") : Tr(L"写入输出文件失败：") + win32::Utf8ToWideStr(win32::ErrnoText(moved)),
            input);
      return true;
    }
    Progress(100.0, input);
    abandon();
    counted = true;
    return true;
  } catch (const bit7z::BitException& e) {
    if (stop.load()) {
      abandon();
      return false;
    }
    // Reported, so the owner never takes a run that threw for a result.
    Error(e.posixCode() != 0 ? e.posixCode() : -6, FailureText(e.posixCode(), e.what(), input), input);
  } catch (const std::exception& e) {
    officefs::DebugLine(L"Error Message: " + win32::Utf8ToWideStr(e.what()) + L". File: " + officefs::FileTitle(input));
    Error(-6, Tr(L"处理失败"), input);
  }
  abandon();
  return true;
}

void COfficeEngine::RecompressPicture(const std::wstring& picture) {
  const std::wstring ext = officefs::ExtensionWithDot(picture);
  const std::wstring temp = officefs::FolderOf(picture) + officefs::FileTitle(picture) + L"_" + officefs::Nonce(16) + ext;
  const bool png = officefs::Lower(ext) == L".png";
  bool converted = false;
  if (pictureConverter) {
    try {
      converted = pictureConverter(picture, temp, png, QualityFromStrength(strength), stop);
    } catch (const std::exception& e) {
      officefs::DebugLine(L"Error Message: " + win32::Utf8ToWideStr(e.what()) + L". File: " + officefs::FileTitle(picture));
      converted = false;
    }
  }
  // Keep the new version only when it is no larger; an empty result is no picture.
  if (converted && officefs::IsFile(temp) && officefs::FileSize(temp) > 0 &&
      officefs::FileSize(picture) >= officefs::FileSize(temp)) {
    officefs::DeleteFile(picture);
    officefs::MoveFile(temp, picture);
  } else if (officefs::Exists(temp)) {
    officefs::DeleteFile(temp);
  }
}

bool ProbeOfficeEncryption(const std::wstring& path, int& code, std::wstring& reason) {
  CFileManger reader(kProduct);
  static const std::vector<std::wstring> kFolders{L"visio", L"word", L"xl", L"ppt"};
  bool anyFolder = false;
  PackageKind kind;
  try {
    kind = ClassifyPackage(reader, path, nullptr, kFolders, anyFolder);
  } catch (const bit7z::BitException& e) {
    code = e.posixCode();
    reason = L"不支持该文件格式";
    return false;
  }
  if (kind == PackageKind::Encrypted) {
    code = -2;
    reason = L"文件已加密";
    return false;
  }
  if (kind == PackageKind::NotPackage) {
    code = -1;
    reason = L"不支持该文件格式";
    return false;
  }
  return anyFolder;
}
