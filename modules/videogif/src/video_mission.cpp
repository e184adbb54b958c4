#include "modules/videogif/video_mission.h"

#include <unistd.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/source_check.h"
#include "foundation/text_conv.h"
#include "foundation/unique_names.h"
#include "modules/videogif/gif_mission.h"

double VideoFrameRateFactor(std::int32_t num, std::int32_t den, std::int32_t percent) {
  // An unknown rate (a zero denominator) keeps the source's timing.
  if (den == 0) return 1.0;
  const double fps = static_cast<double>(num) / static_cast<double>(den);
  if (!(fps > 15.0)) return 1.0;
  return (percent * (fps - 15.0) / 100.0 + 15.0) / fps;
}

std::wstring VideoOutputExtension(const CPInfoItem& row, std::int32_t outputFormat) {
  if (outputFormat == 2 && row.canKeepFormat) return GetExtensionNoDot(row.path);
  return L"mp4";
}

MCConvertParams BuildVideoConvertParams(const CPInfoItem& row, bool useHardware) {
  MCConvertParams p;
  p.keepSubtitles = row.hasSubtitle;
  p.frameRateFactor = VideoFrameRateFactor(row.frameRateNum, row.frameRateDen, row.compressPercent.load());
  p.useHardwareEncoder = useHardware;
  p.videoBitRate = row.targetVideoBitrate.load();
  p.audioBitRateKbps = row.audioKbps > 128.0 ? 128.0 : row.audioKbps;
  p.sampleRate = 44100;
  p.progressInterval = 10;
  p.copyWhenCodecMatches = false;
  p.videoQualityLevel = 0;
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  p.codecIds[0] = x264 ? static_cast<int32_t>(x264->id) : 0;
  p.muxerName.clear();
  p.width = -1;
  p.height = -1;
  // A result not smaller than the source is never kept (the source is): the run stops as soon
  // as its output reaches the source's size, whatever length the source's streams claim.
  if (row.fileSize > 0) p.maxOutputBytes = row.fileSize - 1;
  switch (row.compressMode.load()) {
    case 0:
      p.videoEncoderOptions["preset"] = "veryfast";
      p.videoEncoderOptions["tune"] = "zerolatency";
      break;
    case 1:
      p.videoEncoderOptions["preset"] = "medium";
      break;
    case 2:
      p.videoEncoderOptions["preset"] = "veryslow";
      p.videoEncoderOptions["tune"] = "film";
      break;
    default:
      break;
  }
  return p;
}

CVVideoCompressMission::CVVideoCompressMission(CPInfoItem* row, const CVVideoOutParam& settings)
    : CPIMission(row),
      useHardwareEncoder(GlobalSetting::Instance().videoHw.load()),
      outputFormat(settings.OutputFormat),
      outputFolder(settings.outdir),
      outputType(settings.outputType),
      converter(std::make_unique<MCMediaConverter>()) {
  converter->progressHandler = this;
}

CVVideoCompressMission::~CVVideoCompressMission() {
  std::lock_guard<std::mutex> lock(missionMutex);
  if (converter) DeleteFirstPass(converter);
}

void CVVideoCompressMission::DeleteFirstPass(std::unique_ptr<MCMediaConverter>& c) {
  if (!c) return;
  c->Reset();
  c.reset();
}

bool CVVideoCompressMission::OnProgress(const std::wstring&, int64_t done, int64_t total) {
  if (item == nullptr || total <= 0) return true;
  int64_t p = done * 100 / total;
  if (p > 100) p = 100;
  if (p < 0) p = 0;
  item->percent = static_cast<std::int32_t>(p);
  return true;
}

std::wstring CVVideoCompressMission::GetErrorText() {
  if (!converter) return {};
  const MCErrorInfo* e = converter->LastError();
  if (e == nullptr || e->place.empty() || e->message.empty()) return {};
  // A source that is no longer a regular file is told as it would be when added.
  if (e->code == kMCErrorSourceNotRegularFile) return kSourceNotRegularFile;
  return VgTr(L"错误模块:") + Utf8ToWide(e->place) + VgTr(L" 错误信息:") + Utf8ToWide(e->message);
}

int CVVideoCompressMission::Run() {
  if (item == nullptr) return 0;
  CPInfoItem* row = item;
  const std::wstring extension = VideoOutputExtension(*row, outputFormat);
  CResultFile result;
  if (!BeginMissionOutput(row, outputFolder, outputType, extension, result, missionMutex, errorText)) return -22;
  const std::wstring work = result.WorkPath();
  MCConvertParams params = BuildVideoConvertParams(*row, useHardwareEncoder);
  // The engine writes through the descriptor of the file made; the work name tells the format.
  params.outputFile = WideToUtf8(result.WritePath());
  MCMediaConverter* conv = nullptr;
  {
    std::lock_guard<std::mutex> lock(missionMutex);
    conv = converter.get();
  }
  int r = cancelled.load() ? MCMediaConverter::kCancelled
                           : conv->Convert(WideToUtf8(row->path).c_str(), WideToUtf8(work).c_str(), params);
  // Stopped at the source's size, the run ends as its whole result would have: not smaller.
  const bool notSmaller = r == kMCErrorOutputOverBound;
  if (notSmaller) r = 0;
  if (r != 0) {
    errorText = GetErrorText();
    row->SetResultText(errorText);
    row->resultCode = r;
  }

  std::lock_guard<std::mutex> lock(missionMutex);
  DeleteFirstPass(converter);
  const std::int64_t outSize = std::max<std::int64_t>(result.Size(), 0);
  row->missionState = 2;
  if (cancelled.load()) {
    r = -1;
    result.Discard();
    SetStoppedOutcome(row);
  } else if (outSize < row->fileSize && !notSmaller) {
    if (r == 0) {
      // The muxer writes on into a file whose folder was removed; the commit finds that out.
      if (CommitMissionOutput(row, result, {}, errorText).empty()) return row->resultCode.load();
      row->SetResultSizeText(FormatFileSize(static_cast<std::uint64_t>(outSize)).c_str());
      row->resultState = 1;
    } else {
      // A failed run leaves no partial output, whatever its code.
      result.Discard();
      // A failure without a record from the engine still needs a reason for the row.
      SetFailedOutcome(row, r, row->ResultText().empty() ? VgTr(L"文件压缩失败") : row->ResultText(), errorText);
    }
  } else {
    r = KeepSourceCopy(row, result, extension, errorText).empty() ? row->resultCode.load() : 0;
  }
  return r;
}

bool CVVideoCompressMission::Stop() {
  std::lock_guard<std::mutex> lock(missionMutex);
  if (converter) converter->enabled = false;
  if (item != nullptr && item->missionState.load() != 2) {
    cancelled = true;
    SetStoppedOutcome(item);
  }
  return cancelled.load();
}
