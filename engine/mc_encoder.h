#pragma once
// Encoders of the output streams: software by codec id, hardware candidates with a software
// fallback, and the bare encoder a copied H.264/HEVC stream takes its parameters from.
#include <cstdint>

#include "engine/ff_ptr.h"
#include "engine/mc_error_info.h"

class MCEnCoderBase {
public:
    MCEnCoderBase();
    virtual ~MCEnCoderBase();
    MCEnCoderBase(const MCEnCoderBase&) = delete;
    MCEnCoderBase& operator=(const MCEnCoderBase&) = delete;

    // options (in and out, may be null) loses the entries the encoder consumed.
    virtual int InitEnCoder(const AVCodecParameters* parameters, AVRational timeBase, AVDictionary** options,
                            const AVCodecContext* decoderContext);
    // A null frame and a null subtitle start the flush. The frame is always unreferenced.
    virtual int SendFrame(AVFrame* frame, AVSubtitle* subtitle);
    virtual int EnCodeFrame(AVPacket* packet);

    // Shapes the unopened context and the options before an open.
    void SetupOptions(AVCodecContext* ctx, AVDictionary** options);

    AVCodecContext* Context() const { return context.get(); }

    ff::CodecContextPtr context;
    MCErrorInfo error;
    int64_t lastPts = AV_NOPTS_VALUE;
    int32_t subtitlePass = 0;
    int32_t subtitlePasses = 1;
    AVSubtitle pendingSubtitle{};
    bool holdingSubtitle = false;
    int32_t subtitleBufferSize = 0;
    uint8_t* subtitleBuffer = nullptr;
    ff::Dictionary savedOptions;

protected:
    // Context with the parameters, rates and chroma location of the output; null on no memory.
    static ff::CodecContextPtr MakeContext(const AVCodec* codec, const AVCodecParameters* parameters,
                                           AVRational timeBase, const AVCodecContext* decoderContext, int* rc);
    void ReleasePendingSubtitle();
};

// Tries the hardware encoders of the codec in order; falls back to the software path.
class MCEnCoderHw : public MCEnCoderBase {
public:
    int InitEnCoder(const AVCodecParameters* parameters, AVRational timeBase, AVDictionary** options,
                    const AVCodecContext* decoderContext) override;
};

class MCEnCoderStreamCopy : public MCEnCoderBase {
public:
    int InitEnCoder(const AVCodecParameters* parameters, AVRational timeBase, AVDictionary** options,
                    const AVCodecContext* decoderContext) override;
};

// Rewrites software-encoder options for the NVENC, AMF and QSV encoders. A quality level
// ("crf") becomes a bit-rate target derived from the picture size and rate, so a hardware
// encode never ends up larger than the software one would.
void TranslateHwEncoderOptions(AVCodecContext* ctx, AVDictionary** options);

// The bit rate a quality level aims at on a hardware encoder (bits per second).
int64_t HardwareTargetBitRate(int crf, int width, int height, AVRational frameRate);

namespace mc {
// Candidate names whose open failed once in this process; they are not tried again.
bool IsHardwareEncoderKnownBroken(const char* name);
void ForgetBrokenHardwareEncoders();
}  // namespace mc
