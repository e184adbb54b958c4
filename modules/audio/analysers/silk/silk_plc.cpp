// Packet-loss concealment: learn pitch, taps and gains from good frames, extrapolate a frame
// when one is lost, and smooth the step back to a good frame.
#include "silk_internal.h"
#include "silk_fixed.h"

#include <cstring>

using namespace silk_fx;

namespace {

// Applied in place to the stored predictor on every concealed frame, so consecutive losses
// compound it until SilkPlcUpdate refreshes it.
constexpr int32_t kBweQ16 = 64880;
constexpr int32_t kPitchGainMinQ14 = 11469;
constexpr int32_t kPitchGainMaxQ14 = 15565;
// The longest lag is 18 * rateKhz samples, 288 at 16 kHz. It serves as the unvoiced default and as
// the drift cap.
constexpr int32_t kMaxPitchLagMs = 18;
// Random indices are masked to 0..127, so the noise source is a window of this many excitation
// samples.
constexpr int32_t kRandBufSize = 128;
// Each concealed subframe lengthens the lag by pitchLagQ8 * 655 >> 16. A lag of 100 samples (25600
// in Q8) grows by 255 to 25855.
constexpr int32_t kPitchDriftQ16 = 655;
// The inverse LPC gain used for unvoiced noise is clamped between 2^30 >> 8 and 2^30 >> 3 before
// the shift back by 3.
constexpr int32_t kLog2InvLpcGainHigh = 3;
constexpr int32_t kLog2InvLpcGainLow = 8;
// Per-subframe attenuation, index 0 while lossCount is 0 and index 1 afterwards.
constexpr int16_t kHarmAttQ15[2] = {32440, 31130};
constexpr int16_t kRandAttVoicedQ15[2] = {31130, 26214};
constexpr int16_t kRandAttUnvoicedQ15[2] = {32440, 29491};

// A rate change invalidates the stored lag, so both update and concealment reset first.
void rate_check(SilkDecoderState& s) {
    if (s.rateKhz != s.plc.rateKhz) {
        SilkPlcReset(s);
        s.plc.rateKhz = s.rateKhz;
    }
}

}  // namespace

void SilkPlcReset(SilkDecoderState& s) { s.plc.pitchLagQ8 = s.frameLength >> 1; }

// On voiced frames, searches subframes from the last backward while they lie within one pitch lag
// of the end. The strongest tap sum sets the lag. The taps then become one centre tap holding that
// sum, pulled into [kPitchGainMinQ14, kPitchGainMaxQ14]. Unvoiced frames get the longest lag and
// no taps.
void SilkPlcUpdate(SilkDecoderState& s, SilkFrameParams& p) {
    rate_check(s);
    SilkPlcState& plc = s.plc;
    s.prevSigType = p.sigType;
    int32_t ltpGainQ14 = 0;
    if (p.sigType == kSilkVoiced) {
        // The strongest subframe within one pitch period of the end gives the taps to continue with.
        for (int32_t j = 0; j < kSilkSubframes && j * s.subframeLength < p.pitchLags[kSilkSubframes - 1]; ++j) {
            const int16_t* taps = &p.ltpTapsQ14[(kSilkSubframes - 1 - j) * kSilkLtpOrder];
            int32_t sum = 0;
            for (int32_t i = 0; i < kSilkLtpOrder; ++i) sum += taps[i];
            if (sum > ltpGainQ14) {
                ltpGainQ14 = sum;
                std::memcpy(plc.ltpTapsQ14, taps, sizeof(plc.ltpTapsQ14));
                plc.pitchLagQ8 = p.pitchLags[kSilkSubframes - 1 - j] << 8;
            }
        }
        std::memset(plc.ltpTapsQ14, 0, sizeof(plc.ltpTapsQ14));
        plc.ltpTapsQ14[kSilkLtpOrder / 2] = static_cast<int16_t>(ltpGainQ14);
        if (ltpGainQ14 < kPitchGainMinQ14) {
            // A sum of 8000 gives scaleQ10 11744256 / 8000 = 1468 and a centre tap of 8000 * 1468
            // >> 10 = 11468.
            const int32_t scaleQ10 = (kPitchGainMinQ14 << 10) / (ltpGainQ14 > 1 ? ltpGainQ14 : 1);
            for (int32_t i = 0; i < kSilkLtpOrder; ++i)
                plc.ltpTapsQ14[i] = static_cast<int16_t>(smulbb(plc.ltpTapsQ14[i], scaleQ10) >> 10);
        } else if (ltpGainQ14 > kPitchGainMaxQ14) {
            const int32_t scaleQ14 = (kPitchGainMaxQ14 << 14) / (ltpGainQ14 > 1 ? ltpGainQ14 : 1);
            for (int32_t i = 0; i < kSilkLtpOrder; ++i)
                plc.ltpTapsQ14[i] = static_cast<int16_t>(smulbb(plc.ltpTapsQ14[i], scaleQ14) >> 14);
        }
    } else {
        plc.pitchLagQ8 = smulbb(s.rateKhz, kMaxPitchLagMs) << 8;
        std::memset(plc.ltpTapsQ14, 0, sizeof(plc.ltpTapsQ14));
    }
    // The second-half predictor, LTP scale and gains are what concealment extrapolates from.
    std::memcpy(plc.prevLpcQ12, p.lpcQ12[1], static_cast<size_t>(s.lpcOrder) * sizeof(int16_t));
    plc.prevLtpScaleQ14 = static_cast<int16_t>(p.ltpScaleQ14);
    std::memcpy(plc.prevGainsQ16, p.gainsQ16, sizeof(plc.prevGainsQ16));
}

void SilkPlcConceal(SilkDecoderState& s, SilkFrameParams& p, int16_t* out) {
    rate_check(s);
    SilkPlcState& plc = s.plc;
    const int32_t L = s.frameLength;
    const int32_t sub = s.subframeLength;

    // Moves the last frame's LTP history to the front; the new frame is written from index L on.
    std::memcpy(s.ltpHistQ16, &s.ltpHistQ16[L], static_cast<size_t>(L) * sizeof(int32_t));
    SilkBandwidthExpand(plc.prevLpcQ12, s.lpcOrder, kBweQ16);

    // Pick the quieter of the last two subframes' excitation as the noise source.
    int16_t excBuf[kSilkMaxFrame];
    for (int32_t k = kSilkSubframes / 2; k < kSilkSubframes; ++k)
        for (int32_t i = 0; i < sub; ++i)
            excBuf[(k - kSilkSubframes / 2) * sub + i] =
                static_cast<int16_t>(smulww(s.excQ10[i + k * sub], plc.prevGainsQ16[k]) >> 10);
    int32_t energy1, energy2, shift1, shift2;
    SilkSumSquaresShift(&energy1, &shift1, excBuf, sub);
    SilkSumSquaresShift(&energy2, &shift2, &excBuf[sub], sub);
    // energy1 >> shift2 against energy2 >> shift1 brings both energies to one scale. The chosen
    // 128-sample window ends at 3*sub or at L and starts no earlier than 0.
    const int32_t* randSrc = (energy1 >> shift2) < (energy2 >> shift1)
                                 ? &s.excQ10[3 * sub - kRandBufSize > 0 ? 3 * sub - kRandBufSize : 0]
                                 : &s.excQ10[L - kRandBufSize > 0 ? L - kRandBufSize : 0];

    // bQ14 aliases the stored taps, so their per-subframe decay carries into the next lost frame.
    int16_t* bQ14 = plc.ltpTapsQ14;
    int16_t randScaleQ14 = plc.randScaleQ14;
    const int32_t att = s.lossCount < 1 ? 0 : 1;
    const int32_t harmGainQ15 = kHarmAttQ15[att];
    int32_t randGainQ15 = s.prevSigType == kSilkVoiced ? kRandAttVoicedQ15[att] : kRandAttUnvoicedQ15[att];

    // On the first lost frame, the noise scale restarts. For voiced frames it is 1 minus the tap
    // sum, at least 3277, times the LTP scale, so a tap sum of 12000 with scale 16384 leaves 4384.
    if (s.lossCount == 0) {
        randScaleQ14 = 1 << 14;
        if (s.prevSigType == kSilkVoiced) {
            for (int32_t i = 0; i < kSilkLtpOrder; ++i) randScaleQ14 = static_cast<int16_t>(randScaleQ14 - bQ14[i]);
            randScaleQ14 = randScaleQ14 > 3277 ? randScaleQ14 : 3277;
            randScaleQ14 = static_cast<int16_t>(smulbb(randScaleQ14, plc.prevLtpScaleQ14) >> 14);
        }
        if (s.prevSigType == kSilkUnvoiced) {
            // Strongly predictive filters would blow the noise up; scale it by their inverse gain.
            int32_t invGainQ30 = 0;
            SilkLpcInversePredGain(&invGainQ30, plc.prevLpcQ12, s.lpcOrder);
            int32_t down = (1 << 30) >> kLog2InvLpcGainHigh;
            down = invGainQ30 < down ? invGainQ30 : down;
            const int32_t low = (1 << 30) >> kLog2InvLpcGainLow;
            down = down > low ? down : low;
            down <<= kLog2InvLpcGainHigh;
            // down ends between 2^25 and 2^30, so the random gain keeps between 1/32 and all of
            // its value.
            randGainQ15 = smulwb(down, randGainQ15) >> 14;
        }
    }

    int32_t seed = plc.randSeed;
    int32_t lag = rshift_round(plc.pitchLagQ8, 8);
    int32_t ltpIndex = L;
    int32_t sigQ10[kSilkMaxFrame];
    const int32_t maxLagQ8 = smulbb(kMaxPitchLagMs, s.rateKhz) << 8;
    for (int32_t k = 0; k < kSilkSubframes; ++k) {
        // Five taps are centred on the lag. Each new sample goes back into the history, so lags
        // shorter than a subframe repeat concealed output.
        const int32_t* pred = &s.ltpHistQ16[ltpIndex - lag + kSilkLtpOrder / 2];
        for (int32_t i = 0; i < sub; ++i) {
            seed = next_random(seed);
            // The seed's top bits pick the noise sample.
            const int32_t idx = (seed >> 25) & (kRandBufSize - 1);
            int32_t ltpQ14 = smulwb(pred[0], bQ14[0]);
            ltpQ14 = smlawb(ltpQ14, pred[-1], bQ14[1]);
            ltpQ14 = smlawb(ltpQ14, pred[-2], bQ14[2]);
            ltpQ14 = smlawb(ltpQ14, pred[-3], bQ14[3]);
            ltpQ14 = smlawb(ltpQ14, pred[-4], bQ14[4]);
            ++pred;
            int32_t excQ10 = shl_w(smulwb(randSrc[idx], randScaleQ14), 2);
            excQ10 = add_w(excQ10, rshift_round(ltpQ14, 4));
            s.ltpHistQ16[ltpIndex++] = shl_w(excQ10, 6);
            sigQ10[k * sub + i] = excQ10;
        }
        // After each subframe, the taps and the noise decay and the lag drifts up, capped at the
        // longest lag.
        for (int32_t j = 0; j < kSilkLtpOrder; ++j) bQ14[j] = static_cast<int16_t>(smulbb(harmGainQ15, bQ14[j]) >> 15);
        randScaleQ14 = static_cast<int16_t>(smulbb(randScaleQ14, randGainQ15) >> 15);
        plc.pitchLagQ8 += smulwb(plc.pitchLagQ8, kPitchDriftQ16);
        plc.pitchLagQ8 = plc.pitchLagQ8 < maxLagQ8 ? plc.pitchLagQ8 : maxLagQ8;
        lag = rshift_round(plc.pitchLagQ8, 8);
    }

    for (int32_t k = 0; k < kSilkSubframes; ++k) {
        int32_t* sig = &sigQ10[k * sub];
        SilkShortTermSynthesis(sig, sig, s.lpcHistQ14, plc.prevLpcQ12, s.lpcOrder, sub);
        // Shifts the last kSilkMaxOrder outputs to the front for the next subframe.
        std::memmove(s.lpcHistQ14, &s.lpcHistQ14[sub], kSilkMaxOrder * sizeof(int32_t));
    }
    // Every sample uses the last good subframe's gain.
    for (int32_t i = 0; i < L; ++i)
        out[i] = sat16(rshift_round(smulww(sigQ10[i], plc.prevGainsQ16[kSilkSubframes - 1]), 10));

    // The seed and noise scale persist for the next lost frame.
    plc.randSeed = seed;
    plc.randScaleQ14 = randScaleQ14;
    for (int32_t i = 0; i < kSilkSubframes; ++i) p.pitchLags[i] = lag;
}

// During loss, stores the concealed frame's energy. On the first good frame afterwards, if that
// frame is louder, fades it in from the concealed level. A ratio of 1/4 gives a starting gain near
// 2048 in Q12, rising by (4096 - 2048) / length per sample (6 for 320 samples) and capped at 4096.
void SilkPlcGlueFrames(SilkDecoderState& s, int16_t* frame, int32_t length) {
    SilkPlcState& plc = s.plc;
    if (s.lossCount) {
        SilkSumSquaresShift(&plc.concEnergy, &plc.concEnergyShift, frame, length);
        plc.lastFrameLost = 1;
        return;
    }
    if (plc.lastFrameLost) {
        int32_t energy, shift;
        SilkSumSquaresShift(&energy, &shift, frame, length);
        // Brings both energies to the larger shift before comparing them.
        if (shift > plc.concEnergyShift)
            plc.concEnergy >>= shift - plc.concEnergyShift;
        else if (shift < plc.concEnergyShift)
            energy >>= plc.concEnergyShift - shift;
        if (energy > plc.concEnergy) {
            // Fade in from the concealed frame's level over the whole frame.
            int32_t lz = clz32(plc.concEnergy) - 1;
            // Normalising concEnergy and shifting energy by 24 - lz puts the ratio in Q24.
            plc.concEnergy = shl_w(plc.concEnergy, lz);
            energy >>= (24 - lz > 0 ? 24 - lz : 0);
            const int32_t fracQ24 = plc.concEnergy / (energy > 1 ? energy : 1);
            int32_t gainQ12 = sqrt_approx(fracQ24);
            const int32_t slopeQ12 = ((1 << 12) - gainQ12) / length;
            for (int32_t i = 0; i < length; ++i) {
                frame[i] = static_cast<int16_t>((gainQ12 * frame[i]) >> 12);
                gainQ12 += slopeQ12;
                gainQ12 = gainQ12 < (1 << 12) ? gainQ12 : (1 << 12);
            }
        }
    }
    plc.lastFrameLost = 0;
}
