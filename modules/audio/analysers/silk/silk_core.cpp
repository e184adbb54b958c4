// Excitation, long-term (pitch) and short-term (LPC) synthesis of one decoded frame.
#include "silk_internal.h"
#include "silk_fixed.h"
#include "silk_tables.h"

#include <cstring>

using namespace silk_fx;

namespace {

// Whitening (moving-average) filter of the previous output, used to rebuild the LTP history.
void ma_prediction(const int16_t* in, const int16_t* bQ12, int32_t* state, int16_t* out, int32_t len,
                   int32_t order) {
    // Each output is the input minus a prediction from earlier inputs weighted by bQ12. state[0]
    // holds that prediction in Q12, so the result is rounded back by 12 bits.
    for (int32_t k = 0; k < len; ++k) {
        const int32_t x = in[k];
        int32_t out32 = rshift_round(sub_w(x << 12, state[0]), 12);
        for (int32_t d = 0; d < order - 1; ++d) state[d] = smlabb(state[d + 1], x, bQ12[d]);
        state[order - 1] = smulbb(x, bQ12[order - 1]);
        out[k] = sat16(out32);
    }
}

}  // namespace

// Needs the previous frame's output in the first half of s.outBuf, which SilkDecodeFrame puts
// there after every frame. This frame is built in the second half and then copied to out.
void SilkDecodeCore(SilkDecoderState& s, SilkFrameParams& p, int16_t* out, const int32_t pulses[kSilkMaxFrame]) {
    // The offset table holds two entries for each signal type, chosen by the quantisation offset
    // type.
    const int32_t offsetQ10 = silk_tab::Quantization_Offsets_Q10[p.sigType * 2 + p.quantOffsetType];
    // Below 4, the first two subframes use an interpolated LPC set (lpcQ12[0]) and the last two
    // use lpcQ12[1].
    const bool interpolated = p.nlsfInterpQ2 < 4;

    int32_t seed = p.seed;
    for (int32_t i = 0; i < s.frameLength; ++i) {
        seed = next_random(seed);
        // dither is 0 or -1, and (e ^ -1) - (-1) = -e, so the seed flips the sign of the
        // excitation at random.
        const int32_t dither = seed >> 31;
        int32_t e = (pulses[i] << 10) + offsetQ10;
        s.excQ10[i] = (e ^ dither) - dither;
        seed = add_w(seed, pulses[i]);
    }

    const int32_t* excQ10 = s.excQ10;
    int32_t* resQ10 = s.resQ10;
    // Writing into the second half keeps the previous frame in the first half, where the LTP
    // rebuild reads it.
    int16_t* xq = &s.outBuf[s.frameLength];
    int32_t ltpIndex = s.frameLength;
    int32_t lag = 0;
    int16_t whitened[kSilkMaxFrame];
    int32_t vecQ10[kSilkMaxFrame / kSilkSubframes];

    for (int32_t k = 0; k < kSilkSubframes; ++k) {
        const int16_t* aQ12 = p.lpcQ12[k >> 1];
        int16_t* bQ14 = &p.ltpTapsQ14[k * kSilkLtpOrder];
        const int32_t gainQ16 = p.gainsQ16[k];
        int32_t sigType = p.sigType;

        // The gain is clamped to at least 1 before inverting, and the inverse is capped at 32767.
        int32_t invGainQ16 = inverse32_varq(gainQ16 > 1 ? gainQ16 : 1, 32);
        invGainQ16 = invGainQ16 < 32767 ? invGainQ16 : 32767;
        int32_t gainAdjQ16 = 1 << 16;
        // The histories are stored in the previous subframe's inverse-gain scale. This ratio
        // rescales them, and it stays exactly 1.0 in Q16 when the gain did not change.
        if (invGainQ16 != s.prevInvGainQ16) gainAdjQ16 = div32_varq(invGainQ16, s.prevInvGainQ16, 16);

        // An unvoiced frame right after concealing a voiced one keeps the pitch going for half a frame.
        if (s.lossCount && s.prevSigType == kSilkVoiced && p.sigType == kSilkUnvoiced && k < kSilkSubframes / 2) {
            // A single centre tap of 1 << 12 (0.25 in Q14) at the previous lag carries the pitch
            // on.
            std::memset(bQ14, 0, kSilkLtpOrder * sizeof(int16_t));
            bQ14[kSilkLtpOrder / 2] = 1 << 12;
            sigType = kSilkVoiced;
            p.pitchLags[k] = s.lagPrev;
        }

        if (sigType == kSilkVoiced) {
            lag = p.pitchLags[k];
            // With interpolation the mask is 1, so the rebuild runs at subframes 0 and 2. Without
            // it the mask is 3, so it runs only at subframe 0.
            if ((k & (3 - (interpolated ? 2 : 0))) == 0) {
                // Rebuild the LTP history from the previous output, whitened and scaled to this gain.
                const int32_t start = s.frameLength - lag - s.lpcOrder - kSilkLtpOrder / 2;
                // When lag + order + 2 exceeds the frame length, start is negative and no rebuild
                // is done.
                if (start >= 0) {
                    int32_t filtState[kSilkMaxOrder] = {};
                    ma_prediction(&s.outBuf[start + k * (s.frameLength >> 2)], aQ12, filtState, whitened + start,
                                  s.frameLength - start, s.lpcOrder);
                    int32_t invGainQ32 = invGainQ16 << 16;
                    // The first subframe is also scaled by the frame's LTP scale; the << 2 brings
                    // the Q14 product back to Q16.
                    if (k == 0) invGainQ32 = smulwb(invGainQ32, p.ltpScaleQ14) << 2;
                    for (int32_t i = 0; i < lag + kSilkLtpOrder / 2; ++i)
                        s.ltpHistQ16[ltpIndex - i - 1] = smulwb(invGainQ32, whitened[s.frameLength - i - 1]);
                }
            } else if (gainAdjQ16 != 1 << 16) {
                for (int32_t i = 0; i < lag + kSilkLtpOrder / 2; ++i)
                    s.ltpHistQ16[ltpIndex - i - 1] = smulww(gainAdjQ16, s.ltpHistQ16[ltpIndex - i - 1]);
            }
        }

        for (int32_t i = 0; i < kSilkMaxOrder; ++i) s.lpcHistQ14[i] = smulww(gainAdjQ16, s.lpcHistQ14[i]);
        s.prevInvGainQ16 = invGainQ16;

        if (sigType == kSilkVoiced) {
            // Offsetting by half the LTP order centres the five taps on the lag: pred[0] …
            // pred[-4] cover lag - 2 … lag + 2 samples back.
            const int32_t* pred = &s.ltpHistQ16[ltpIndex - lag + kSilkLtpOrder / 2];
            for (int32_t i = 0; i < s.subframeLength; ++i) {
                int32_t ltpQ14 = smulwb(pred[0], bQ14[0]);
                ltpQ14 = smlawb(ltpQ14, pred[-1], bQ14[1]);
                ltpQ14 = smlawb(ltpQ14, pred[-2], bQ14[2]);
                ltpQ14 = smlawb(ltpQ14, pred[-3], bQ14[3]);
                ltpQ14 = smlawb(ltpQ14, pred[-4], bQ14[4]);
                ++pred;
                resQ10[i] = add_w(excQ10[i], rshift_round(ltpQ14, 4));
                // The residual (Q10) is stored in Q16 right after the history, so later subframes
                // of this frame can predict from it.
                s.ltpHistQ16[ltpIndex++] = shl_w(resQ10[i], 6);
            }
        } else {
            std::memcpy(resQ10, excQ10, static_cast<size_t>(s.subframeLength) * sizeof(int32_t));
        }

        SilkShortTermSynthesis(vecQ10, resQ10, s.lpcHistQ14, aQ12, s.lpcOrder, s.subframeLength);
        // Multiplying by the Q16 gain and rounding off 10 bits takes the Q10 synthesis output to
        // 16-bit samples.
        for (int32_t i = 0; i < s.subframeLength; ++i) xq[i] = sat16(rshift_round(smulww(vecQ10[i], gainQ16), 10));
        // The last kSilkMaxOrder history values move to the front and become the starting state of
        // the next subframe.
        std::memmove(s.lpcHistQ14, &s.lpcHistQ14[s.subframeLength], kSilkMaxOrder * sizeof(int32_t));
        excQ10 += s.subframeLength;
        resQ10 += s.subframeLength;
        xq += s.subframeLength;
    }
    std::memcpy(out, &s.outBuf[s.frameLength], static_cast<size_t>(s.frameLength) * sizeof(int16_t));
}
