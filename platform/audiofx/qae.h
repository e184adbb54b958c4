#pragma once
// The audio-effect module: argument objects, effects and the FFmpeg linker that takes
// decoded frames in and hands out processed frames of a fixed size.
// Built on libavfilter: abuffer -> effects -> aformat -> abuffersink, then an audio FIFO.
#include <cstdint>
#include <string>

struct AVFrame;

namespace QAE {

enum AEEffectType : int32_t {
    AE_EFFECT_CHANNEL_FORMAT = 0,  // int "chnl_out", int "smplr_out", int "fmt_out"
    AE_EFFECT_MIX = 2,             // bool "mix_repeat", text "mix_file_name", int64 "mix_start", int64 "mix_nmb",
                                   // int "mix_volume_dst", int "mix_volume_src" (percent); times in milliseconds
    AE_EFFECT_SPEED = 5,           // float "sox_ratio"
    AE_EFFECT_VOLUME = 6,          // float "volume_ratio"
};

// Sample formats of the module, in FFmpeg's order.
enum AESmplFmt : int32_t {
    AE_SMPL_FMT_NONE = -1,
    AE_SMPL_FMT_U8,
    AE_SMPL_FMT_S16,
    AE_SMPL_FMT_S32,
    AE_SMPL_FMT_FLT,
    AE_SMPL_FMT_DBL,
    AE_SMPL_FMT_U8P,
    AE_SMPL_FMT_S16P,
    AE_SMPL_FMT_S32P,
    AE_SMPL_FMT_FLTP,
    AE_SMPL_FMT_DBLP,
    AE_SMPL_FMT_S64,
    AE_SMPL_FMT_S64P,
};

// Named values of one effect. Keys are short ASCII names.
class IAEArg {
public:
    virtual ~IAEArg() = default;
    virtual void CopyFrom(const IAEArg* other) = 0;
    virtual void SetText(const char* key, const char* value) = 0;
    virtual void SetBool(const char* key, bool value) = 0;
    virtual void SetFloat(const char* key, float value) = 0;
    virtual float GetFloat(const char* key, float fallback) const = 0;
    virtual void SetInt64(const char* key, int64_t value) = 0;
    virtual int64_t GetInt64(const char* key, int64_t fallback) const = 0;
    virtual void SetInt(const char* key, int32_t value) = 0;
    virtual int32_t GetInt(const char* key, int32_t fallback) const = 0;
    virtual bool GetBool(const char* key, bool fallback) const = 0;
    virtual std::string GetText(const char* key, const char* fallback) const = 0;
    virtual bool Has(const char* key) const = 0;
};

class IAEEffect {
public:
    virtual ~IAEEffect() = default;
    virtual AEEffectType Type() const = 0;
    // The effect's own argument object, owned by the effect.
    virtual IAEArg* GetArg() = 0;
};

class IAELinkerFfmpeg {
public:
    virtual ~IAELinkerFfmpeg() = default;
    // Takes ownership of the effect; effects run in the order they were added.
    virtual int AddEffect(IAEEffect* effect) = 0;
    virtual int SetFormats(AESmplFmt inFormat, int inChannels, int inRate, AESmplFmt outFormat, int outChannels,
                           int outRate) = 0;
    // true builds and starts the chain (0 on success); false ends the input.
    virtual int SetRunning(bool running) = 0;
    // The frame's samples are taken; the frame stays the caller's.
    virtual int PushFrame(const AVFrame* frame) = 0;
    // Processed samples waiting to be pulled.
    virtual int64_t BufferedSamples() = 0;
    // A new frame of frameSize samples (fewer when not that many are buffered); with last set a
    // short remainder is padded with silence to frameSize. Null when nothing is buffered.
    // Timestamps count output samples and always increase. The caller frees it (av_frame_free).
    virtual AVFrame* PullFrame(int64_t frameSize, bool last) = 0;
};

IAEArg* __gnrArg();
void __releaseArg(IAEArg** arg);
// Null for a type the module does not offer.
IAEEffect* __gnrEffect(AEEffectType type);
void __releaseEffect(IAEEffect** effect);
IAELinkerFfmpeg* __gnrLinkerFfmpeg();
void __releaseLinker(IAELinkerFfmpeg** linker);
AESmplFmt __FffmtToAefmt(int ffmpegSampleFormat);
int __AefmtToFffmt(AESmplFmt format);

}  // namespace QAE
