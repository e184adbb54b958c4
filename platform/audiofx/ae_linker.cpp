// The FFmpeg linker of the audio-effect module: one filter graph per configuration,
// abuffer -> effects -> aformat -> abuffersink, and an audio FIFO that cuts the output
// into frames of the size the encoder wants.
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audiofx/qae.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace QAE {
namespace {

// These deleters let unique_ptr free the graph, FIFO and frames with FFmpeg's own free functions;
// freeing the graph also frees every filter it holds.
struct GraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using EffectPtr = std::unique_ptr<IAEEffect>;

// Owns an AVChannelLayout and uninitialises it on destruction; copying is deleted so one layout is
// not uninitialised twice.
class ChannelLayout {
public:
    // Counts without a standard layout get symmetric native channels (front, LFE, then pairs,
    // and a back centre for an odd rest), so that the resampler can still remix them.
    explicit ChannelLayout(int channels) {
        av_channel_layout_default(&layout_, channels);
        // Standard layouts come back in native order and are kept as they are; counts of four or
        // fewer are also left to the default.
        if (layout_.order == AV_CHANNEL_ORDER_NATIVE || channels <= 4) return;
        static const uint64_t kPairs[] = {
            AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT,          AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT,
            AV_CH_FRONT_LEFT_OF_CENTER | AV_CH_FRONT_RIGHT_OF_CENTER, AV_CH_TOP_FRONT_LEFT | AV_CH_TOP_FRONT_RIGHT,
            AV_CH_TOP_BACK_LEFT | AV_CH_TOP_BACK_RIGHT,  AV_CH_WIDE_LEFT | AV_CH_WIDE_RIGHT,
            AV_CH_SURROUND_DIRECT_LEFT | AV_CH_SURROUND_DIRECT_RIGHT};
        // Example for 9 channels: the front four make 4, the back pair 6, the side pair 8; the
        // next pair would make 10, so the loop stops and the back centre makes 9.
        uint64_t mask = AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_FRONT_CENTER | AV_CH_LOW_FREQUENCY;
        int count = 4;
        for (uint64_t pair : kPairs) {
            if (count + 2 > channels) break;
            mask |= pair;
            count += 2;
        }
        if (count < channels) {
            mask |= AV_CH_BACK_CENTER;
            ++count;
        }
        // The table reaches at most 18 channels plus the back centre, 19 in all.
        if (count != channels) return;  // more channels than this table names: left unspecified
        av_channel_layout_uninit(&layout_);
        av_channel_layout_from_mask(&layout_, mask);
    }
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
    ChannelLayout(const ChannelLayout&) = delete;
    ChannelLayout& operator=(const ChannelLayout&) = delete;
    const AVChannelLayout& Get() const { return layout_; }
    // The text form is what the abuffer and aformat options take; it is cut to fit the 128-byte
    // buffer.
    std::string Describe() const {
        char text[128] = {};
        av_channel_layout_describe(&layout_, text, sizeof(text));
        return text;
    }

private:
    AVChannelLayout layout_{};
};

std::string Number(double value) {
    char text[64];
    // std::to_chars writes the shortest text that reads back to the same double, with '.' whatever
    // the locale, so 0.8 becomes "0.8".
    auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

// Builds one filter graph. Options are set on each allocated filter, never written into
// a graph text, so file names need no escaping.
class GraphBuilder {
public:
    explicit GraphBuilder(AVFilterGraph* graph) : graph_(graph) {}

    // Allocates a filter, sets its options (name, value pairs) and initialises it.
    AVFilterContext* Make(const char* filterName, const std::vector<std::pair<std::string, std::string>>& options) {
        const AVFilter* filter = avfilter_get_by_name(filterName);
        if (!filter) {
            failure_ = AVERROR_FILTER_NOT_FOUND;
            return nullptr;
        }
        // The counter gives each instance a distinct name, such as atempo_0 and atempo_1.
        std::string instance = std::string(filterName) + "_" + std::to_string(count_++);
        AVFilterContext* ctx = avfilter_graph_alloc_filter(graph_, filter, instance.c_str());
        if (!ctx) {
            failure_ = AVERROR(ENOMEM);
            return nullptr;
        }
        for (const auto& [key, value] : options) {
            // AV_OPT_SEARCH_CHILDREN lets an option also be found on the filter's child objects;
            // the first option that fails ends the build and its error is kept.
            int rc = av_opt_set(ctx, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
            if (rc < 0) {
                failure_ = rc;
                return nullptr;
            }
        }
        // The options are already set on the context, so no option string is passed here.
        int rc = avfilter_init_str(ctx, nullptr);
        if (rc < 0) {
            failure_ = rc;
            return nullptr;
        }
        return ctx;
    }

    // Appends a one-input filter after `from`.
    AVFilterContext* Chain(AVFilterContext* from, const char* filterName,
                           const std::vector<std::pair<std::string, std::string>>& options) {
        // A null `from` passes straight through as null, so one failure turns the rest of the
        // chain into no-ops and Start only has to check the final filter.
        if (!from) return nullptr;
        AVFilterContext* ctx = Make(filterName, options);
        if (!ctx) return nullptr;
        if (!Link(from, 0, ctx, 0)) return nullptr;
        return ctx;
    }

    bool Link(AVFilterContext* from, unsigned out, AVFilterContext* to, unsigned in) {
        int rc = avfilter_link(from, out, to, in);
        if (rc < 0) {
            failure_ = rc;
            return false;
        }
        return true;
    }

    // The last error recorded, or 0 when none was; Start falls back to EINVAL when a step failed
    // without recording one.
    int Failure() const { return failure_; }

private:
    AVFilterGraph* graph_;
    int count_ = 0;
    int failure_ = 0;
};

class AELinkerFfmpeg final : public IAELinkerFfmpeg {
public:
    // The effect is owned from here on; it only enters a chain that a later Start builds, so
    // effects added while running take effect at the next Start.
    int AddEffect(IAEEffect* effect) override {
        if (!effect) return AVERROR(EINVAL);
        effects_.emplace_back(effect);
        return 0;
    }

    int SetFormats(AESmplFmt inFormat, int inChannels, int inRate, AESmplFmt outFormat, int outChannels,
                   int outRate) override {
        // Only stores the values; an unknown format becomes AV_SAMPLE_FMT_NONE here and is refused
        // by the next Start.
        inFormat_ = static_cast<AVSampleFormat>(__AefmtToFffmt(inFormat));
        outFormat_ = static_cast<AVSampleFormat>(__AefmtToFffmt(outFormat));
        inChannels_ = inChannels;
        inRate_ = inRate;
        outChannels_ = outChannels;
        outRate_ = outRate;
        return 0;
    }

    int SetRunning(bool running) override {
        if (running) return Start();
        if (running_ && source_) {
            // End of input: the graph drains into the FIFO.
            int rc = av_buffersrc_add_frame(source_, nullptr);
            running_ = false;
            if (rc < 0) return rc;
            running_ = false;
            // The flushed samples go into the FIFO; the graph and FIFO stay in place, so PullFrame
            // can still empty it.
            Drain();
        }
        running_ = false;
        return 0;
    }

    int PushFrame(const AVFrame* frame) override {
        // Frames are accepted only between a successful Start and the end of input.
        if (!running_ || !source_ || !frame) return AVERROR(EINVAL);
        // The clone references the caller's data, so the layout and timestamp can be changed
        // without touching the caller's frame.
        FramePtr copy(av_frame_clone(frame));
        if (!copy) return AVERROR(ENOMEM);
        // The channel count is checked before the layout is replaced, because the replacement
        // would hide a mismatch.
        if (copy->ch_layout.nb_channels != inChannels_) return AVERROR(EINVAL);
        // The chain was configured with the default layout of the channel count; a frame that
        // names its channels differently is taken as that layout.
        av_channel_layout_uninit(&copy->ch_layout);
        av_channel_layout_copy(&copy->ch_layout, &inLayout_->Get());
#if FF_API_OLD_CHANNEL_LAYOUT
        _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
        copy->channels = inChannels_;
        copy->channel_layout = inLayout_->Get().order == AV_CHANNEL_ORDER_NATIVE ? inLayout_->Get().u.mask : 0;
        _Pragma("GCC diagnostic pop")
#endif
        if (copy->format != inFormat_ || copy->sample_rate != inRate_) return AVERROR(EINVAL);
        // Input is numbered by its samples, so the chain always sees increasing timestamps.
        if (nextInPts_ == AV_NOPTS_VALUE) nextInPts_ = frame->pts == AV_NOPTS_VALUE ? 0 : frame->pts;
        copy->pts = nextInPts_;
        nextInPts_ += copy->nb_samples;
        int rc = av_buffersrc_add_frame(source_, copy.get());
        if (rc < 0) return rc;
        // Processed output is moved into the FIFO after each push, and a drain error is returned
        // as the push's result.
        return Drain();
    }

    int64_t BufferedSamples() override {
        // Drains first so that samples the graph produced since the last push are counted.
        Drain();
        return fifo_ ? av_audio_fifo_size(fifo_.get()) : 0;
    }

    AVFrame* PullFrame(int64_t frameSize, bool last) override {
        // The FIFO API counts samples in int, so larger frame sizes are refused.
        if (!fifo_ || frameSize <= 0 || frameSize > INT_MAX) return nullptr;
        int available = av_audio_fifo_size(fifo_.get());
        if (available <= 0) return nullptr;
        int take = static_cast<int>(std::min<int64_t>(frameSize, available));
        // Example with 700 samples buffered and frameSize 1024: with last false the result is a
        // 700-sample frame; with last true, 700 samples are read and the other 324 are filled with
        // silence.
        int size = last ? static_cast<int>(frameSize) : take;
        FramePtr out(av_frame_alloc());
        if (!out) return nullptr;
        out->format = outFormat_;
        out->sample_rate = outRate_;
        out->nb_samples = size;
        if (av_channel_layout_copy(&out->ch_layout, &outLayout_->Get()) < 0) return nullptr;
        // If any step fails, `out` frees the frame on return and null is given back.
        if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(out->extended_data), take) != take) return nullptr;
        if (size > take)
            av_samples_set_silence(out->extended_data, take, size - take, outChannels_, outFormat_);
        out->pts = nextOutPts_;
        // Padding counts too, so the next frame starts after the silence.
        nextOutPts_ += size;
        return out.release();
    }

private:
    int Start() {
        // Every format, channel count and rate must be set, or nothing is built.
        if (inFormat_ == AV_SAMPLE_FMT_NONE || outFormat_ == AV_SAMPLE_FMT_NONE || inChannels_ <= 0 || inRate_ <= 0 ||
            outChannels_ <= 0 || outRate_ <= 0)
            return AVERROR(EINVAL);
        // Any previous graph is replaced, together with the filters that source_ and sink_ named.
        source_ = nullptr;
        sink_ = nullptr;
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) return AVERROR(ENOMEM);
        // The filters in this graph run with a single thread.
        graph_->nb_threads = 1;
        inLayout_ = std::make_unique<ChannelLayout>(inChannels_);
        outLayout_ = std::make_unique<ChannelLayout>(outChannels_);

        GraphBuilder b(graph_.get());
        // The source's time base is one sample, which matches the sample-count timestamps
        // PushFrame writes.
        AVFilterContext* last = b.Make("abuffer", {{"time_base", "1/" + std::to_string(inRate_)},
                                                   {"sample_rate", std::to_string(inRate_)},
                                                   {"sample_fmt", av_get_sample_fmt_name(inFormat_)},
                                                   {"channel_layout", inLayout_->Describe()}});
        source_ = last;
        // Effects are chained in the order they were added; an effect that fails returns null, and
        // the remaining steps pass it on.
        for (const EffectPtr& effect : effects_) last = AddEffectFilters(b, last, *effect);
        // The final aformat forces whatever the effects produced into the configured output
        // format, rate and layout.
        last = b.Chain(last, "aformat", {{"sample_fmts", av_get_sample_fmt_name(outFormat_)},
                                         {"sample_rates", std::to_string(outRate_)},
                                         {"channel_layouts", outLayout_->Describe()}});
        last = b.Chain(last, "abuffersink", {});
        if (!last) {
            int rc = b.Failure() ? b.Failure() : AVERROR(EINVAL);
            graph_.reset();
            source_ = nullptr;
            return rc;
        }
        sink_ = last;
        // Configuration negotiates formats across the whole graph and inserts the conversions that
        // the aformat constraints need.
        int rc = avfilter_graph_config(graph_.get(), nullptr);
        if (rc < 0) {
            graph_.reset();
            source_ = sink_ = nullptr;
            return rc;
        }
        // The FIFO starts with room for 4096 samples and grows as writes need more.
        fifo_.reset(av_audio_fifo_alloc(outFormat_, outChannels_, 4096));
        if (!fifo_) return AVERROR(ENOMEM);
        // The input counter is seeded again from the next pushed frame, and the output one from
        // the next drained frame.
        nextInPts_ = AV_NOPTS_VALUE;
        nextOutPts_ = 0;
        outPtsKnown_ = false;
        running_ = true;
        return 0;
    }

    AVFilterContext* AddEffectFilters(GraphBuilder& b, AVFilterContext* last, IAEEffect& effect) {
        if (!last) return nullptr;
        IAEArg* arg = effect.GetArg();
        switch (effect.Type()) {
        case AE_EFFECT_CHANNEL_FORMAT: {
            std::vector<std::pair<std::string, std::string>> options;
            // Each value is optional, with -1 meaning not set; only the values given constrain the
            // aformat.
            int channels = arg->GetInt("chnl_out", -1);
            int rate = arg->GetInt("smplr_out", -1);
            int format = arg->GetInt("fmt_out", -1);
            if (channels > 0) options.emplace_back("channel_layouts", ChannelLayout(channels).Describe());
            if (rate > 0) options.emplace_back("sample_rates", std::to_string(rate));
            // The format number is FFmpeg's, the same numbering AESmplFmt follows.
            if (format >= 0 && format < AV_SAMPLE_FMT_NB)
                options.emplace_back("sample_fmts", av_get_sample_fmt_name(static_cast<AVSampleFormat>(format)));
            // With nothing set, the effect adds no filter.
            if (options.empty()) return last;
            return b.Chain(last, "aformat", options);
        }
        case AE_EFFECT_SPEED: {
            // A ratio of zero or below, or exactly 1, adds no filter.
            double ratio = arg->GetFloat("sox_ratio", 1.0f);
            if (ratio <= 0 || ratio == 1.0) return last;
            // atempo takes 0.5 to 100 per instance; larger changes are split.
            while (last && ratio < 0.5) {
                last = b.Chain(last, "atempo", {{"tempo", "0.5"}});
                ratio /= 0.5;
            }
            while (last && ratio > 100) {
                last = b.Chain(last, "atempo", {{"tempo", "100"}});
                ratio /= 100;
            }
            if (ratio != 1.0) last = b.Chain(last, "atempo", {{"tempo", Number(ratio)}});
            return last;
        }
        case AE_EFFECT_VOLUME: {
            double ratio = arg->GetFloat("volume_ratio", 1.0f);
            // Zero is kept and gives silence; only negatives and exactly 1 are skipped.
            if (ratio < 0 || ratio == 1.0) return last;
            return b.Chain(last, "volume", {{"volume", Number(ratio)}});
        }
        case AE_EFFECT_MIX:
            return AddMix(b, last, *arg);
        }
        return last;
    }

    // Background sound: amovie (looped when asked), trimmed to its length, mixed under the main sound.
    AVFilterContext* AddMix(GraphBuilder& b, AVFilterContext* main, const IAEArg& arg) {
        std::string file = arg.GetText("mix_file_name", "");
        // Without a file name, no mix is added.
        if (file.empty()) return main;
        const int64_t startMs = arg.GetInt64("mix_start", 0);
        const int64_t lengthMs = arg.GetInt64("mix_nmb", INT64_MAX);
        const bool repeat = arg.GetBool("mix_repeat", true);
        // amovie's loop value 0 repeats the file without end, while 1 plays it once.
        std::vector<std::pair<std::string, std::string>> movieOptions = {{"filename", file},
                                                                         {"loop", repeat ? "0" : "1"}};
        // Milliseconds become seconds, so 2500 gives seek_point 2.5.
        if (startMs > 0) movieOptions.emplace_back("seek_point", Number(startMs / 1000.0));
        AVFilterContext* mix = b.Make("amovie", movieOptions);
        // Only a positive length below INT64_MAX / 1000 trims, so the default INT64_MAX leaves the
        // sound uncut.
        if (lengthMs > 0 && lengthMs < INT64_MAX / 1000)
            mix = b.Chain(mix, "atrim", {{"duration", Number(lengthMs / 1000.0)}});
        // Volumes are percent, so 80 gives 0.8.
        mix = b.Chain(mix, "volume", {{"volume", Number(arg.GetInt("mix_volume_dst", 100) / 100.0)}});
        AVFilterContext* mainVolume = b.Chain(main, "volume", {{"volume", Number(arg.GetInt("mix_volume_src", 100) / 100.0)}});
        // amovie or any later step may have failed; returning null reports that to Start through
        // the rest of the chain.
        if (!mix || !mainVolume) return nullptr;
        // duration=first ends the mix with the main sound on input 0, so a looping background does
        // not keep the graph running; normalize=0 keeps the levels set by the two volume filters.
        AVFilterContext* amix = b.Make("amix", {{"inputs", "2"}, {"duration", "first"}, {"normalize", "0"}});
        if (!amix || !b.Link(mainVolume, 0, amix, 0) || !b.Link(mix, 0, amix, 1)) return nullptr;
        return amix;
    }

    // Moves what the sink has into the FIFO; sets the output numbering from the first frame.
    int Drain() {
        if (!sink_ || !fifo_) return 0;
        FramePtr frame(av_frame_alloc());
        if (!frame) return AVERROR(ENOMEM);
        while (true) {
            int rc = av_buffersink_get_frame(sink_, frame.get());
            // EAGAIN means the graph needs more input and EOF means it has been flushed; neither
            // is an error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
            if (rc < 0) return rc;
            // Only the first frame after Start sets the numbering; from then on, output timestamps
            // are counted in samples from that point.
            if (!outPtsKnown_) {
                outPtsKnown_ = true;
                if (frame->pts != AV_NOPTS_VALUE)
                    nextOutPts_ = av_rescale_q(frame->pts, av_buffersink_get_time_base(sink_), AVRational{1, outRate_});
                if (nextOutPts_ < 0) nextOutPts_ = 0;
            }
            int written = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), frame->nb_samples);
            // The same frame is reused for every read, so it is unreferenced after each write.
            av_frame_unref(frame.get());
            if (written < 0) return written;
        }
    }

    std::vector<EffectPtr> effects_;
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    AVSampleFormat outFormat_ = AV_SAMPLE_FMT_NONE;
    int inChannels_ = 0;
    int inRate_ = 0;
    int outChannels_ = 0;
    int outRate_ = 0;
    std::unique_ptr<ChannelLayout> inLayout_;
    std::unique_ptr<ChannelLayout> outLayout_;
    GraphPtr graph_;
    // Both pointers are owned by graph_ and are valid only while it lives.
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    FifoPtr fifo_;
    bool running_ = false;
    // Holds AV_NOPTS_VALUE until the first pushed frame seeds it.
    int64_t nextInPts_ = AV_NOPTS_VALUE;
    int64_t nextOutPts_ = 0;
    bool outPtsKnown_ = false;
};

}  // namespace

IAELinkerFfmpeg* __gnrLinkerFfmpeg() { return new AELinkerFfmpeg(); }

void __releaseLinker(IAELinkerFfmpeg** linker) {
    if (!linker) return;
    delete *linker;
    *linker = nullptr;
}

}  // namespace QAE
