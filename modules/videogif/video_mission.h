#pragma once
// CVVideoCompressMission: one video compression through the media engine to H.264 in MP4
// (or the source's container where allowed), with the row's mode, bit rate and frame-rate
// share. A result that is not smaller leaves a copy of the source; a stopped or failed run
// leaves no partial output.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/mc_media_converter.h"
#include "modules/videogif/mission_manager.h"
#include "modules/videogif/vg_settings.h"

// The frame-rate factor that keeps 15 fps plus percent of the frames above 15; 1.0 for 15
// fps or less and for an unknown rate.
double VideoFrameRateFactor(std::int32_t num, std::int32_t den, std::int32_t percent);
// The engine parameters of one row (everything but the codec id comes from the row).
MCConvertParams BuildVideoConvertParams(const CPInfoItem& row, bool useHardware);
// The output extension: the source's (as spelled) when format 2 and the container can be
// kept, else "mp4".
std::wstring VideoOutputExtension(const CPInfoItem& row, std::int32_t outputFormat);

class CVVideoCompressMission : public CPIMission, public IProgressHandler {
 public:
  CVVideoCompressMission(CPInfoItem* row, const CVVideoOutParam& settings);
  ~CVVideoCompressMission() override;

  int Run() override;
  bool Stop() override;
  bool OnMergeProgress(const std::wstring&, int64_t, int64_t) override { return true; }
  bool OnProgress(const std::wstring& name, int64_t done, int64_t total) override;
  void OnMergeStep(int, int) override {}
  std::wstring GetErrorText();
  static void DeleteFirstPass(std::unique_ptr<MCMediaConverter>& converter);

  std::atomic<bool> cancelled{false};
  bool useHardwareEncoder = true;
  std::int32_t outputFormat = 2;
  std::wstring outputFolder;
  std::int32_t outputType = 0;
  std::unique_ptr<MCMediaConverter> converter;
  std::mutex missionMutex;
};
