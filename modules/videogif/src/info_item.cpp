/*
 * Builds one list row for a source file. The constructor fills the name, size and placeholder
 * texts from the path alone, and LoadInfo later probes the media to fill the resolution, duration,
 * frame and bit-rate fields under the row's mutex. The output path and the two result texts are
 * read and written only through their locked accessors, so a worker thread can set them while the
 * page reads them. ResetForQueue puts the per-run fields back to their idle values before the row
 * is queued again.
 */
#include "modules/videogif/info_item.h"

#include <memory>

#include "engine/mc_media_probe.h"
#include "foundation/file_ops.h"
#include "foundation/text_conv.h"
#include "modules/videogif/video_formats.h"
#include "win32/format.h"

CPInfoItem::CPInfoItem(const std::wstring& p) {
  title = GetFileTitleNoExt(p);
  const std::size_t slash = p.find_last_of(L'/');
  // Only the part after the last '/' is kept, so a path with no '/' gets an empty file name; title
  // still comes from GetFileTitleNoExt.
  fileName = slash == std::wstring::npos ? std::wstring() : p.substr(slash + 1);
  // No descriptor is kept open for the row: on this system an open file does not keep its
  // name from being deleted or renamed, and ten thousand rows would cost as many descriptors.
  fileSize = static_cast<std::int64_t>(GetFileSize64(p.c_str()));
  sizeText = FormatFileSize(static_cast<std::uint64_t>(fileSize)).c_str();
  path = p;
  durationText = L"Loading...";
  resolutionText = L"Loading...";
  resultSizeText_ = L"--";
  canKeepFormat = CanKeepSourceVideoFormat(p);
}

std::wstring CPInfoItem::OutputPath() const {
  std::lock_guard<std::mutex> lock(mutex);
  return outputPath_;
}
void CPInfoItem::SetOutputPath(std::wstring value) {
  std::lock_guard<std::mutex> lock(mutex);
  outputPath_ = std::move(value);
}
std::wstring CPInfoItem::ResultText() const {
  std::lock_guard<std::mutex> lock(mutex);
  return resultText_;
}
void CPInfoItem::SetResultText(std::wstring value) {
  std::lock_guard<std::mutex> lock(mutex);
  resultText_ = std::move(value);
}
std::wstring CPInfoItem::ResultSizeText() const {
  std::lock_guard<std::mutex> lock(mutex);
  return resultSizeText_;
}
void CPInfoItem::SetResultSizeText(std::wstring value) {
  std::lock_guard<std::mutex> lock(mutex);
  resultSizeText_ = std::move(value);
}

void CPInfoItem::ResetForQueue() {
  missionState = 0;
  resultState = 0;
  percent = 0;
  keptSource = false;
  SetResultSizeText(L"--");
  finalState = 3;
  resultCode = 0;
  SetResultText(L"");
}

// Uses the probed video rate when there is one; only when it is zero and the duration is known
// does it take the file's average rate minus the audio share. Example: 10,000,000 bytes over 100 s
// gives 800 kbps; a file with audio but no audio rate has 64 written back into n, leaving 736. A
// result of zero or less keeps 0.
std::int64_t EstimateVideoKbps(CPProbeNumbers& n) {
  std::int64_t v = n.videoKbps;
  if (v == 0 && n.duration != 0) {
    if (n.hasAudio && n.audioKbps <= 0) n.audioKbps = 64;
    const auto t = static_cast<std::int64_t>(static_cast<double>(n.fileSize) / n.duration * 8.0 / 1000.0);
    const auto u = static_cast<std::int64_t>(static_cast<double>(t) - n.audioKbps);
    if (u > 0) v = u;
  }
  return v;
}

int CPInfoItem::LoadInfo() {
  // An empty path, a probe that cannot open the file and a non-GIF source with no usable video
  // rate all return -22.
  if (path.empty()) return -22;
  MCMediaProbe probe;
  std::unique_ptr<MCMediaInfo> info(probe.Open(WideToUtf8(path).c_str()));
  if (!info) return -22;
  CPProbeNumbers n;
  n.videoKbps = info->video.bitRateKbps;
  n.audioKbps = info->audio.bitRateKbps;
  n.hasAudio = info->hasAudio;
  n.duration = info->durationSec;
  n.fileSize = info->fileSize;
  const std::int64_t v = EstimateVideoKbps(n);
  // Without a video bit rate only a GIF container is taken (its rows never divide by it).
  if (v == 0 && info->formatName != L"gif") return -22;
  std::lock_guard<std::mutex> lock(mutex);
  resolutionText = win32::StringFormatW(L"%d×%d", info->video.width, info->video.height);
  durationText = FormatDuration(static_cast<int>(info->durationSec)).c_str();
  hasSubtitle = info->hasSubtitle;
  infoLoaded = true;
  width = info->video.width;
  height = info->video.height;
  duration = info->durationSec;
  frameCount = static_cast<std::int64_t>(info->video.frameCount);
  videoKbps = v;
  // The 64 assumed by EstimateVideoKbps is kept when it was set; an audio rate still zero or less
  // is stored as 128.
  audioKbps = n.audioKbps > 0 ? n.audioKbps : 128;
  frameRateNum = info->video.frameRateNum;
  frameRateDen = info->video.frameRateDen;
  return 0;
}
