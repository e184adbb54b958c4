#pragma once
// One owner per FFmpeg handle. Every engine file releases FFmpeg objects through these,
// never through bare *_free calls.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace ff {

// An input context: closed with avformat_close_input (also fine before a file was opened).
struct InputContextDeleter {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;

// An output context: its file (when it opened one) is closed, then the context is freed.
struct OutputContextDeleter {
    void operator()(AVFormatContext* ctx) const {
        if (ctx->pb && !(ctx->oformat && (ctx->oformat->flags & AVFMT_NOFILE)))
            avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct CodecParametersDeleter {
    void operator()(AVCodecParameters* par) const { avcodec_parameters_free(&par); }
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
inline FramePtr MakeFrame() { return FramePtr(av_frame_alloc()); }

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
inline PacketPtr MakePacket() { return PacketPtr(av_packet_alloc()); }

struct FilterGraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

struct AudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

struct SwrDeleter {
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

struct BsfDeleter {
    void operator()(AVBSFContext* bsf) const { av_bsf_free(&bsf); }
};
using BsfPtr = std::unique_ptr<AVBSFContext, BsfDeleter>;

struct SwsDeleter {
    void operator()(SwsContext* sws) const { sws_freeContext(sws); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// A channel layout value that owns its channel map (custom orders allocate one).
class ChannelLayout {
public:
    ChannelLayout() = default;
    explicit ChannelLayout(int channels) { av_channel_layout_default(&layout_, channels); }
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
    ChannelLayout(const ChannelLayout& other) { av_channel_layout_copy(&layout_, &other.layout_); }
    ChannelLayout& operator=(const ChannelLayout& other) {
        if (this != &other) av_channel_layout_copy(&layout_, &other.layout_);
        return *this;
    }
    const AVChannelLayout* Get() const { return &layout_; }
    AVChannelLayout* Get() { return &layout_; }
    int Channels() const { return layout_.nb_channels; }

private:
    AVChannelLayout layout_{};
};

// A decoded subtitle held in place; its rectangles are released on every exit.
class Subtitle {
public:
    Subtitle() = default;
    ~Subtitle() { Reset(); }
    Subtitle(const Subtitle&) = delete;
    Subtitle& operator=(const Subtitle&) = delete;
    AVSubtitle* Get() { return &subtitle_; }
    void Reset() { avsubtitle_free(&subtitle_); }

private:
    AVSubtitle subtitle_{};
};

// A dictionary owned by one scope. Address() hands it to FFmpeg calls that fill or consume it;
// Release() gives it away to a callee that frees it.
class Dictionary {
public:
    Dictionary() = default;
    explicit Dictionary(AVDictionary* dict) : dict_(dict) {}
    ~Dictionary() { av_dict_free(&dict_); }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    Dictionary(Dictionary&& other) noexcept : dict_(other.Release()) {}
    Dictionary& operator=(Dictionary&& other) noexcept {
        if (this != &other) {
            av_dict_free(&dict_);
            dict_ = other.Release();
        }
        return *this;
    }

    AVDictionary* Get() const { return dict_; }
    AVDictionary** Address() { return &dict_; }
    AVDictionary* Release() {
        AVDictionary* dict = dict_;
        dict_ = nullptr;
        return dict;
    }
    const char* Value(const char* key) const {
        const AVDictionaryEntry* entry = av_dict_get(dict_, key, nullptr, 0);
        return entry ? entry->value : nullptr;
    }

private:
    AVDictionary* dict_ = nullptr;
};

}  // namespace ff
