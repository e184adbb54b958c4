#pragma once
// The check every module runs before it starts a batch: the output folder exists (or is
// created), a probe file can be written into it, and its volume has the free space the
// batch needs. Otherwise a better place is looked for (the product folder under a mount
// point of a fixed drive or under the home folder, never under '/') and the user is asked
// through IUIShareCustom. The result is the folder to use, or an empty text: do not start.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr std::uint64_t kMinFreeBytesDefault = 104857600;  // picture, GIF, PDF, Office
inline constexpr std::uint64_t kMinFreeBytesAudio = 314572800;
inline constexpr std::uint64_t kMinFreeBytesVideo = 1073741824;

// The output-folder prompts. SUIShareCustom shows them as message boxes.
class IUIShareCustom {
 public:
  virtual ~IUIShareCustom() = default;
  // The folder cannot be written. With a suggestion: true to use it. Without one (empty
  // text) the box only says that no file can be created there; the batch does not start.
  virtual bool PromptSuggestedFolder(std::wstring folder) = 0;
  // Not enough free space. With a suggestion: 1 use it, 0 go on with the folder, -1 stop.
  // Without one: 0 go on, anything else stops.
  virtual int PromptLowSpace(std::wstring suggestion) = 0;
};

// What one prompt shows; the message box returns 1 (first button), 2 (second) or 8 (closed).
struct ShareCustomPrompt {
  std::wstring title;
  std::wstring firstButton;
  std::wstring secondButton;  // empty: the box has one button
  std::vector<std::wstring> lines;
};
ShareCustomPrompt BuildSuggestedFolderPrompt(const std::wstring& folder);
bool SuggestedFolderAnswer(int boxResult);
ShareCustomPrompt BuildLowSpacePrompt(const std::wstring& suggestion);
int LowSpaceAnswer(const std::wstring& suggestion, int boxResult);

// The disk the check looks at; tests replace it.
struct OutputFolderDisks {
  std::function<std::uint64_t(const std::wstring& path)> freeBytes;
  // Places where a suggestion may be made: fixed volumes' mount points other than '/',
  // and the home folder.
  std::function<std::vector<std::wstring>()> suggestionRoots;
};
OutputFolderDisks DefaultOutputFolderDisks();

std::wstring CheckOutputFolder(std::wstring folder, std::uint64_t minimumFreeBytes, std::wstring subFolderName,
                               IUIShareCustom& prompts);
std::wstring CheckOutputFolder(std::wstring folder, std::uint64_t minimumFreeBytes, std::wstring subFolderName,
                               IUIShareCustom& prompts, const OutputFolderDisks& disks);

// Creates every missing level of path; true when path is a folder afterwards.
bool CreateFolderLevels(const std::wstring& path);
// path when nothing of that name exists, else title(n).ext with the first free n (title(n)
// for a name without a dot). The returned file is created empty so that it stays reserved.
// Empty when nothing can be created.
std::wstring ReserveNumberedFilePath(const std::wstring& path);
// Deletes the folder and everything below it; links are removed, never followed.
bool RemoveFolderRecursive(const std::wstring& path);
