#pragma once
// Makes Word, Excel, PowerPoint and Visio packages smaller: unpack into a work folder,
// recompress the pictures of the media folders, pack again at a level set by the strength.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Bit7zDelegate;
class CFileManger;

class COfficeEngine {
 public:
  using TotalProgressCallback = std::function<void(double fraction, int done, int count)>;
  using ProgressCallback = std::function<void(double percent, int wholePercent, int scale, std::wstring package)>;
  using ErrorCallback = std::function<void(int code, std::wstring text, std::wstring package)>;
  // Converts source into target (png: keep PNG, else JPEG) at the quality; true when target
  // was written. A raised stop flag may end the conversion early (it then counts as failed).
  using PictureConverter = std::function<bool(const std::wstring& source, const std::wstring& target, bool png,
                                              int quality, const std::atomic<bool>& stop)>;

  COfficeEngine();
  ~COfficeEngine();
  COfficeEngine(const COfficeEngine&) = delete;
  COfficeEngine& operator=(const COfficeEngine&) = delete;

  // Reported with kSourceNotRegularFile when the name holds no regular file any more (a FIFO, a
  // device or a folder put there after the package was added).
  static constexpr int kSourceNotRegular = -7;

  bool AddPackage(std::wstring inputPath, std::wstring outputPath);
  bool OpenPackage(std::wstring path);
  void CompressOfficePackage();

  // The picture quality and the packing level the strength stands for.
  static int QualityFromStrength(int strength);
  static int LevelFromStrength(int strength);
  // This process's folder in the data folder's tempOffice folder, ending in '/' (the data
  // folder is made when missing).
  static std::wstring WorkRoot();
  // The picture conversion used when none is set: the picture module's conversion task.
  static PictureConverter DefaultPictureConverter();

  TotalProgressCallback totalProgressCallback;
  ProgressCallback progressCallback;
  ErrorCallback errorCallback;
  std::map<std::wstring, std::wstring> packages;
  std::vector<std::wstring> packageFolders{L"visio", L"word", L"xl", L"ppt"};
  std::vector<std::wstring> pictureExtensions{L".png", L".jpg", L".jpeg"};
  int strength = 50;
  std::atomic<bool> stop{false};
  PictureConverter pictureConverter;

 private:
  void Progress(double value, const std::wstring& package);
  void Error(int code, const std::wstring& text, const std::wstring& package);
  void RecompressPicture(const std::wstring& picture);
  // Returns false when the run must end (stop), true to go on with the next package.
  bool ProcessPackage(const std::wstring& input, const std::wstring& output, const std::wstring& workRoot,
                      bool& counted);

  std::unique_ptr<Bit7zDelegate> delegate_;
  std::unique_ptr<CFileManger> reader_;
};

// The check the Office list runs on every added file: false with code and reason when the
// file is not a package, unreadable or encrypted; true when it has a known part folder.
bool ProbeOfficeEncryption(const std::wstring& path, int& code, std::wstring& reason);
