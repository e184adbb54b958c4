/*
 * Wraps one libavcodec decoder for one input stream and gives each decoded frame a usable time.
 * InitDeCoder opens the codec context. SendPacket moves each packet into pendingPacket and offers
 * it to the decoder. When the decoder is full, the packet is kept and ReceiveFrame sends it once a
 * receive answers EAGAIN. Video and audio frames are restamped by StampVideo and StampAudio.
 * Subtitles are not sent at all: ReceiveSubtitle decodes pendingPacket itself and keeps one
 * subtitle back so that an open end time can be closed by the next start. An AVERROR_EOF from
 * ReceiveFrame triggers Flush.
 */
#include "engine/mc_decoder.h"

#include <cstring>

MCDeCoderBase::MCDeCoderBase() : pendingPacket(ff::MakePacket()) {
    // heldSubtitle is only handed out or freed while holdingSubtitle is set.
    heldSubtitle.pts = AV_NOPTS_VALUE;
}

MCDeCoderBase::~MCDeCoderBase() {
    // A subtitle already handed out was zeroed and holdingSubtitle cleared, so its rects are never
    // freed twice.
    if (holdingSubtitle) avsubtitle_free(&heldSubtitle);
}

// The context is stored only after avcodec_open2 succeeds. On any failure the error is recorded
// under this place name and context keeps its earlier value.
int MCDeCoderBase::InitDeCoder(const AVCodecParameters* parameters, AVRational timeBase, AVDictionary* options) {
    constexpr const char* kPlace = "MCDeCoderBase::InitDeCoder";
    ff::Dictionary opts(options);
    inputTimeBase = timeBase;
    const AVCodec* codec = parameters ? avcodec_find_decoder(parameters->codec_id) : nullptr;
    if (!codec) {
        error.Set(AVERROR_DECODER_NOT_FOUND, kPlace);
        return AVERROR_DECODER_NOT_FOUND;
    }
    ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        error.Set(AVERROR(ENOMEM), kPlace);
        return AVERROR(ENOMEM);
    }
    int rc = avcodec_parameters_to_context(ctx.get(), parameters);
    if (rc < 0) {
        error.Set(rc, kPlace);
        return rc;
    }
    // Text subtitles come out as ASS. This is why ReceiveSubtitle accepts ASS rects that have no
    // width or height.
    if (codec->type == AVMEDIA_TYPE_SUBTITLE) {
        av_dict_set(opts.Address(), "sub_text_format", "ass", 0);
    } else {
        // Video and audio decoders get reference-counted frames, and threads default to "auto"
        // unless the caller set them.
        av_dict_set(opts.Address(), "refcounted_frames", "1", 0);
        // Frame and slice threads as the command line uses them.
        if (!opts.Value("threads")) av_dict_set(opts.Address(), "threads", "auto", 0);
    }
    // The decoder reads packet times in the stream's time base. StampAudio uses the same time base
    // through inputTimeBase.
    ctx->pkt_timebase = timeBase;
    rc = avcodec_open2(ctx.get(), codec, opts.Address());
    if (rc < 0) {
        error.Set(rc, kPlace);
        return rc;
    }
    context = std::move(ctx);
    return 0;
}

void MCDeCoderBase::SendPacket(AVPacket* packet) {
    if (!context) return;
    const bool isSubtitle = context->codec_type == AVMEDIA_TYPE_SUBTITLE;
    // A null packet, a packet without data or a zero-size packet all mark the end of input.
    const bool empty = !packet || !packet->data || packet->size == 0;
    if (empty) {
        endOfInput = true;
        // Video and audio drop any kept packet and put the decoder into draining with a null send.
        if (!isSubtitle) {
            av_packet_unref(pendingPacket.get());
            pendingUnsent = false;
            avcodec_send_packet(context.get(), nullptr);
            return;
        }
    }
    // A packet still kept from an earlier call is dropped here, so ReceiveFrame must drain before
    // the next SendPacket.
    av_packet_unref(pendingPacket.get());
    pendingUnsent = false;
    if (packet) av_packet_move_ref(pendingPacket.get(), packet);
    // Subtitle packets stay in pendingPacket for ReceiveSubtitle. An empty one, taken at end of
    // input, leaves it empty.
    if (isSubtitle) return;
    // A decoder that is full answers EAGAIN: keep the packet and let ReceiveFrame drain first,
    // so that a decoder which never takes it cannot hold the run in a loop.
    int rc = avcodec_send_packet(context.get(), pendingPacket.get());
    // Once abortFlag is set, a refused packet is dropped rather than kept, so ReceiveFrame stops
    // retrying it.
    if (rc == AVERROR(EAGAIN) && !abortFlag.load())
        pendingUnsent = true;
    else
        av_packet_unref(pendingPacket.get());
}

void MCDeCoderBase::StampVideo(AVFrame* frame) {
    // The delayed last picture of an MPEG program stream comes out of the drain without a
    // packet time, and its time repeats the previous picture's: it would be dropped as a
    // duplicate. It gets the time one step after the previous picture.
    const bool untimed = frame->pkt_dts == AV_NOPTS_VALUE;
    // best_effort_timestamp is preferred, then the packet DTS. Otherwise pts stays as the decoder
    // set it.
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        frame->pts = frame->best_effort_timestamp;
    else if (frame->pkt_dts != AV_NOPTS_VALUE)
        frame->pts = frame->pkt_dts;
    // Example: the pictures at 2000 and 3000 give a videoStep of 1000. An untimed picture stamped
    // 3000 then becomes 4000.
    if (untimed && lastVideoPts != AV_NOPTS_VALUE && videoStep > 0 &&
        (frame->pts == AV_NOPTS_VALUE || frame->pts <= lastVideoPts))
        frame->pts = lastVideoPts + videoStep;
    // A picture that still has no time leaves lastVideoPts and videoStep unchanged.
    if (frame->pts == AV_NOPTS_VALUE) return;
    // The step is learned only from rising times, so a repeat or a jump back never makes it zero
    // or negative.
    if (lastVideoPts != AV_NOPTS_VALUE && frame->pts > lastVideoPts) videoStep = frame->pts - lastVideoPts;
    lastVideoPts = frame->pts;
}

// Audio times are rewritten in samples, using the time base 1/sample_rate.
void MCDeCoderBase::StampAudio(AVFrame* frame) {
    // A frame without a sample rate is left untouched.
    if (frame->sample_rate <= 0) return;
    const AVRational t{1, frame->sample_rate};
    if (frame->pts != AV_NOPTS_VALUE) {
        // When inputTimeBase was never set (num 0), the pts is taken as already counted in
        // samples. Example: pts 90000 in 1/90000 at 48000 Hz becomes 48000.
        frame->pts = av_rescale_q(frame->pts, inputTimeBase.num ? inputTimeBase : t, t);
    } else if (nextAudioPts != AV_NOPTS_VALUE) {
        // A frame without a time continues from the previous one. With nextAudioPts starting at 0
        // and no audioTimeBase yet, the first such frame gets 0.
        frame->pts = audioTimeBase.num ? av_rescale_q(nextAudioPts, audioTimeBase, t) : nextAudioPts;
    }
    if (frame->pts != AV_NOPTS_VALUE) {
        audioTimeBase = t;
        // After a 1024-sample frame at 48000, the next frame without a time gets 49024.
        nextAudioPts = frame->pts + frame->nb_samples;
        frame->best_effort_timestamp = frame->pts;
    }
}

int MCDeCoderBase::ReceiveSubtitle(AVSubtitle* subtitle) {
    if (!subtitle) return AVERROR(EINVAL);
    // After end of input, the held subtitle is given out once, and later calls return AVERROR_EOF.
    if (endOfInput) {
        if (holdingSubtitle) {
            *subtitle = heldSubtitle;
            // The caller now owns the rects, so the held copy is zeroed to keep the destructor
            // from freeing them.
            std::memset(&heldSubtitle, 0, sizeof(heldSubtitle));
            heldSubtitle.pts = AV_NOPTS_VALUE;
            holdingSubtitle = false;
            return 0;
        }
        return AVERROR_EOF;
    }
    bool handedOut = false;
    if (pendingPacket->data && pendingPacket->size > 0) {
        AVSubtitle decoded{};
        int got = 0;
        int rc = avcodec_decode_subtitle2(context.get(), &decoded, &got, pendingPacket.get());
        // A decode failure is reported as EAGAIN and the packet is left in place.
        if (rc < 0) return AVERROR(EAGAIN);
        if (got) {
            bool usable = true;
            for (unsigned i = 0; i < decoded.num_rects; ++i) {
                const AVSubtitleRect* r = decoded.rects[i];
                // A bitmap rect with zero width or height makes the whole subtitle unusable.
                if (r->type != SUBTITLE_ASS && (r->w == 0 || r->h == 0)) usable = false;
            }
            if (!usable) {
                avsubtitle_free(&decoded);
            } else {
                // Subtitle times are kept in AV_TIME_BASE units (microseconds), taken from the
                // packet time when the decoder gave none.
                if (decoded.pts == AV_NOPTS_VALUE)
                    decoded.pts = av_rescale_q(pendingPacket->pts, inputTimeBase, AV_TIME_BASE_Q);
                av_packet_unref(pendingPacket.get());
                // The first subtitle is only held, so nothing is handed out yet.
                if (!holdingSubtitle) {
                    heldSubtitle = decoded;
                    holdingSubtitle = true;
                } else {
                    // An open end (UINT32_MAX) is closed at the next start, converted from
                    // microseconds to milliseconds. Example: held at 1,000,000 and next at
                    // 3,500,000 gives 2500.
                    if (heldSubtitle.end_display_time == UINT32_MAX)
                        heldSubtitle.end_display_time =
                            static_cast<uint32_t>(av_rescale(decoded.pts - heldSubtitle.pts, 1, 1000));
                    *subtitle = heldSubtitle;
                    heldSubtitle = decoded;
                    handedOut = true;
                }
            }
        }
    }
    if (handedOut) return 0;
    // EAGAIN means the packet still holds data. AVERROR_EOF means it is used up, which in
    // ReceiveFrame also runs Flush.
    return (pendingPacket->data && pendingPacket->size > 0) ? AVERROR(EAGAIN) : AVERROR_EOF;
}

int MCDeCoderBase::ReceiveFrame(AVFrame* frame, AVSubtitle* subtitle) {
    if (!context) return AVERROR(EAGAIN);
    int rc = AVERROR(EAGAIN);
    switch (context->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
        if (!frame) return AVERROR(EINVAL);
        rc = avcodec_receive_frame(context.get(), frame);
        // The decoder has nothing more to give, so the kept packet is sent now and the receive is
        // tried once more.
        if (rc == AVERROR(EAGAIN) && pendingUnsent) {
            // The decoder has handed out all it held: now it takes the kept packet.
            pendingUnsent = false;
            int sent = avcodec_send_packet(context.get(), pendingPacket.get());
            if (sent == AVERROR(EAGAIN) && !abortFlag.load()) {
                pendingUnsent = true;
            } else {
                av_packet_unref(pendingPacket.get());
            }
            rc = avcodec_receive_frame(context.get(), frame);
        }
        if (rc == 0) {
            if (context->codec_type == AVMEDIA_TYPE_VIDEO)
                StampVideo(frame);
            else
                StampAudio(frame);
        }
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        rc = ReceiveSubtitle(subtitle);
        break;
    default:
        return AVERROR(EAGAIN);
    }
    // AVERROR_EOF resets the decoder and clears endOfInput so that it takes packets again.
    if (rc == AVERROR_EOF) Flush();
    return rc;
}

// Only the decoder's buffers and endOfInput are reset. pendingPacket and a held subtitle stay as
// they are.
void MCDeCoderBase::Flush() {
    endOfInput = false;
    if (context) avcodec_flush_buffers(context.get());
}
