#pragma once
// Decoded sound in, frames exactly as the audio encoder wants them out, through the
// audio-effect module's linker (format, rate, channels, effects, fixed frame size).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiofx/qae.h"
#include "engine/ff_ptr.h"
#include "engine/mc_convert_params.h"
#include "engine/mc_error_info.h"

struct MCAudioMixParams {
    std::string mixFile;
    double speed = 1.0;
    int64_t mixStart = 0;
    int64_t mixEnd = INT64_MAX;
    double volume = 1.0;
    double mixVolume = 1.0;
    std::vector<MCAudioEffect> effects;

    MCAudioMixParams() = default;
    ~MCAudioMixParams() { ReleaseAudioEffects(effects); }
    MCAudioMixParams(const MCAudioMixParams& other);
    MCAudioMixParams& operator=(const MCAudioMixParams& other);
};

class MCIAudioConvert {
public:
    virtual ~MCIAudioConvert() = default;
    virtual int Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t firstPts) = 0;
    virtual int SendFrameConvert(AVFrame* frame) = 0;
    virtual int GetFrameConvert(AVFrame* frame) = 0;
    MCErrorInfo error;
};

// Holder of one linker; the linker goes with its last holder.
struct MCAudioFilter {
    bool running = false;
    int64_t frameSize = 0;
    QAE::IAELinkerFfmpeg* linker = nullptr;
    MCAudioFilter() : linker(QAE::__gnrLinkerFfmpeg()) {}
    ~MCAudioFilter() { QAE::__releaseLinker(&linker); }
    MCAudioFilter(const MCAudioFilter&) = delete;
    MCAudioFilter& operator=(const MCAudioFilter&) = delete;
};

class MCAudioConvertBase : public MCIAudioConvert {
public:
    MCAudioConvertBase();
    int Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t firstPts) override;
    int SendFrameConvert(AVFrame* frame) override;
    int GetFrameConvert(AVFrame* frame) override;
    virtual void Flush();
    int ConfigureFilter(MCAudioMixParams params);

    // Gaps are filled in pieces of at most this many samples.
    static constexpr int kGapChunkSamples = 8192;
    // A decoded frame goes into the linker in pieces that each make about this many samples
    // out, the next one only once the encoder has taken what the last one made: a frame that
    // claims hours of sound (a crafted header) then costs no more than the output the run keeps.
    // No encoder's frame makes as much (65 535 samples at 8 kHz make 393 216 at 48 kHz), so an
    // honest frame goes in whole.
    static constexpr int64_t kLargestPieceOut = int64_t(1) << 20;

    MCAudioMixParams processParams;
    bool fillGaps = false;
    AVRational timestampBase{0, 1};
    uint64_t inputLayout = 0;
    int32_t inputFormat = -1;
    int32_t inputChannels = 0;
    int32_t inputRate = 0;
    uint64_t outputLayout = 0;
    int32_t outputFormat = -1;
    int32_t outputChannels = 0;
    int32_t outputRate = 0;
    int32_t outputFrameSize = 0;
    bool padLastFrame = true;
    int64_t nextPts = 0;
    // Decoded samples taken in (gap silence aside) and samples handed on to the encoder: sound
    // that goes in with nothing coming out is no conversion.
    int64_t samplesIn = 0;
    int64_t samplesOut = 0;
    std::shared_ptr<MCAudioFilter> filter;

private:
    int FillGap(int64_t gap);
    // Input samples of a piece of a frame too long to go in whole.
    int64_t PieceSamples() const;
    // Pushes the next piece of the held frame; the frame goes once all of it is in.
    int PushNextPiece();

    ff::FramePtr heldFrame_;
    int64_t heldOffset_ = 0;
};
