/*
 * Hooks that the state machine calls on each transition between its states. ConvertHook reports
 * progress for a forward run and drops decoded video frames to lower the frame rate. Progress is
 * measured against ContainerDuration, or against bytes read when that is 0. UpEndHook plays the
 * input backwards: it seeks to a window ending at windowStartUs and stacks every frame decoded
 * before that point. It then hands the stacks out last-first and moves the window earlier until it
 * reaches the input's start. Both hooks call CheckCancel at the end of every call and return 0.
 */
#include "engine/mc_hooks.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/mc_codec_caps.h"
#include "engine/mc_media_converter.h"
#include "engine/mc_text.h"

namespace {

// Microseconds of a "HH:MM:SS.fraction" text (the per-track DURATION tag of Matroska); -1
// when the text is not one.
int64_t ParseDurationTag(const char* text) {
    int h = 0, min = 0;
    double sec = 0;
    // Example: "01:02:03.5" gives (3600 + 120) * 1000000 + 3500000 = 3723500000 microseconds. A
    // negative part, or fewer than three fields, gives -1.
    if (!text || std::sscanf(text, "%d:%d:%lf", &h, &min, &sec) != 3 || h < 0 || min < 0 || sec < 0) return -1;
    return (static_cast<int64_t>(h) * 3600 + min * 60) * AV_TIME_BASE + static_cast<int64_t>(sec * AV_TIME_BASE);
}

// What progress is measured against: the end of the longest stream, so a track that outlasts
// the container's announced duration does not hold the row at 100 % while it is converted.
// 0 when nothing is known (progress then counts bytes).
int64_t ContainerDuration(const MCStateMachine& m) {
    if (!m.demuxer || !m.demuxer->inputContext) return 0;
    const AVFormatContext* ic = m.demuxer->inputContext;
    // The result starts from the container duration, and each stream can only raise it.
    int64_t total = ic->duration == AV_NOPTS_VALUE ? 0 : ic->duration;
    const int64_t start = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* s = ic->streams[i];
        // Cover pictures have no timeline and are skipped.
        if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        int64_t end = -1;
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0) {
            const int64_t first = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
            // The stream's end in microseconds, counted from the container start. With time base
            // 1/1000, start 0 and duration 125000 this is 125000000, which beats a container
            // duration of 120 s.
            end = av_rescale_q(first + s->duration, s->time_base, AV_TIME_BASE_Q) - start;
        } else if (const AVDictionaryEntry* tag = av_dict_get(s->metadata, "DURATION", nullptr, 0)) {
            // A stream without a duration falls back to its DURATION tag; an unparsable tag gives
            // -1, which never raises the total.
            end = ParseDurationTag(tag->value);
        }
        if (end > total) total = end;
    }
    return total;
}

}  // namespace

void CheckCancel(MCMediaConverter* owner, MCStateMachine& machine) {
    // This runs on every hook call, so a cleared flag takes effect at the next state step.
    if (owner && !owner->enabled.load()) machine.Stop();
}

void ConvertHook::Report(MCStateMachine& m, int64_t done) {
    if (!owner) return;
    // The done value counts only against a known duration. Without one, both values come from byte
    // counters, so callers may pass 0 as done.
    const int64_t duration = ContainerDuration(m);
    if (duration != 0)
        owner->ReportProgress(name, done, duration);
    else
        owner->ReportProgress(name, m.bytesRead, m.inputFileSize);
}

int ConvertHook::OnState(MCStateMachine& m) {
    const int prev = m.previousState;
    const int cur = m.currentState;
    // Leaving Init means the input is open, so the row name and the spacing between kept video
    // frames are fixed here once.
    if (prev == kStateInit) {
        name = mc::Utf8ToWide(m.inputPath);
        AVStream* video = m.inputStreams[AVMEDIA_TYPE_VIDEO];
        if (video && m.demuxer) {
            AVRational fps = mc::NormalizeFrameRate(video, av_guess_frame_rate(m.demuxer->inputContext, video, nullptr));
            // An unusable guessed rate falls back to 25 fps.
            if (fps.num <= 0 || fps.den <= 0) fps = AVRational{25, 1};
            AVRational factor = av_d2q(m.params.frameRateFactor, 1000);
            // Only a factor below 1 thins the frames; 1 or above, or a factor av_d2q cannot
            // express, keeps every frame.
            if (factor.num <= 0 || factor.den <= 0 || m.params.frameRateFactor >= 1) factor = AVRational{1, 1};
            // One frame at the reduced rate: 30 fps with factor 0.5 gives (1/30) / (1/2) = 1/15 s.
            frameDuration = av_div_q(av_inv_q(fps), factor);
        }
    } else if (prev == kStateDeMux) {
        // The countdown starts at 0, so the first demux step reports, and after that one step in
        // every progressInterval + 1 does.
        if (--demuxCountdown < 0) {
            demuxCountdown = m.params.progressInterval;
            const int64_t duration = ContainerDuration(m);
            // When the packet goes straight to Mux, its DTS in the output stream's time base gives
            // a second report. ReportProgress ignores any report whose ratio is below the last
            // one.
            Report(m, m.lastDtsUs);
            if (cur == kStateMux && duration != 0 && m.currentStream >= 0 && m.outputStreams[m.currentStream] &&
                m.packet->dts != AV_NOPTS_VALUE)
                owner ? (void)owner->ReportProgress(
                            name, av_rescale_q(m.packet->dts, m.outputStreams[m.currentStream]->time_base, AV_TIME_BASE_Q),
                            duration)
                      : (void)0;
        }
    } else if (prev == kStateDeCode && cur == kStateConvert && m.currentStream == AVMEDIA_TYPE_VIDEO &&
               m.frame->pts != AV_NOPTS_VALUE && frameDuration.num > 0) {
        AVStream* in = m.inputStreams[AVMEDIA_TYPE_VIDEO];
        // This is the frame's index on the reduced-rate grid; a frame whose index is not above the
        // last kept one is dropped.
        const int64_t index = av_rescale_q(m.frame->pts, in->time_base, frameDuration);
        if (index > lastFrameIndex) {
            lastFrameIndex = index;
        } else {
            // To drop the frame, it is released and the machine is set back to DeCode, so the
            // frame is never converted or encoded.
            av_frame_unref(m.frame.get());
            m.previousState = kStateConvert;
            m.currentState = kStateDeCode;
        }
    } else if (prev == kStateEnCode && cur == kStateMux) {
        // Same throttling as the demux branch, counted separately for encoded packets.
        if (--muxCountdown < 0) {
            muxCountdown = m.params.progressInterval;
            const int slot = m.currentStream;
            // With a known duration, the packet's DTS in the encoder's time base is the done
            // value; without one, Report(m, 0) falls back to bytes read.
            if (slot >= 0 && m.encoders[slot] && m.packet->dts != AV_NOPTS_VALUE && ContainerDuration(m) != 0)
                Report(m, av_rescale_q(m.packet->dts, m.encoders[slot]->context->time_base, AV_TIME_BASE_Q));
            else if (ContainerDuration(m) == 0)
                Report(m, 0);
        }
    }
    CheckCancel(owner, m);
    return 0;
}

void UpEndHook::StatePrepare(MCStateMachine& m) {
    // The first window ends at the stream end, because lowestUs is still INT64_MAX. Each later
    // window ends 100 microseconds before the earliest frame time seen in the previous window.
    windowStartUs = (lowestUs == INT64_MAX ? ContainerDuration(m) : lowestUs) - 100;
    // lowestUs restarts at the window end, so only frames decoded before that point can lower it.
    lowestUs = windowStartUs;
    flushIndex = -1;
    finishedStreams = 0;
    // Slots without an output stream count as finished at once, so finishedStreams reaches
    // kMCMediaTypeSlots when every output stream has passed the window end.
    for (int s = 0; s < kMCMediaTypeSlots; ++s) {
        streamFinished[s] = false;
        // The decoders are flushed so no frame left from the previous position comes out after the
        // seek.
        if (m.decoders[s]) m.decoders[s]->Flush();
        if (!m.outputStreams[s]) {
            streamFinished[s] = true;
            ++finishedStreams;
        }
    }
    if (m.imageConverter && m.decoders[AVMEDIA_TYPE_VIDEO] && m.encoders[AVMEDIA_TYPE_VIDEO]) {
        // The image converter is rebuilt for each window without subtitleSource; -1 leaves its
        // held timestamps unseeded.
        m.imageConverter->processParams.subtitleSource.clear();
        m.imageConverter->Init(m.decoders[AVMEDIA_TYPE_VIDEO]->context.get(),
                               m.encoders[AVMEDIA_TYPE_VIDEO]->context.get(), -1);
    }
    // After a seek to a point above 0, the first audio frame before the window end is discarded
    // (see OnState).
    skipFirstAudio = windowStartUs > 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // The seek goes to kWindowUs before the window end. There are up to 10 attempts with 100
        // ms pauses between them, after which the run goes to Error.
        if (m.demuxer->SeekStream(-1, windowStartUs - kWindowUs, true) >= 0) return;
        if (attempt < 9) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m.previousState = kStateInit;
    m.currentState = kStateError;
}

int UpEndHook::OnState(MCStateMachine& m) {
    if (m.previousState == kStateError && m.currentState == kStateInit) name = mc::Utf8ToWide(m.inputPath);
    if (m.currentState == kStateInit) {
        // Stacking and reversing need decoded frames with their source times, so stream copy and
        // zero-based timestamps are turned off.
        m.params.copyWhenCodecMatches = false;
        m.params.zeroBasedTimestamps = false;
    }
    // A frame was decoded: stack it for this window instead of converting it now.
    if (m.previousState == kStateDeCode && m.currentState == kStateConvert) {
        const int slot = m.currentStream;
        AVFrame* f = m.frame.get();
        int64_t t = AV_NOPTS_VALUE;
        // Audio pts are read in samples (time base 1/sample_rate), while other slots use their
        // input stream's time base. A frame without pts gets no time and is only released.
        if (slot == AVMEDIA_TYPE_AUDIO && f->sample_rate > 0 && f->pts != AV_NOPTS_VALUE)
            t = av_rescale_q(f->pts, AVRational{1, f->sample_rate}, AV_TIME_BASE_Q);
        else if (slot >= 0 && m.inputStreams[slot] && f->pts != AV_NOPTS_VALUE)
            t = av_rescale_q(f->pts, m.inputStreams[slot]->time_base, AV_TIME_BASE_Q);
        if (t != AV_NOPTS_VALUE && (slot == AVMEDIA_TYPE_VIDEO || slot == AVMEDIA_TYPE_AUDIO)) {
            // Frames before the window end are stacked. The first frame at or past it marks its
            // stream finished for this window, once per stream.
            if (t < windowStartUs) {
                if (slot == AVMEDIA_TYPE_AUDIO) {
                    if (skipFirstAudio)
                        skipFirstAudio = false;
                    else
                        audioFrames.Push(f);
                } else {
                    videoFrames.Push(f);
                }
            } else if (!streamFinished[slot]) {
                streamFinished[slot] = true;
                ++finishedStreams;
            }
        }
        // Every decoded frame leaves the pipeline here and the machine returns to DeCode, so
        // nothing is converted while a window is being filled.
        av_frame_unref(f);
        m.subtitle.Reset();
        m.previousState = kStateConvert;
        m.currentState = kStateDeCode;
        // A new earliest time stretches the window backwards, and its stacked size is estimated
        // against kMemoryCeiling. Example: 5 s of 1920x1080 video at 25 fps is 125 * 1920 * 1080 *
        // 3 = 777600000 bytes.
        if (t != AV_NOPTS_VALUE && t < lowestUs) {
            lowestUs = t;
            double bytes = 0;
            // The estimate uses the video decoder when there is one (3 bytes per pixel), otherwise
            // the audio decoder (sample size times channels).
            if (MCDeCoderBase* vd = m.decoders[AVMEDIA_TYPE_VIDEO].get()) {
                AVStream* vs = m.inputStreams[AVMEDIA_TYPE_VIDEO];
                AVRational fps = av_guess_frame_rate(m.demuxer->inputContext, vs, nullptr);
                const double frames = fps.den ? (windowStartUs - t) / 1e6 * av_q2d(fps) : 0;
                bytes = frames * vd->context->width * vd->context->height * 3;
            } else if (MCDeCoderBase* ad = m.decoders[AVMEDIA_TYPE_AUDIO].get()) {
                const double samples = (windowStartUs - t) / 1e6 * ad->context->sample_rate;
                bytes = samples * av_get_bytes_per_sample(ad->context->sample_fmt) * ad->context->ch_layout.nb_channels;
            }
            if (bytes > static_cast<double>(kMemoryCeiling)) {
                m.error.Set(AVERROR(ENOMEM), "UpEndHook::StatePrepare");
                m.previousState = kStateError;
                m.currentState = kStateFinished;
            }
        }
    }
    // The input ended before every stream reached the window end: drain the decoders.
    if (m.currentState == kStateFlush && !reachedStart) {
        bool draining = false;
        if (m.previousState == kStateDeMux || m.previousState == kStateDeCode) {
            m.currentStream = -1;
            // This walks the slots onward from the last drained one and stops at the next slot
            // that has both a decoder and an encoder.
            while (++flushIndex <= AVMEDIA_TYPE_DATA)
                if (m.encoders[flushIndex] && m.decoders[flushIndex]) break;
            if (flushIndex <= AVMEDIA_TYPE_DATA) {
                m.currentStream = flushIndex;
                // The packet is emptied and tagged with the slot's input stream index before
                // DeCode takes it.
                av_packet_unref(m.packet.get());
                m.packet->stream_index = m.inputStreams[flushIndex]->index;
                m.previousState = kStateFlush;
                m.currentState = kStateDeCode;
                draining = true;
            }
        }
        if (!draining) {
            // Nothing left to drain: the window is complete, hand its frames out.
            finishedStreams = kMCMediaTypeSlots;
            // Convert to DeCode leads straight into the hand-out branch below, in this same call.
            m.previousState = kStateConvert;
            m.currentState = kStateDeCode;
        }
    }
    // The window is complete: frames go out last-first.
    if (m.currentState == kStateDeCode && finishedStreams >= kMCMediaTypeSlots && !reachedStart &&
        m.previousState != kStateFlush) {
        // Audio frames are popped before video ones; a Pop result of 0 means a frame was moved
        // into m.frame.
        if (audioFrames.Pop(m.frame.get()) == 0) {
            m.currentStream = AVMEDIA_TYPE_AUDIO;
            m.previousState = kStateDeCode;
            m.currentState = kStateConvert;
        } else if (videoFrames.Pop(m.frame.get()) == 0) {
            m.currentStream = AVMEDIA_TYPE_VIDEO;
            m.previousState = kStateDeCode;
            m.currentState = kStateConvert;
        } else if (windowStartUs > m.startTimeUs) {
            m.previousState = kStateInit;
            m.currentState = kStateDeMux;
        } else {
            // The start was reached, so the machine is sent to Flush, and reachedStart keeps the
            // branches above from taking it over again.
            reachedStart = true;
            m.previousState = kStateDeMux;
            m.currentState = kStateFlush;
        }
    } else if (m.previousState == kStateConvert && m.currentState == kStateEnCode) {
        // Progress is the encoded frame's time, scaled by the playback speed, against the
        // container duration; the countdown starts at 0, so the first frame reports.
        if (--progressCountdown <= 0 && owner) {
            progressCountdown = m.params.progressInterval;
            const int slot = m.currentStream;
            if (slot >= 0 && m.encoders[slot] && m.frame->pts != AV_NOPTS_VALUE)
                owner->ReportProgress(
                    name,
                    static_cast<int64_t>(av_rescale_q(m.frame->pts, m.encoders[slot]->context->time_base,
                                                      AV_TIME_BASE_Q) *
                                         m.params.process.speed),
                    ContainerDuration(m));
        }
    }
    // This runs for the machine's first DeMux after Init and for each window change requested
    // above.
    if (m.previousState == kStateInit && m.currentState == kStateDeMux) StatePrepare(m);
    CheckCancel(owner, m);
    return 0;
}
