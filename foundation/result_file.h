#pragma once
// A result is written under a hidden work name in its output folder and takes its final,
// unique name only once it is whole, so a crash, a kill or a full disk never leaves a cut
// file under a name a finished result would have. Work files are listed in the data folder
// (working-<pid>-<start ticks>.lst) while they exist; the next start removes the ones a run
// that ended left behind.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

enum class ResultNameRule {
  kNumberedFromOne,   // title.ext, then title_1.ext, title_2.ext ... (MakeUniqueOutputName)
  kNumberedFromZero,  // title.ext, then title_0.ext, title_1.ext ... (MakeUniqueFilePath)
};

class CResultFile {
 public:
  CResultFile() = default;
  ~CResultFile();  // a work file never committed is removed
  CResultFile(const CResultFile&) = delete;
  CResultFile& operator=(const CResultFile&) = delete;

  // Creates the work file folder/.lp-<random>.extension exclusively, never through a link, and
  // keeps it open until Commit or Discard. False with errno set when the folder cannot be
  // written, or ENAMETOOLONG when title.extension is longer than the file system takes (255
  // bytes a name, PATH_MAX a path).
  bool Begin(const std::wstring& folder, const std::wstring& title, const std::wstring& extension,
             ResultNameRule rule = ResultNameRule::kNumberedFromOne);
  // The work file's name; empty before Begin and after Commit or Discard. Anyone who may write
  // in the folder may rename it or put another file there, so nothing is written by this name:
  // it tells the folder and the type. An engine that makes its result elsewhere puts it there
  // through MoveIntoWorkFile, never by a rename.
  const std::wstring& WorkPath() const { return work_; }
  // Where the result is written: the descriptor Begin made ("/proc/self/fd/N"), which opens
  // that very file whatever has become of its name. A child that gets the descriptor writes
  // through its own number. Empty when not active.
  const std::wstring& WritePath() const { return writePath_; }
  int Descriptor() const { return fd_; }
  bool Active() const { return !work_.empty(); }
  // The name Commit would try first (folder/title.extension).
  std::wstring FirstFinalPath() const;
  // The work file's size, read from its descriptor; -1 when not active.
  std::int64_t Size() const;
  // Makes the work file a whole copy of the regular file at from, with from's permissions when
  // withSourceMode is set. 0 or an errno value.
  int CopyFrom(const std::wstring& from, bool withSourceMode = false);

  // Gives the whole work file the first free final name, never replacing a file, and returns
  // it. extension, when given, replaces the one passed to Begin (a kept source keeps its own).
  // Only the file Begin made is named: when the work name no longer holds it (a link, a FIFO,
  // a folder or any other file was put there) nothing is named and errno is ENOENT. Empty on
  // failure with errno set; the work file is then removed.
  std::wstring Commit(std::wstring_view extension = {});
  // Removes the work file (a stop or a failure). One that cannot be removed stays listed.
  void Discard();

  // For tests: called, when set, once Begin has made the work file and as Commit starts, with
  // the work name; it may put anything at that name.
  enum class Moment { kMade, kCommitting };
  using Probe = void (*)(Moment moment, const std::wstring& workPath);
  static void SetProbeForTesting(Probe probe);

 private:
  void Close();

  std::wstring folder_, title_, extension_, work_, writePath_;
  int fd_ = -1;
  unsigned long long dev_ = 0, ino_ = 0;  // the work file made by Begin
  ResultNameRule rule_ = ResultNameRule::kNumberedFromOne;
};

// For an engine that makes its result elsewhere: puts the whole file from at work, the work
// path of a live CResultFile of this process, by copying its bytes through the descriptor of
// the file Begin made, and then removes from. The work file so stays the one its list line
// names, and a stop, a failure or a kill at any moment leaves nothing the clean-up cannot
// remove; when the work name holds anything else (EEXIST), nothing is written. A path that is
// no live work file is renamed onto as it is. 0 or an errno value.
int MoveIntoWorkFile(const std::wstring& from, const std::wstring& work);

// True for a name made by CResultFile::Begin (".lp-" and 16 hex digits).
bool IsResultWorkName(std::wstring_view fileName);

// Removes the work files listed by runs that have ended, each only while it is still the file
// that run made, and each list once nothing it names is left; a list keeps the lines of the
// files that stay, and no others. Called once at start-up by the first instance, beside the
// window (a killed run's list can be long); safe to call at any time. stop, once set, ends the
// work between two lines.
void RemoveLeftoverResults(const std::atomic<bool>* stop = nullptr);
