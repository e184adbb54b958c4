// Frame and packet level of the SILK decoder: rate switching, the range decoder's packet, loss
// handling, the output high-pass filter and the resampling to the caller's rate.
#include "silk_decoder.h"
#include "silk_internal.h"
#include "silk_fixed.h"
#include "silk_tables.h"

#include <algorithm>
#include <cstring>

using namespace silk_fx;

namespace {

// SilkSetSampleRate uses the order-10 pair (6 stages) at 8 kHz and the order-16 pair (10 stages)
// at every other rate.
const SilkNlsfCodebook kCb0_10{6, silk_tab::NLSF_MSVQ_CB0_10_stage_sizes, silk_tab::NLSF_MSVQ_CB0_10_Q15,
                               silk_tab::NLSF_MSVQ_CB0_10_ndelta_min_Q15, silk_tab::NLSF_MSVQ_CB0_10_CDF,
                               silk_tab::NLSF_MSVQ_CB0_10_CDF_starts, silk_tab::NLSF_MSVQ_CB0_10_CDF_middle_idx};
const SilkNlsfCodebook kCb1_10{6, silk_tab::NLSF_MSVQ_CB1_10_stage_sizes, silk_tab::NLSF_MSVQ_CB1_10_Q15,
                               silk_tab::NLSF_MSVQ_CB1_10_ndelta_min_Q15, silk_tab::NLSF_MSVQ_CB1_10_CDF,
                               silk_tab::NLSF_MSVQ_CB1_10_CDF_starts, silk_tab::NLSF_MSVQ_CB1_10_CDF_middle_idx};
const SilkNlsfCodebook kCb0_16{10, silk_tab::NLSF_MSVQ_CB0_16_stage_sizes, silk_tab::NLSF_MSVQ_CB0_16_Q15,
                               silk_tab::NLSF_MSVQ_CB0_16_ndelta_min_Q15, silk_tab::NLSF_MSVQ_CB0_16_CDF,
                               silk_tab::NLSF_MSVQ_CB0_16_CDF_starts, silk_tab::NLSF_MSVQ_CB0_16_CDF_middle_idx};
const SilkNlsfCodebook kCb1_16{10, silk_tab::NLSF_MSVQ_CB1_16_stage_sizes, silk_tab::NLSF_MSVQ_CB1_16_Q15,
                               silk_tab::NLSF_MSVQ_CB1_16_ndelta_min_Q15, silk_tab::NLSF_MSVQ_CB1_16_CDF,
                               silk_tab::NLSF_MSVQ_CB1_16_CDF_starts, silk_tab::NLSF_MSVQ_CB1_16_CDF_middle_idx};

// Output high-pass filter per rate, Q13: numerator, then the denominator without its leading 1.
constexpr int16_t kHpB[3] = {8000, -16000, 8000};
// Rates other than 8, 12 and 16 kHz use the 24 kHz denominator.
constexpr int16_t kHpA8[2] = {-15885, 7710};
constexpr int16_t kHpA12[2] = {-16043, 7859};
constexpr int16_t kHpA16[2] = {-16127, 7940};
constexpr int16_t kHpA24[2] = {-16220, 8030};

// After more than this many voice-active packets without an FEC ending, the in-band FEC offset
// goes back to 0.
constexpr int32_t kNoFecThreshold = 10;

// Biquad with Q13 coefficients whose two state values carry over between frames in S. smulwb
// followed by << 3 amounts to a Q13 multiply for the feedback terms.
void high_pass(int16_t* x, const int16_t* B, const int16_t* A, int32_t* S, int32_t len) {
    int32_t s0 = S[0], s1 = S[1];
    const int32_t a0 = -A[0], a1 = -A[1];
    for (int32_t k = 0; k < len; ++k) {
        const int32_t in = x[k];
        const int32_t out32 = smlabb(s0, in, B[0]);
        s0 = smlabb(s1, in, B[1]);
        s0 = add_w(s0, shl_w(smulwb(out32, a0), 3));
        s1 = shl_w(smulwb(out32, a1), 3);
        s1 = smlabb(s1, in, B[2]);
        // Rounded plus one, as the reference filter does.
        x[k] = sat16(rshift_round(out32, 13) + 1);
    }
    S[0] = s0;
    S[1] = s1;
}

// One frame into out (frame-length samples at the internal rate); returns the frame's code.
int32_t SilkDecodeFrame(SilkDecoderState& s, int16_t* out, int16_t* nOut, const uint8_t* payload, int32_t nBytes,
                     bool lost, int32_t* usedBytes) {
    SilkFrameParams p;
    int32_t ret = 0;
    // L is the length at the current rate. It is read again after a good decode, because decoding
    // the parameters may switch the rate.
    int32_t L = s.frameLength;
    *usedBytes = 0;
    if (!lost) {
        const int32_t rateBefore = s.rateKhz;
        // Only the first frame of a packet starts the range decoder; later frames keep reading the
        // same payload.
        if (s.framesDecoded == 0) SilkRangeDecInit(s.rc, payload, nBytes);
        int32_t pulses[kSilkMaxFrame];
        SilkDecodeParameters(s, p, pulses);
        if (s.rc.error) {
            s.bytesLeft = 0;
            lost = true;
            // A failed frame may already have switched the rate, so the old rate is restored
            // before concealment.
            SilkSetSampleRate(s, rateBefore);
            *usedBytes = s.rc.length;
            ret = s.rc.error == kRcPayloadTooLong ? kSilkPayloadTooLarge : kSilkPayloadError;
        } else {
            *usedBytes = s.rc.length - s.bytesLeft;
            ++s.framesDecoded;
            L = s.frameLength;
            SilkDecodeCore(s, p, out, pulses);
            SilkPlcUpdate(s, p);
            s.lossCount = 0;
            s.prevSigType = p.sigType;
            s.firstFrameAfterReset = 0;
        }
    }
    if (lost) {
        SilkPlcConceal(s, p, out);
        ++s.lossCount;
    }
    // The output is saved as history before gluing, comfort noise and the high-pass change it;
    // SilkDecodeCore reads this saved copy.
    std::memcpy(s.outBuf, out, static_cast<size_t>(L) * sizeof(int16_t));
    SilkPlcGlueFrames(s, out, L);
    SilkCng(s, p, out, L);
    high_pass(out, s.hpB, s.hpA, s.hpState, L);
    *nOut = static_cast<int16_t>(L);
    // The last subframe's lag is what a voiced-to-unvoiced frame after a loss continues with.
    s.lagPrev = p.pitchLags[kSilkSubframes - 1];
    return ret;
}

}  // namespace

// A repeated rate does nothing. Otherwise the lengths follow 20 ms frames of four 5 ms subframes:
// at 16 kHz that is 320 and 80 samples.
void SilkSetSampleRate(SilkDecoderState& s, int32_t rateKhz) {
    if (s.rateKhz == rateKhz) return;
    s.rateKhz = rateKhz;
    s.frameLength = 20 * rateKhz;
    s.subframeLength = 5 * rateKhz;
    if (rateKhz == 8) {
        s.lpcOrder = 10;
        s.nlsfCodebooks[0] = &kCb0_10;
        s.nlsfCodebooks[1] = &kCb1_10;
    } else {
        s.lpcOrder = 16;
        s.nlsfCodebooks[0] = &kCb0_16;
        s.nlsfCodebooks[1] = &kCb1_16;
    }
    std::memset(s.lpcHistQ14, 0, kSilkMaxOrder * sizeof(int32_t));
    // Only the previous frame half of the output history is cleared.
    std::fill_n(s.outBuf, kSilkMaxFrame, int16_t{0});
    std::memset(s.prevNlsfQ15, 0, sizeof(s.prevNlsfQ15));
    // The history defaults for a fresh rate: lag 100, gain index 1, previous type 0.
    s.lagPrev = 100;
    s.lastGainIndex = 1;
    s.prevSigType = 0;
    s.firstFrameAfterReset = 1;
    s.hpB = kHpB;
    switch (rateKhz) {
    case 8: s.hpA = kHpA8; break;
    case 12: s.hpA = kHpA12; break;
    case 16: s.hpA = kHpA16; break;
    default: s.hpA = kHpA24; break;
    }
}

// CNG and PLC are reset after the rate is set, because the CNG reset reads lpcOrder. The value
// 65536 is 1.0 in Q16.
void SilkInitDecoder(SilkDecoderState& s) {
    s = SilkDecoderState{};
    SilkSetSampleRate(s, 24);
    s.firstFrameAfterReset = 1;
    s.prevInvGainQ16 = 65536;
    SilkCngReset(s);
    SilkPlcReset(s);
}

int32_t SilkDecodePacket(SilkDecoderState& s, SilkDecControl& control, const uint8_t* payload, int32_t nBytes,
                         int16_t* out, int16_t* nSamplesOut) {
    int32_t ret = 0;
    // Frames are always decoded aside: a rate switch inside the packet can make the frame longer
    // than the caller's 20 ms at the API rate.
    int16_t frame[kSilkMaxFrame];

    // A packet starts when no frames remain from the previous one, and the zero count makes
    // SilkDecodeFrame restart the range decoder.
    if (s.moreFrames == 0) s.framesDecoded = 0;
    bool lost = false;
    // The size is checked only at the start of a packet. The frame is then concealed and both
    // codes are added to ret.
    if (s.moreFrames == 0 && nBytes > kSilkMaxPayload) {
        lost = true;
        ret = kSilkPayloadTooLarge;
    }
    // A frame needs at least the payload pointer; an absent one is treated as lost.
    if (payload == nullptr && !lost) lost = true;

    const int32_t rateBefore = s.rateKhz;
    int32_t used = 0;
    ret += SilkDecodeFrame(s, frame, nSamplesOut, payload, nBytes, lost, &used);

    // used is zero only for a frame lost without decoding, and then the frame state stays as it
    // was.
    if (used) {
        // A packet continues while bytes remain, the frame ends with termination 1 and fewer than
        // five frames have been decoded.
        if (s.bytesLeft > 0 && s.frameTermination == 1 && s.framesDecoded < 5) {
            s.moreFrames = 1;
        } else {
            s.moreFrames = 0;
            s.framesInPacket = s.framesDecoded;
            if (s.vadFlag == 1) {
                if (s.frameTermination == 0) {
                    // Counted only for voice-active frames: the eleventh packet in a row that ends
                    // with 0 clears the offset, and an ending of 2 or 3 sets it.
                    if (++s.noFecCounter > kNoFecThreshold) s.inBandFecOffset = 0;
                } else if (s.frameTermination == 2) {
                    s.inBandFecOffset = 1;
                    s.noFecCounter = 0;
                } else if (s.frameTermination == 3) {
                    s.inBandFecOffset = 2;
                    s.noFecCounter = 0;
                }
            }
        }
    }

    // The rate is checked only after the frame is decoded, so the state has already advanced and
    // out is left unwritten.
    if (control.apiRate > 48000 || control.apiRate < 8000) return kSilkBadApiRate;

    if (s.rateKhz * 1000 != control.apiRate) {
        if (rateBefore != s.rateKhz || s.prevApiRate != control.apiRate)
            ret = SilkResamplerInit(s.resampler, s.rateKhz * 1000, control.apiRate);
        ret += SilkResample(s.resampler, out, frame, *nSamplesOut);
        *nSamplesOut = static_cast<int16_t>((static_cast<int32_t>(*nSamplesOut) * control.apiRate) / (s.rateKhz * 1000));
    } else {
        std::memcpy(out, frame, static_cast<size_t>(*nSamplesOut) * sizeof(int16_t));
    }

    s.prevApiRate = control.apiRate;
    // The frame size is 20 ms at the API rate, for example 320 samples at 16000 Hz.
    control.frameSize = control.apiRate / 50;
    control.framesPerPacket = s.framesInPacket;
    control.inBandFecOffset = s.inBandFecOffset;
    control.moreInternalFrames = s.moreFrames;
    return ret;
}
