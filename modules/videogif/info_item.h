#pragma once
// CPInfoItem: one file row of the GIF and video lists: what the probe learned of the file,
// the video module's per-file job values, and the live state of the row's compression.
// Rows are shared (std::shared_ptr): a mission keeps its row alive until it has reported,
// so removing a row from the list never frees one that a worker still holds.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CPInfoItem : public std::enable_shared_from_this<CPInfoItem> {
 public:
  explicit CPInfoItem(const std::wstring& path);
  virtual ~CPInfoItem() = default;
  CPInfoItem(const CPInfoItem&) = delete;
  CPInfoItem& operator=(const CPInfoItem&) = delete;

  // Probes the file: 0 when the module can compress it, -22 otherwise. Runs on the loader
  // thread before the row is handed to the UI.
  virtual int LoadInfo();

  // The strings a mission writes while the UI reads them, under mutex.
  std::wstring OutputPath() const;
  void SetOutputPath(std::wstring value);
  std::wstring ResultText() const;
  void SetResultText(std::wstring value);
  std::wstring ResultSizeText() const;
  void SetResultSizeText(std::wstring value);
  // The reset a controller does before it queues the row.
  void ResetForQueue();

  // Set at construction and by LoadInfo; read-only afterwards.
  std::wstring title;
  std::wstring fileName;
  std::wstring sizeText;
  std::wstring path;
  std::wstring durationText;    // under mutex until loaded
  std::wstring resolutionText;  // under mutex until loaded

  std::atomic<std::int32_t> resultState{0};   // 0 none, 1 succeeded, 2 failed
  std::atomic<std::int32_t> missionState{0};  // 0 idle, 1 queued or running, 2 finished
  std::atomic<std::int32_t> percent{0};
  std::atomic<std::int32_t> finalState{3};    // 3 not reported, 0 succeeded, 1 failed, 2 stopped
  // A success whose result was not smaller, so the source's bytes were kept.
  std::atomic<bool> keptSource{false};

  // Video job values: written by the page for rows that are not queued or running.
  std::atomic<std::int32_t> compressMode{1};
  std::atomic<std::int32_t> compressPercent{70};
  std::atomic<std::int64_t> targetVideoBitrate{0};  // bit/s
  std::atomic<std::int32_t> targetAudioBitrate{0};  // bit/s

  std::int32_t frameRateNum = 0;
  std::int32_t frameRateDen = 0;
  bool hasSubtitle = false;
  bool canKeepFormat = false;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t videoKbps = 0;
  double audioKbps = 0;
  std::int64_t frameCount = 0;
  std::int64_t fileSize = 0;
  double duration = 0;
  std::atomic<std::int32_t> resultCode{0};

  mutable std::mutex mutex;
  bool infoLoaded = false;  // under mutex

 private:
  std::wstring outputPath_;
  std::wstring resultText_;
  std::wstring resultSizeText_;
};

// Probe numbers as LoadInfo takes them, for the estimate of a missing video bit rate.
struct CPProbeNumbers {
  std::int64_t videoKbps = 0;
  double audioKbps = 0;
  bool hasAudio = false;
  double duration = 0;
  std::int64_t fileSize = 0;
};
// The video bit rate LoadInfo keeps (kbit/s); audioKbps becomes 64 when the estimate needs
// an audio rate the file does not give.
std::int64_t EstimateVideoKbps(CPProbeNumbers& n);
