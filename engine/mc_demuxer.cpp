#include "engine/mc_demuxer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "engine/ff_ptr.h"
#include "engine/mc_codec_caps.h"
#include "engine/mc_fmt_bugfixer.h"
#include "win32/regular_file.h"
#include "win32/unique_fd.h"

namespace {

constexpr const char* kPlaceInit = "MCDeMuxerBase::InitDeMuxer";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

namespace mc {

void RepairVideoCodecTags(AVFormatContext* ctx) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVCodecParameters* par = ctx->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->codec_id != AV_CODEC_ID_NONE || par->codec_tag == 0) continue;
        uint32_t tag = par->codec_tag;
        if (tag == MKTAG('H', '2', '6', '4'))
            par->codec_id = AV_CODEC_ID_H264;
        else if (tag == MKTAG('H', '2', '6', '5') || tag == MKTAG('X', '2', '6', '5') || tag == MKTAG('x', '2', '6', '5') ||
                 tag == MKTAG('H', 'E', 'V', 'C'))
            par->codec_id = AV_CODEC_ID_HEVC;
    }
}

}  // namespace mc

MCDeMuxerBase::MCDeMuxerBase(const std::atomic<bool>* keepRunningFlag) : keepRunning(keepRunningFlag) {}

MCDeMuxerBase::~MCDeMuxerBase() {
    if (inputContext) avformat_close_input(&inputContext);
}

int MCDeMuxerBase::InterruptCallback(void* opaque) {
    auto* self = static_cast<MCDeMuxerBase*>(opaque);
    if (!self) return 0;
    if (self->abortRequested.load(std::memory_order_relaxed)) return 1;
    if (self->keepRunning && !self->keepRunning->load(std::memory_order_relaxed)) return 1;
    return 0;
}

bool MCDeMuxerBase::ForcesMpegTs(const std::string& path) {
    std::string ext = mc::GetFileExtension(path);
    std::string lower = Lower(ext);
    return lower == "ts" || lower == "m2t" || lower == "m2ts" || lower == "mts" || lower == "mpegts" || ext == "ykv";
}

int MCDeMuxerBase::InitDeMuxer(const char* path, AVDictionary* options) {
    ff::Dictionary opts(options);
    if (!path) {
        error.Set(AVERROR(EINVAL), kPlaceInit);
        return AVERROR(EINVAL);
    }
    inputPath = path;

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        error.Set(AVERROR(ENOMEM), kPlaceInit);
        return AVERROR(ENOMEM);
    }

    av_dict_set(opts.Address(), "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    av_dict_set(opts.Address(), "probesize", "100M", AV_DICT_DONT_OVERWRITE);

    const bool forced = ForcesMpegTs(inputPath);
    int rc = OpenAndReadStreamInfo(raw, forced ? av_find_input_format("mpegts") : nullptr, opts.Get());
    if (forced && rc < 0) {
        // The MPEG-TS demuxer accepts any bytes and only fails when it finds no packets, so a
        // file that is not MPEG-TS is opened again with automatic detection.
        raw = avformat_alloc_context();
        if (!raw) {
            error.Set(AVERROR(ENOMEM), kPlaceInit);
            return AVERROR(ENOMEM);
        }
        rc = OpenAndReadStreamInfo(raw, nullptr, opts.Get());
    }
    if (rc < 0) {
        error.Set(rc, kPlaceInit);
        return rc;
    }
    ff::InputContextPtr ctx(pending_.release());

    if (ctx->pb) ctx->pb->eof_reached = 0;

    videoStreamIndex = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, videoStreamIndex, -1, nullptr, 0);
    audioStreamIndex = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_AUDIO, audioStreamIndex, videoStreamIndex, nullptr, 0);
    subtitleStreamIndex = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_SUBTITLE, subtitleStreamIndex,
                                              audioStreamIndex >= 0 ? audioStreamIndex : videoStreamIndex, nullptr, 0);
    if (videoStreamIndex < 0) videoStreamIndex = -1;
    if (audioStreamIndex < 0) audioStreamIndex = -1;
    if (subtitleStreamIndex < 0) subtitleStreamIndex = -1;

    if (ctx->iformat && ctx->iformat->name) {
        FmtBugfixerRegistry registry = MakeFmtBugfixerRegistry();
        if (std::shared_ptr<IFmtBugfixer> fixer = CreateFmtBugfixer(registry, ctx->iformat->name)) fixer->Fix(ctx.get());
    }

    if (inputContext) avformat_close_input(&inputContext);
    inputContext = ctx.release();
    return 0;
}

namespace {

// The frame length an ALAC stream's cookie states (0 when it has none), read where the decoder
// reads it: after the atom's size, tag and version.
uint32_t AlacCookieFrameLength(const AVCodecParameters* par) {
    if (par->codec_id != AV_CODEC_ID_ALAC || !par->extradata || par->extradata_size < 16) return 0;
    const uint8_t* b = par->extradata + 12;
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// Decoder options for reading the streams' information: the stream-information step decodes
// the first packets, and an ALAC decoder would make each as long as its cookie states. Past
// the longest frame an encoder writes, the decoder refuses the frame before decoding it.
class StreamInfoOptions {
public:
    explicit StreamInfoOptions(const AVFormatContext* ctx) : dicts_(ctx->nb_streams, nullptr) {
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVCodecParameters* par = ctx->streams[i]->codecpar;
            if (par->codec_id != AV_CODEC_ID_ALAC) continue;
            const int channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 8;
            av_dict_set_int(&dicts_[i], "max_samples", int64_t(kMCLongestAlacFrame) * channels, 0);
        }
    }
    ~StreamInfoOptions() {
        for (AVDictionary*& d : dicts_) av_dict_free(&d);
    }
    StreamInfoOptions(const StreamInfoOptions&) = delete;
    StreamInfoOptions& operator=(const StreamInfoOptions&) = delete;
    AVDictionary** Get() { return dicts_.empty() ? nullptr : dicts_.data(); }

private:
    std::vector<AVDictionary*> dicts_;
};

}  // namespace

bool MCStatesFramesNoEncoderWrites(const AVCodecParameters* parameters) {
    return parameters && AlacCookieFrameLength(parameters) > kMCLongestAlacFrame;
}

int MCDeMuxerBase::OpenAndReadStreamInfo(AVFormatContext* raw, const AVInputFormat* format, const AVDictionary* options) {
    raw->interrupt_callback.callback = &MCDeMuxerBase::InterruptCallback;
    raw->interrupt_callback.opaque = this;
    ff::Dictionary opts;
    av_dict_copy(opts.Address(), options, 0);
    // The source is read through a descriptor of its regular file, opened without waiting: a
    // FIFO or a device under the name is refused instead of holding the open for ever. The
    // name still goes to the open, for the format probe and the context's url.
    win32::UniqueFd fd(win32::OpenRegularFileForReading(inputPath));
    if (!fd) {
        const int failure = errno;
        avformat_free_context(raw);
        // EINVAL from this open means the name holds no regular file: that has its own code.
        return failure == EINVAL ? kMCErrorSourceNotRegularFile : AVERROR(failure);
    }
    AVIOContext* io = nullptr;
    int rc = avio_open2(&io, win32::FdPath(fd.get()).c_str(), AVIO_FLAG_READ, &raw->interrupt_callback, nullptr);
    fd.reset();
    if (rc < 0) {
        avformat_free_context(raw);
        return rc;
    }
    raw->pb = io;
    rc = avformat_open_input(&raw, inputPath.c_str(), format, opts.Address());
    if (rc < 0) {
        // A header the disk could not read is no damaged header: the reader's error says so.
        rc = ReaderError(io, rc);
        avio_closep(&io);  // the context is freed by the failed open, our reader is not
        return rc;
    }
    ff::InputContextPtr ctx(raw);
    // From here the context owns its reader and closes it with itself, as for one it opened.
    if (ctx->iformat && (ctx->iformat->flags & AVFMT_NOFILE) == 0) ctx->flags &= ~AVFMT_FLAG_CUSTOM_IO;
    mc::RepairVideoCodecTags(ctx.get());
    StreamInfoOptions infoOptions(ctx.get());
    rc = avformat_find_stream_info(ctx.get(), infoOptions.Get());
    if (rc < 0) return ReaderError(ctx->pb, rc);
    if (format && ctx->nb_streams == 0) return AVERROR_STREAM_NOT_FOUND;
    pending_ = std::move(ctx);
    return 0;
}

void MCDeMuxerBase::RequestAbort() { abortRequested.store(true, std::memory_order_relaxed); }

int MCDeMuxerBase::GetStreamPacket(AVPacket* packet) {
    if (!packet) return AVERROR(EINVAL);
    av_packet_unref(packet);
    if (!inputContext) return 0;
    int rc = av_read_frame(inputContext, packet);
    // A read the disk refused loses what it held, whether the demuxer then made a packet of
    // what came before, took the fault for the end of the file or skipped past it: the
    // reader's error ends the input.
    if (ReaderFailed()) {
        av_packet_unref(packet);
        rc = ReaderError(inputContext->pb, rc);
        error.Set(rc, "MCDeMuxerBase::GetStreamPacket");
        return rc;
    }
    if (rc >= 0) {
        if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
        return rc;
    }
    if (rc == AVERROR_EOF || rc == AVERROR(EAGAIN)) {
        error.SetCodeOnly(rc);
        return rc;
    }
    // Some demuxers (RealMedia's) call a packet that runs past the end of the file an I/O
    // error. When the reader met the end of the file and no fault of its own, the file ends
    // early: its data is incomplete, which is invalid data.
    const AVIOContext* pb = inputContext->pb;
    if (rc == AVERROR(EIO) && pb && pb->eof_reached) rc = AVERROR_INVALIDDATA;
    error.Set(rc, "MCDeMuxerBase::GetStreamPacket");
    return rc;
}

int MCDeMuxerBase::ReaderError(const AVIOContext* reader, int otherwise) {
    // The reader keeps the first failure of a read, and seeks do not clear it; the end of the
    // file is none, and neither is a stop, which ends the run as a stop.
    return reader && reader->error < 0 && reader->error != AVERROR_EXIT ? reader->error : otherwise;
}

bool MCDeMuxerBase::ReaderFailed() const { return inputContext && ReaderError(inputContext->pb, 0) < 0; }

bool MCDeMuxerBase::ReachedEndOfFile() const {
    const AVIOContext* pb = inputContext ? inputContext->pb : nullptr;
    return pb && pb->eof_reached && !ReaderFailed();
}

int MCDeMuxerBase::GetAttachedPic(AVPacket* packet) {
    if (!packet) return AVERROR(EINVAL);
    av_packet_unref(packet);
    if (!inputContext) return 0;
    AVStream* source = nullptr;
    if (videoStreamIndex >= 0 && videoStreamIndex < static_cast<int>(inputContext->nb_streams) &&
        (inputContext->streams[videoStreamIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        source = inputContext->streams[videoStreamIndex];
    } else {
        for (unsigned i = 0; i < inputContext->nb_streams && !source; ++i)
            if (inputContext->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) source = inputContext->streams[i];
    }
    if (!source) return 0;
    int rc = av_packet_ref(packet, &source->attached_pic);
    if (rc < 0) error.Set(rc, "MCDeMuxerBase::GetAttachedPic");
    return rc;
}

void MCDeMuxerBase::DiscardStream(int streamIndex) {
    if (!inputContext || streamIndex < 0 || streamIndex >= static_cast<int>(inputContext->nb_streams)) return;
    inputContext->streams[streamIndex]->discard = AVDISCARD_ALL;
}

int MCDeMuxerBase::SeekStream(int streamIndex, int64_t timestamp, bool flag) {
    (void)flag;  // the seek is always backward
    if (!inputContext) {
        error.Set(AVERROR(EINVAL), "MCDeMuxerBase::SeekStream");
        return AVERROR(EINVAL);
    }
    int rc = avformat_seek_file(inputContext, streamIndex, INT64_MIN, timestamp, INT64_MAX, AVSEEK_FLAG_BACKWARD);
    if (rc != 0) error.Set(rc, "MCDeMuxerBase::SeekStream");
    return rc;
}
