/*
 * Converts decoded pictures to the encoder's size, pixel format and frame rate. Init copies the
 * decoder and encoder settings and calls ConfigureFilter. ConfigureFilter starts an
 * MCVideoFilterPlus with this object as its IVideoFilterInit, whose InitGraph makes a graph with a
 * buffer source and a sink limited to the output format, and then adds the steps that
 * processParams ask for. SendFrameConvert feeds frames in and rebuilds the chain when a frame's
 * size, format, interlacing or aspect changes. GetFrameConvert pulls filtered frames and evens
 * them out to a constant rate by repeating the previous picture over gaps, using previousFrame and
 * nextFrame kept between calls.
 */
#include "engine/mc_image_convert.h"

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/opt.h>
}

int MCImageConvertBase::Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t firstPts) {
    if (!decoder || !encoder) {
        error.Set(AVERROR(EINVAL), "MCImageConvertBase::ConfigureFilter");
        return AVERROR(EINVAL);
    }
    // A held previous frame keeps its timestamp across a new Init; it is converted from the old
    // input time base to the new one.
    if (previousFrame && previousFrame->pts != AV_NOPTS_VALUE && inputTimeBase.num && decoder->pkt_timebase.num)
        previousFrame->pts = av_rescale_q(previousFrame->pts, inputTimeBase, decoder->pkt_timebase);
    filter.reset();
    inputHeight = decoder->height;
    inputWidth = decoder->width;
    // An unset decoder format is taken as YUV420P for the buffer source.
    inputPixelFormat = decoder->pix_fmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : decoder->pix_fmt;
    outputHeight = encoder->height;
    outputWidth = encoder->width;
    outputPixelFormat = encoder->pix_fmt;
    inputFrameRate = decoder->framerate;
    inputTimeBase = decoder->pkt_timebase;
    outputFrameRate = encoder->framerate;
    outputTimeBase = encoder->time_base;
    inputSampleAspect = decoder->sample_aspect_ratio;
    // Both frames are made once and then kept across Init calls, so their content carries into the
    // new configuration.
    if (!previousFrame) previousFrame = ff::MakeFrame();
    if (!nextFrame) nextFrame = ff::MakeFrame();
    if (!previousFrame || !nextFrame) {
        error.Set(AVERROR(ENOMEM), "MCImageConvertBase::ConfigureFilter");
        return AVERROR(ENOMEM);
    }
    // -1 leaves the held timestamps as they are; any other value seeds both, so the constant-rate
    // count starts there.
    if (firstPts != -1) {
        previousFrame->pts = firstPts;
        nextFrame->pts = firstPts;
    }
    return ConfigureFilter();
}

int MCImageConvertBase::InitGraph(AVFilterGraph** graphOut, AVFilterContext** sourceOut, AVFilterContext** sinkOut) {
    ff::FilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph) return AVERROR(ENOMEM);
    char args[512];
    int len = std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                            inputWidth, inputHeight, inputPixelFormat, inputTimeBase.num, inputTimeBase.den,
                            inputSampleAspect.num, inputSampleAspect.den);
    // The frame rate is appended only when both of its parts are nonzero and the first text
    // fitted, since len then marks where that text ends.
    if (inputFrameRate.num && inputFrameRate.den && len > 0 && len < static_cast<int>(sizeof(args)))
        std::snprintf(args + len, sizeof(args) - len, ":frame_rate=%d/%d", inputFrameRate.num, inputFrameRate.den);
    // With a GIF palette, scaling inside this graph uses bilinear swscale flags.
    if (processParams.gifPalette) graph->scale_sws_opts = av_strdup("flags=bilinear");
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    // On any failure below, graph still owns the graph and frees it; the out parameters are
    // written only on success.
    int rc = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "bufferh", args, nullptr,
                                          graph.get());
    if (rc < 0) return rc;
    rc = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "buffersinkh", nullptr, nullptr,
                                      graph.get());
    if (rc < 0) return rc;
    const int formats[] = {outputPixelFormat, AV_PIX_FMT_NONE};
    // The sink accepts only the encoder's pixel format, so the graph must convert to it.
    rc = av_opt_set_int_list(sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    if (rc < 0) return rc;
    *graphOut = graph.release();
    *sourceOut = source;
    *sinkOut = sink;
    return 0;
}

int MCImageConvertBase::ConfigureFilter() {
    constexpr const char* kPlace = "MCImageConvertBase::ConfigureFilter";
    filter = std::make_unique<MCVideoFilterPlus>();
    int rc = filter->Begin(this);
    if (rc < 0) {
        filter.reset();
        error.Set(rc, kPlace);
        return rc;
    }
    // The current size and time base start at the input values, and later steps read them, such as
    // the second subtitle pass and the scaling check.
    filter->currentWidth = inputWidth;
    filter->currentHeight = inputHeight;
    filter->currentTimeBase = inputTimeBase;
    const MCVideoProcessParams& p = processParams;
    if (interlaced) filter->Deinterlace();
    // subtitleSource is drawn at the input size before the colour and rotation steps, while
    // subtitleFile is drawn after rotation at the size then current.
    if (!p.subtitleSource.empty()) {
        rc = filter->AddSubtitles(p.subtitleSource, inputWidth, inputHeight, inputSampleAspect);
        if (rc < 0) {
            error.Set(rc, kPlace);
            return rc;
        }
    }
    if (p.colorBalance[0] != 0 || p.colorBalance[1] != 0 || p.colorBalance[2] != 0)
        filter->ColorBalance(p.colorBalance[0], p.colorBalance[1], p.colorBalance[2]);
    if (p.contrast != 1 || p.brightness != 0 || p.saturation != 1) filter->Eq(p.contrast, p.brightness, p.saturation);
    if (p.rotation + p.streamRotation != 0) filter->Rotate(p.rotation + p.streamRotation);
    if (!p.subtitleFile.empty()) {
        rc = filter->AddSubtitles(p.subtitleFile, filter->currentWidth, filter->currentHeight, inputSampleAspect);
        if (rc < 0) {
            error.Set(rc, kPlace);
            return rc;
        }
    }
    // A cropX of -1 means no crop.
    if (p.cropX != -1) filter->Crop(p.cropWidth, p.cropHeight, p.cropX, p.cropY);
    if (p.speed != 1) filter->ChangeTimestamps(p.speed);
    // The aspect counts as set only when both parts are nonzero and neither is 1: 4/3 and 32/27
    // count, while 1/1 and 2/1 do not.
    const bool sarSet = inputSampleAspect.num != 0 && inputSampleAspect.den != 0 && inputSampleAspect.num != 1 &&
                        inputSampleAspect.den != 1;
    if (filter->currentWidth != outputWidth || filter->currentHeight != outputHeight || sarSet) {
        // Letterboxing scales to the largest even size with the display aspect that fits, then
        // pads to the output size, centred. Example: 640x480 with square pixels into 1280x720 has
        // aspect 4/3, giving width 720 * 4/3 = 960, height 720, and 160 pixels of padding on each
        // side.
        if (p.keepAspect) {
            AVRational sar = inputSampleAspect;
            // A zero numerator, or a numerator and denominator of opposite signs, is treated as
            // square pixels.
            if (sar.num == 0 || (sar.num < 0) != (sar.den < 0)) sar = AVRational{1, 1};
            AVRational dar{0, 1};
            av_reduce(&dar.num, &dar.den, static_cast<int64_t>(sar.num) * filter->currentWidth,
                      static_cast<int64_t>(sar.den) * filter->currentHeight, INT32_MAX);
            int fittedWidth = static_cast<int>(av_rescale(outputHeight, dar.num, dar.den)) & ~1;
            int fittedHeight = outputHeight;
            // If the fitted picture is too wide for the output, the width is fixed and the height
            // follows, rounded down to even.
            if (fittedWidth > outputWidth) {
                fittedWidth = outputWidth;
                fittedHeight = static_cast<int>(av_rescale(outputWidth, dar.den, dar.num)) & ~1;
            }
            if (fittedWidth < 1) fittedWidth = 1;
            if (fittedHeight < 1) fittedHeight = 1;
            filter->Scale(fittedWidth, fittedHeight);
            filter->Pad(outputWidth, outputHeight, (outputWidth - fittedWidth) / 2, (outputHeight - fittedHeight) / 2);
        } else {
            filter->Scale(outputWidth, outputHeight);
        }
    }
    // The palette step comes last, after all size changes; its first argument tells whether a
    // palette file was given.
    if (p.gifPalette) filter->Palette(!p.gifPaletteFile.empty(), p.gifPaletteFile);
    if (!filter->Complete()) {
        error.Set(AVERROR_UNKNOWN, kPlace);
        return AVERROR_UNKNOWN;
    }
    return 0;
}

int MCImageConvertBase::SendFrameConvert(AVFrame* frame) {
    constexpr const char* kPlace = "MCImageConvertBase::SendFrameConvert";
    if (!frame) return AVERROR(EINVAL);
    // A frame without pts cannot be placed on the constant-rate grid, so it is released and
    // reported as EAGAIN.
    if (frame->pts == AV_NOPTS_VALUE) {
        av_frame_unref(frame);
        return AVERROR(EAGAIN);
    }
    // Only frames with picture data are compared; a frame without data is passed to SendFrame as
    // it is.
    if (frame->data[0]) {
        const bool frameInterlaced = frame->interlaced_frame != 0;
        if (frame->width != inputWidth || frame->height != inputHeight || frame->format != inputPixelFormat ||
            frameInterlaced != interlaced || av_cmp_q(frame->sample_aspect_ratio, inputSampleAspect) != 0) {
            inputWidth = frame->width;
            inputHeight = frame->height;
            inputPixelFormat = frame->format;
            interlaced = frameInterlaced;
            inputSampleAspect = frame->sample_aspect_ratio;
            // Any change of size, format, interlacing or aspect rebuilds the whole chain before
            // the frame is sent.
            int rc = ConfigureFilter();
            if (rc < 0) return rc;
        }
    }
    if (!filter || !filter->configured) {
        error.Set(AVERROR(EINVAL), kPlace);
        return AVERROR(EINVAL);
    }
    int rc = filter->SendFrame(frame);
    // EAGAIN and EOF are normal flow, so they leave error untouched.
    if (rc != 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) error.Set(rc, kPlace);
    return rc;
}

int64_t MCImageConvertBase::Index(int64_t pts) const {
    // This gives the frame number of a pts in outputTimeBase at the output rate, rounded to
    // nearest; with time base 1/90000 and 30 fps, pts 6000 is frame 2.
    return llrint(static_cast<double>(pts) * av_q2d(outputTimeBase) * av_q2d(outputFrameRate));
}

int MCImageConvertBase::GetFrameConvert(AVFrame* frame) {
    constexpr const char* kPlace = "MCImageConvertBase::GetFrameConvert";
    if (!frame || !filter) return AVERROR(EINVAL);
    av_frame_unref(frame);
    // Each pass either emits one frame, pulls one from the sink, or returns the sink's result;
    // nextFrame is empty once it has been emitted.
    for (;;) {
        // The first filtered picture also becomes previousFrame, with the seeded pts (0 if unset),
        // so any gap from that point is filled with this picture.
        if (!previousFrame->buf[0] && nextFrame->buf[0]) {
            int64_t keep = previousFrame->pts == AV_NOPTS_VALUE ? 0 : previousFrame->pts;
            int rc = av_frame_ref(previousFrame.get(), nextFrame.get());
            if (rc < 0) {
                error.Set(rc, kPlace);
                return rc;
            }
            previousFrame->pts = keep;
        }
        if (previousFrame->buf[0] && nextFrame->buf[0]) {
            const int64_t prevIndex = Index(previousFrame->pts);
            // If the next picture is due now or behind, it is emitted and then becomes
            // previousFrame.
            if (Index(nextFrame->pts) <= prevIndex + 1) {
                int rc = av_frame_ref(frame, nextFrame.get());
                if (rc < 0) {
                    error.Set(rc, kPlace);
                    return rc;
                }
                av_frame_unref(previousFrame.get());
                av_frame_move_ref(previousFrame.get(), nextFrame.get());
                return 0;
            }
            // A gap: the last picture again, one frame later.
            const int64_t pts = av_rescale_q(prevIndex + 1, av_inv_q(outputFrameRate), outputTimeBase);
            // previousFrame keeps the advanced pts. With previous at frame 10 and next at 13, the
            // calls emit copies at 11 and 12, then next at 13.
            previousFrame->pts = pts;
            int rc = av_frame_ref(frame, previousFrame.get());
            if (rc < 0) {
                error.Set(rc, kPlace);
                return rc;
            }
            return 0;
        }
        // With nothing held, the next filtered picture is pulled; EAGAIN and EOF go back to the
        // caller without an error record.
        int rc = av_buffersink_get_frame_flags(filter->bufferSink, nextFrame.get(), 0);
        if (rc < 0) {
            if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) error.Set(rc, kPlace);
            return rc;
        }
        // Sink times are moved into outputTimeBase, the base that Index works in.
        if (nextFrame->pts != AV_NOPTS_VALUE)
            nextFrame->pts = av_rescale_q(nextFrame->pts, av_buffersink_get_time_base(filter->bufferSink),
                                          outputTimeBase);
    }
}
