/*
 * Builds a libavfilter graph for the video path and runs bitmap subtitles through it. Begin takes
 * the graph, buffer source and sink from an init object. Crop, Scale, Rotate and the other stage
 * methods only append text to a filter description, chaining each stage on currentLabel and
 * tracking the running picture size. AddSubtitles instead creates real filter contexts linked
 * straight after chainHead. Complete parses the text stages between chainHead and the sink, or
 * links chainHead to the sink when there are none, and then configures the graph. SendFrame pushes
 * each picture and then brings every subtitle canvas up to that picture's time.
 */
#include "engine/mc_video_filter.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

// Uses default stream formatting with six significant digits: 1.5 gives "1.5" and 0.1234567 gives
// "0.123457".
std::string FormatFilterNumber(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

namespace {

// Formats one double with a printf pattern into a 64-byte buffer; longer results are cut off.
std::string Printf(const char* fmt, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), fmt, value);
    return buffer;
}

}  // namespace

MCVideoFilter::~MCVideoFilter() {
    avfilter_graph_free(&graph);
}

int MCVideoFilterPlus::Begin(IVideoFilterInit* init) {
    // The init object creates the graph, source and sink. chainHead starts at the source, so
    // subtitle stages attach directly to it.
    graphInit = init;
    int rc = init->InitGraph(&graph, &bufferSource, &bufferSink);
    if (rc < 0) return rc;
    chainHead = bufferSource;
    return 0;
}

std::string MCVideoFilterPlus::NewLabel(const std::string& filter) {
    // One counter serves all stages, so labels stay unique: the first crop is crop0, and a scale
    // added after it is scale1.
    return filter + std::to_string(stageCounter++);
}

// Appends one stage as "[in…]filter=k=v:…[out…];", makes its last output the current label and
// returns its new labels. Example: Scale(640,360) on label in with the counter at 0 appends
// "[in]scale=w=640:h=360[scale0];". Each input label adds one to labelUses and each new output
// subtracts one, for Complete's check. outputCount must be at least 1.
std::vector<std::string> MCVideoFilterPlus::AddStage(const std::string& filter, const std::vector<std::string>& inputs,
                                                     const Options& options, int outputCount) {
    std::vector<std::string> outputs;
    for (int i = 0; i < outputCount; ++i) outputs.push_back(NewLabel(filter));
    for (const std::string& in : inputs) description += "[" + in + "]";
    description += filter;
    if (!options.empty()) {
        description += "=";
        for (size_t i = 0; i < options.size(); ++i) {
            if (i) description += ":";
            // An empty key writes the value alone, as a positional option.
            if (!options[i].first.empty()) description += options[i].first + "=";
            description += options[i].second;
        }
    }
    for (const std::string& out : outputs) description += "[" + out + "]";
    description += ";";
    for (const std::string& in : inputs) ++labelUses[in];
    for (const std::string& out : outputs) --labelUses[out];
    currentLabel = outputs.back();
    return outputs;
}

void MCVideoFilterPlus::Crop(int width, int height, int x, int y) {
    // Width and height are rounded down to even numbers, so 641×361 becomes 640×360; the offsets
    // are left as given.
    width &= ~1;
    height &= ~1;
    AddStage("crop", {currentLabel},
             {{"w", std::to_string(width)}, {"h", std::to_string(height)}, {"x", std::to_string(x)},
              {"y", std::to_string(y)}});
    currentWidth = width;
    currentHeight = height;
}

void MCVideoFilterPlus::Pad(int width, int height, int x, int y) {
    AddStage("pad", {currentLabel},
             {{"w", std::to_string(width)},
              {"h", std::to_string(height)},
              {"x", std::to_string(x)},
              {"y", std::to_string(y)},
              {"color", "#000000"}});
    currentWidth = width;
    currentHeight = height;
}

void MCVideoFilterPlus::Scale(int width, int height) {
    AddStage("scale", {currentLabel}, {{"w", std::to_string(width)}, {"h", std::to_string(height)}});
    currentWidth = width;
    currentHeight = height;
}

void MCVideoFilterPlus::Rotate(double degrees) {
    const double rad = degrees * M_PI / 180.0;
    // The new size is the truncated bounding box of the rotated picture; at 90 degrees, 1920×1080
    // becomes 1080×1920.
    const int w = currentWidth, h = currentHeight;
    const int newWidth = static_cast<int>(std::trunc(std::fabs(std::cos(rad) * w) + std::fabs(std::sin(rad) * h)));
    const int newHeight = static_cast<int>(std::trunc(std::fabs(std::cos(rad) * h) + std::fabs(std::sin(rad) * w)));
    // Within one degree of 90, 180 or 270, transpose or flips are used. Within one degree of 0,
    // nothing is added and the size stays the same. Any other angle goes to the rotate filter.
    if (std::fabs(degrees - 90) <= 1) {
        AddStage("transpose", {currentLabel}, {{"dir", "clock"}});
    } else if (std::fabs(degrees - 180) <= 1) {
        // vflip takes hflip's output because each AddStage moves currentLabel forward.
        AddStage("hflip", {currentLabel}, {});
        AddStage("vflip", {currentLabel}, {});
    } else if (std::fabs(degrees - 270) <= 1) {
        AddStage("transpose", {currentLabel}, {{"dir", "cclock"}});
    } else if (std::fabs(degrees) > 1) {
        AddStage("rotate", {currentLabel},
                 {{"angle", Printf("%f*PI/180", degrees)},
                  {"out_w", std::to_string(newWidth)},
                  {"out_h", std::to_string(newHeight)}});
    } else {
        return;
    }
    currentWidth = newWidth;
    currentHeight = newHeight;
}

void MCVideoFilterPlus::Deinterlace() { AddStage("yadif", {currentLabel}, {}); }

void MCVideoFilterPlus::ColorBalance(double red, double green, double blue) {
    // Each channel's value is used for its shadows, midtones and highlights alike.
    const std::string r = FormatFilterNumber(red), g = FormatFilterNumber(green), b = FormatFilterNumber(blue);
    AddStage("colorbalance", {currentLabel},
             {{"rs", r}, {"rm", r}, {"rh", r}, {"gs", g}, {"gm", g}, {"gh", g}, {"bs", b}, {"bm", b}, {"bh", b}});
}

void MCVideoFilterPlus::ChangeTimestamps(double speed) {
    // Timestamps are scaled by 1/speed; speed 2 gives "0.500000*PTS", which halves the duration.
    AddStage("setpts", {currentLabel}, {{"", Printf("%f*PTS", 1.0 / speed)}});
}

void MCVideoFilterPlus::Eq(double contrast, double brightness, double saturation) {
    AddStage("eq", {currentLabel},
             {{"contrast", FormatFilterNumber(contrast)},
              {"brightness", FormatFilterNumber(brightness)},
              {"saturation", FormatFilterNumber(saturation)}});
}

void MCVideoFilterPlus::Palette(bool useFile, const std::string& paletteFile) {
    if (useFile) {
        // The path is put in single quotes, with backslashes doubled and colons escaped for the
        // filter description parser.
        std::string quoted = "'";
        for (char c : paletteFile) {
            if (c == '\\')
                quoted += "\\\\";
            else if (c == ':')
                quoted += "\\:";
            else if (c == '\'')
                quoted += "'\\\\\\''";  // leave the quotes, one escaped quote, back in
            else
                quoted += c;
        }
        quoted += "'";
        // The current label is saved first because the movie stage replaces it.
        const std::string input = currentLabel;
        // The movie stage has no input, and its output feeds the second input of paletteuse.
        std::vector<std::string> movie = AddStage("movie", {}, {{"filename", quoted}});
        AddStage("paletteuse", {input, movie.back()}, {{"diff_mode", "rectangle"}});
    } else {
        // Without a file, the stream is split: one copy builds a palette per frame, and the other
        // is mapped through it.
        std::vector<std::string> split = AddStage("split", {currentLabel}, {}, 2);
        std::vector<std::string> gen =
            AddStage("palettegen", {split[0]}, {{"stats_mode", "single"}, {"reserve_transparent", "0"}});
        AddStage("paletteuse", {split[1], gen.back()}, {{"new", "1"}});
    }
}

int MCVideoFilterPlus::AddSubtitles(const std::string& path, int width, int height, AVRational sampleAspect) {
    // Before Begin there is no graph, and the call does nothing.
    if (!graph) return 0;
    auto reader = std::make_unique<MCSubtitleReader>();
    reader->path = path;
    int rc = reader->demuxer.InitDeMuxer(path.c_str(), nullptr);
    if (rc < 0) return rc;
    AVFormatContext* ic = reader->demuxer.inputContext;
    // A missing or negative container start time is taken as 0; otherwise it is subtracted from
    // every subtitle's time.
    reader->startOffsetUs = ic->start_time == AV_NOPTS_VALUE || ic->start_time < 0 ? 0 : ic->start_time;
    reader->streamIndex = reader->demuxer.subtitleStreamIndex;
    // A file without a subtitle stream fails; the reader is dropped on every early return.
    if (reader->streamIndex < 0) return AVERROR_STREAM_NOT_FOUND;
    AVStream* stream = ic->streams[reader->streamIndex];
    const AVCodecDescriptor* desc = avcodec_descriptor_get(stream->codecpar->codec_id);
    if (desc && (desc->props & AV_CODEC_PROP_TEXT_SUB)) {
        // The name is set as an option, never parsed out of an argument string, so '=', ':',
        // quotes and backslashes in it stay part of the name.
        const std::string name = "subtitles" + std::to_string(subtitleStageCounter);
        AVFilterContext* subs = avfilter_graph_alloc_filter(graph, avfilter_get_by_name("subtitles"), name.c_str());
        if (!subs) return AVERROR(ENOMEM);
        rc = av_opt_set(subs, "filename", path.c_str(), AV_OPT_SEARCH_CHILDREN);
        if (rc >= 0) rc = avfilter_init_str(subs, nullptr);
        if (rc < 0) return rc;
        rc = avfilter_link(chainHead, 0, subs, 0);
        if (rc < 0) return rc;
        // Text subtitles are drawn by the filter itself, so no reader or canvas is kept for them.
        chainHead = subs;
        ++subtitleStageCounter;
        return 0;
    }
    // Bitmap subtitles: drawn on a canvas fed beside the pictures and laid over them.
    if (sampleAspect.num == 0 || sampleAspect.den == 0) sampleAspect = AVRational{1, 1};
    // The canvas uses the display size: width 720, height 576 and aspect 16/15 reduce to 4/3, so
    // the canvas is 768×576.
    AVRational aspect{0, 1};
    av_reduce(&aspect.num, &aspect.den, static_cast<int64_t>(sampleAspect.num) * width,
              static_cast<int64_t>(sampleAspect.den) * height, INT32_MAX);
    reader->canvasHeight = height;
    reader->canvasWidth = aspect.den ? static_cast<int>(static_cast<int64_t>(height) * aspect.num / aspect.den) : width;
    rc = reader->decoder.InitDeCoder(stream->codecpar, stream->time_base, nullptr);
    if (rc < 0) return rc;
    // Only bitmap subtitles are drawn here; a codec of neither kind fails after its decoder was
    // already opened.
    if (!desc || !(desc->props & AV_CODEC_PROP_BITMAP_SUB)) return AVERROR_FILTER_NOT_FOUND;
    const int n = subtitleStageCounter;
    char args[512];
    // Canvas frames are BGRA with a microsecond time base, matching the times DrawSubtitle and
    // FeedSubtitleStage set.
    std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                  reader->canvasWidth, reader->canvasHeight, static_cast<int>(AV_PIX_FMT_BGRA), 1, 1000000, 0, 1);
    AVFilterContext* source = nullptr;
    AVFilterContext* scale = nullptr;
    AVFilterContext* overlay = nullptr;
    const std::string inName = "in" + std::to_string(n), scaleName = "scale" + std::to_string(n),
                      overlayName = "overlay" + std::to_string(n);
    // The canvas is scaled to the picture size at this point of the chain and laid over it at the
    // top-left corner.
    const std::string scaleArgs = std::to_string(currentWidth) + ":" + std::to_string(currentHeight);
    if ((rc = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), inName.c_str(), args, nullptr,
                                           graph)) < 0 ||
        (rc = avfilter_graph_create_filter(&scale, avfilter_get_by_name("scale"), scaleName.c_str(),
                                           scaleArgs.c_str(), nullptr, graph)) < 0 ||
        (rc = avfilter_graph_create_filter(&overlay, avfilter_get_by_name("overlay"), overlayName.c_str(), "0:0",
                                           nullptr, graph)) < 0)
        return rc;
    // Pictures arrive at overlay input 0 and the scaled canvas at input 1.
    if ((rc = avfilter_link(source, 0, scale, 0)) < 0 || (rc = avfilter_link(scale, 0, overlay, 1)) < 0 ||
        (rc = avfilter_link(chainHead, 0, overlay, 0)) < 0)
        return rc;
    chainHead = overlay;
    ff::FramePtr canvas = ff::MakeFrame();
    if (!canvas) return AVERROR(ENOMEM);
    // The four per-stage vectors grow together, so one index names a stage's source, reader,
    // canvas and last pushed end time; -1 means nothing has been pushed yet.
    subtitleSources.push_back(source);
    subtitleReaders.push_back(std::move(reader));
    canvases.push_back(std::move(canvas));
    canvasEndTimes.push_back(-1);
    ++subtitleStageCounter;
    return 0;
}

AVFilterGraph* MCVideoFilterPlus::Complete() {
    if (!graph) return nullptr;
    // The balance check runs on a copy. "in" counts as produced by chainHead and the current label
    // as consumed by the sink, so every label must come out at zero. Example:
    // "[in]scale…[scale0];" leaves in at +1 and scale0 at −1, which the two corrections bring to
    // zero; any dangling label makes Complete return null.
    std::map<std::string, int> uses = labelUses;
    --uses["in"];
    ++uses[currentLabel];
    bool hasTextStage = !description.empty();
    if (hasTextStage) {
        for (const auto& [label, count] : uses)
            if (count != 0) return nullptr;
        // The trailing ';' of the last stage is removed before parsing.
        description.pop_back();
    }
    int rc = 0;
    if (!hasTextStage) {
        // With no text stages, the chain ends directly in the sink.
        rc = avfilter_link(chainHead, 0, bufferSink, 0);
        if (rc < 0) return nullptr;
    } else {
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            avfilter_inout_free(&outputs);
            avfilter_inout_free(&inputs);
            return nullptr;
        }
        // The parser's terms are seen from the description's side: its open "in" input is fed by
        // chainHead, and its open output named currentLabel goes to the sink.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = chainHead;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup(currentLabel.c_str());
        inputs->filter_ctx = bufferSink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        graphInputs = {"in"};
        graphOutputs = {currentLabel};
        const unsigned before = graph->nb_filters;
        rc = avfilter_graph_parse_ptr(graph, description.c_str(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        if (rc < 0) return nullptr;
        // The parsed filters go to the front of the graph's list, in their order, ahead of the
        // source, the sink and the subtitle stages made before them.
        std::rotate(graph->filters, graph->filters + before, graph->filters + graph->nb_filters);
    }
    // Null is returned on each failure, and configured is set only after configuration succeeds.
    rc = avfilter_graph_config(graph, nullptr);
    if (rc < 0) return nullptr;
    configured = true;
    return graph;
}

namespace {

// Paints one bitmap subtitle onto a cleared BGRA canvas.
int DrawSubtitle(AVFrame* canvas, int width, int height, const AVSubtitle& sub) {
    // The canvas is reallocated for each subtitle and zeroed, so every pixel starts with zero
    // alpha.
    av_frame_unref(canvas);
    canvas->format = AV_PIX_FMT_BGRA;
    canvas->width = width;
    canvas->height = height;
    int rc = av_frame_get_buffer(canvas, 0);
    if (rc < 0) return rc;
    for (int y = 0; y < height; ++y) std::memset(canvas->data[0] + y * canvas->linesize[0], 0, width * 4);
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* r = sub.rects[i];
        // Non-bitmap rectangles and rectangles reaching outside the canvas are skipped with a
        // warning, not clipped.
        if (r->type != SUBTITLE_BITMAP) {
            av_log(nullptr, AV_LOG_WARNING, "sub2video: non-bitmap subtitle\n");
            continue;
        }
        if (r->x < 0 || r->y < 0 || r->x + r->w > width || r->y + r->h > height) {
            av_log(nullptr, AV_LOG_WARNING, "sub2video: rectangle (%d %d %d %d) overflowing %d %d\n", r->x, r->y,
                   r->w, r->h, width, height);
            continue;
        }
        const uint32_t* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
        for (int y = 0; y < r->h; ++y) {
            uint32_t* dst = reinterpret_cast<uint32_t*>(canvas->data[0] + (r->y + y) * canvas->linesize[0]) + r->x;
            const uint8_t* src = r->data[0] + y * r->linesize[0];
            // Each index byte is looked up in the rectangle's palette, and the entries are written
            // directly as BGRA pixels.
            for (int x = 0; x < r->w; ++x) dst[x] = palette[src[x]];
        }
    }
    canvas->pts = sub.pts;
    // An unknown end is treated as 500 ms. The duration is end minus start in milliseconds, turned
    // into microseconds: start 0 and end 2000 give 2000000.
    const uint32_t end = sub.end_display_time == UINT32_MAX ? 500 : sub.end_display_time;
    canvas->pkt_duration = av_rescale_q(static_cast<int64_t>(end) - sub.start_display_time, AVRational{1, 1000},
                                    AVRational{1, 1000000});
    return 0;
}

}  // namespace

int MCVideoFilterPlus::FeedSubtitleStage(size_t stage, int64_t t) {
    MCSubtitleReader& reader = *subtitleReaders[stage];
    AVFrame* canvas = canvases[stage].get();
    // Nothing is done while the last push still covers time t.
    if (canvasEndTimes[stage] != -1 && canvasEndTimes[stage] >= t) return 0;
    ff::PacketPtr packet = ff::MakePacket();
    // Subtitles are read until the canvas covers t or reading ends. A canvas that starts after t
    // also ends the loop and is pushed early.
    while (!reader.finished && (canvas->pts == AV_NOPTS_VALUE || !canvas->buf[0] ||
                                canvas->pts + canvas->pkt_duration < t)) {
        AVSubtitle sub{};
        int rc = AVERROR(EAGAIN);
        while (rc == AVERROR(EAGAIN)) {
            int read = reader.demuxer.GetStreamPacket(packet.get());
            // At end of file the decoder is flushed once; if it yields nothing, the reader is
            // finished for good.
            if (read == AVERROR_EOF) {
                reader.decoder.SendPacket(nullptr);
                rc = reader.decoder.ReceiveFrame(nullptr, &sub);
                if (rc != 0) reader.finished = true;
                break;
            }
            if (read < 0) return read;
            // Packets from the subtitle file's other streams are skipped.
            if (packet->stream_index != reader.streamIndex) continue;
            reader.decoder.SendPacket(packet.get());
            rc = reader.decoder.ReceiveFrame(nullptr, &sub);
            // AVERROR_EOF from the decoder is treated as needing more input.
            if (rc == AVERROR_EOF) rc = AVERROR(EAGAIN);
        }
        if (reader.finished) break;
        if (rc < 0) return rc;
        // Subtitle times are made relative to the subtitle file's start time.
        sub.pts -= reader.startOffsetUs;
        rc = DrawSubtitle(canvas, reader.canvasWidth, reader.canvasHeight, sub);
        avsubtitle_free(&sub);
        if (rc < 0) return rc;
    }
    // After the last subtitle, a canvas that has ended is moved to start at its old end and
    // stretched up to t, so the last picture stays shown.
    if (reader.finished && canvas->buf[0] && canvas->pts != AV_NOPTS_VALUE && canvas->pts + canvas->pkt_duration < t) {
        canvas->pts += canvas->pkt_duration;
        canvas->pkt_duration = t - canvas->pts;
    }
    if (!canvas->buf[0]) return 0;
    // At most one second per push; the rest follows with the next pictures.
    ff::FramePtr push = ff::MakeFrame();
    if (!push || av_frame_ref(push.get(), canvas) < 0) return AVERROR(ENOMEM);
    // Example: a canvas at 0 lasting 2.5 s is pushed as 0–1 s, then kept at 1 s with 1.5 s left
    // for the next call.
    if (canvas->pkt_duration > 1000000) {
        push->pkt_duration = 1000000;
        canvas->pts += 1000000;
        canvas->pkt_duration -= 1000000;
    }
    // canvasEndTimes keeps the end of what was pushed, and the next call checks it at the top.
    canvasEndTimes[stage] = push->pts + push->pkt_duration;
    return av_buffersrc_add_frame(subtitleSources[stage], push.get());
}

int MCVideoFilterPlus::SendFrame(AVFrame* frame) {
    // Picture time in microseconds from currentTimeBase; a null frame, or one without a timestamp,
    // counts as time 0.
    const int64_t t = frame && frame->pts != AV_NOPTS_VALUE
                          ? av_rescale_q(frame->pts, currentTimeBase, AVRational{1, 1000000})
                          : 0;
    // The picture is pushed before the canvases, so a push failure returns before any subtitle is
    // read.
    int rc = av_buffersrc_add_frame(bufferSource, frame);
    if (rc < 0) return rc;
    for (size_t i = 0; i < subtitleReaders.size(); ++i) {
        int stageRc = FeedSubtitleStage(i, t);
        // End of file from a stage is not treated as an error.
        if (stageRc < 0 && stageRc != AVERROR_EOF) {
            // A failed push is the caller's failure; a reading failure only skips this picture.
            if (stageRc != AVERROR(EIO) && stageRc != AVERROR_INVALIDDATA) return stageRc;
        }
    }
    return 0;
}
