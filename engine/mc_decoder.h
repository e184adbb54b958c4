#pragma once
// One libavcodec decoder for one input stream (video, audio or subtitle).
#include <atomic>
#include <cstdint>

#include "engine/ff_ptr.h"
#include "engine/mc_error_info.h"

class MCDeCoderBase {
public:
    MCDeCoderBase();
    virtual ~MCDeCoderBase();
    MCDeCoderBase(const MCDeCoderBase&) = delete;
    MCDeCoderBase& operator=(const MCDeCoderBase&) = delete;

    // options may be null; it is consumed.
    virtual int InitDeCoder(const AVCodecParameters* parameters, AVRational timeBase, AVDictionary* options);
    // The packet's reference is taken over. A packet the decoder cannot take yet is kept and
    // sent again by ReceiveFrame once the decoder has handed out what it holds.
    virtual void SendPacket(AVPacket* packet);
    virtual int ReceiveFrame(AVFrame* frame, AVSubtitle* subtitle);
    virtual void Flush();
    virtual void Abort() { abortFlag.exchange(true); }
    virtual void ClearAbort() { abortFlag.exchange(false); }

    AVCodecContext* Context() const { return context.get(); }

    ff::CodecContextPtr context;
    MCErrorInfo error;
    AVRational audioTimeBase{0, 1};
    AVRational inputTimeBase{0, 1};
    int64_t nextAudioPts = 0;
    // The last picture's time and the step between pictures, for a picture that comes
    // without any (the delayed last picture of an MPEG program stream).
    int64_t lastVideoPts = AV_NOPTS_VALUE;
    int64_t videoStep = 0;
    ff::PacketPtr pendingPacket;
    bool pendingUnsent = false;  // the pending packet still waits for room in the decoder
    AVSubtitle heldSubtitle{};
    bool holdingSubtitle = false;
    std::atomic<bool> abortFlag{false};
    bool endOfInput = false;

private:
    int ReceiveSubtitle(AVSubtitle* subtitle);
    void StampVideo(AVFrame* frame);
    void StampAudio(AVFrame* frame);
};
