// Comfort noise: learn the background from inactive good frames, add it while frames are lost.
#include "silk_internal.h"
#include "silk_fixed.h"

#include <cstring>

using namespace silk_fx;

namespace {

// Largest index mask into the excitation buffer. noise_excitation halves it until it fits the
// frame: with a 160-sample frame at 8 kHz the mask drops from 255 to 127.
constexpr int32_t kBufMaskMax = 255;
constexpr int32_t kGainSmoothQ16 = 4634;
constexpr int32_t kNlsfSmoothQ16 = 16348;
constexpr int32_t kSeedAfterReset = 3176576;

void noise_excitation(int16_t* out, const int32_t* excBufQ10, int32_t gainQ16, int32_t length, int32_t& seed) {
    int32_t mask = kBufMaskMax;
    while (mask > length) mask >>= 1;
    for (int32_t i = 0; i < length; ++i) {
        seed = next_random(seed);
        // The top byte of the seed, masked, picks a random stored excitation sample.
        const int32_t idx = (seed >> 24) & mask;
        out[i] = sat16(rshift_round(smulww(excBufQ10[idx], gainQ16), 10));
    }
}

}  // namespace

void SilkCngReset(SilkDecoderState& s) {
    // The smoothed NLSFs are spread evenly: for order 16 the step is 32767 / 17 = 1927, giving
    // 1927, 3854, … up to 30832.
    const int32_t step = 32767 / (s.lpcOrder + 1);
    int32_t acc = 0;
    for (int32_t i = 0; i < s.lpcOrder; ++i) {
        acc += step;
        s.cng.smoothNlsfQ15[i] = acc;
    }
    s.cng.smoothGainQ16 = 0;
    s.cng.randSeed = kSeedAfterReset;
}

void SilkCng(SilkDecoderState& s, const SilkFrameParams& p, int16_t* frame, int32_t length) {
    SilkCngState& cng = s.cng;
    // A rate change alters the LPC order and the subframe length, so what was learnt before no
    // longer fits and is reset.
    if (s.rateKhz != cng.rateKhz) {
        SilkCngReset(s);
        cng.rateKhz = s.rateKhz;
    }
    // Learning happens only on frames that were decoded (not concealed) and that the VAD flag
    // marks as inactive.
    if (s.lossCount == 0 && s.vadFlag == 0) {
        for (int32_t i = 0; i < s.lpcOrder; ++i)
            cng.smoothNlsfQ15[i] += smulwb(s.prevNlsfQ15[i] - cng.smoothNlsfQ15[i], kNlsfSmoothQ16);
        int32_t maxGain = 0, loudest = 0;
        for (int32_t i = 0; i < kSilkSubframes; ++i) {
            if (p.gainsQ16[i] > maxGain) {
                maxGain = p.gainsQ16[i];
                loudest = i;
            }
        }
        // The buffer shifts by one subframe and the loudest subframe's excitation goes to the
        // front, so it holds the last four such subframes.
        std::memmove(&cng.excBufQ10[s.subframeLength], cng.excBufQ10,
                     static_cast<size_t>((kSilkSubframes - 1) * s.subframeLength) * sizeof(int32_t));
        std::memcpy(cng.excBufQ10, &s.excQ10[loudest * s.subframeLength],
                    static_cast<size_t>(s.subframeLength) * sizeof(int32_t));
        for (int32_t i = 0; i < kSilkSubframes; ++i)
            cng.smoothGainQ16 += smulwb(p.gainsQ16[i] - cng.smoothGainQ16, kGainSmoothQ16);
    }
    // During a loss, random stored excitation at the smoothed gain is shaped by the smoothed LPC
    // filter and added to the concealed frame.
    if (s.lossCount) {
        int16_t noise[kSilkMaxFrame];
        noise_excitation(noise, cng.excBufQ10, cng.smoothGainQ16, length, cng.randSeed);
        int16_t lpc[kSilkMaxOrder];
        SilkNlsf2AStable(lpc, cng.smoothNlsfQ15, s.lpcOrder);
        SilkLpcSynthesis(noise, lpc, cng.synthState, noise, length, s.lpcOrder);
        for (int32_t i = 0; i < length; ++i) frame[i] = sat16(frame[i] + noise[i]);
    } else {
        // Good frames clear the synthesis state, so the noise filter starts from zero at the next
        // loss.
        std::memset(cng.synthState, 0, static_cast<size_t>(s.lpcOrder) * sizeof(int32_t));
    }
}
