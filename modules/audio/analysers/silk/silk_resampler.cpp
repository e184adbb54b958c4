// Fixed-point resampler for the SILK decoder's output: all-pass 2x up/down stages, an AR2 +
// polyphase FIR downsampler and an IIR + 144-phase FIR fractional interpolator.
#include "silk_resampler.h"
#include "silk_fixed.h"
#include "silk_tables.h"

#include <algorithm>
#include <cstring>

using namespace silk_fx;

namespace {

// Upper bound on a core batch, which sizes the cores' stack buffers: the core always runs at 48000
// Hz or less, so inRate / 100 is at most 480, and the cycle-based batch is capped at 480 as well.
constexpr int32_t kMaxBatch = 480;
// Tap counts. The downsampling FIR has 12 taps, with six coefficients per phase applied
// symmetrically. The fractional interpolator has 6 taps. Each core keeps that many trailing
// samples in firState between calls.
constexpr int32_t kDownFirOrder = 12;
constexpr int32_t kFracFirOrder = 6;

// All-pass coefficients (Q16, the second ones wrapped into 16 bits).
constexpr int32_t kDown2Even = 9872;
// The odd down2 section and the LQ/HQ second coefficients exceed 1.0 in Q16. They are applied as
// smlawb(Y, Y, c), which adds Y itself to the wrapped product.
constexpr int32_t kDown2Odd = 39809 - 65536;
constexpr int32_t kUp2LqEven = 8102;
constexpr int32_t kUp2LqOdd = 36783 - 65536;
constexpr int32_t kUp2HqEven[2] = {4280, 33727 - 65536};
constexpr int32_t kUp2HqOdd[2] = {16295, 54015 - 65536};
constexpr int32_t kUp2HqNotch[4] = {7864, -3604, 13107, 28508};

// The 2x downsampler's pair of first-order all-pass sections over two inputs (Q10), summed.
inline int16_t down2_pair(int32_t* S, int32_t evenQ10, int32_t oddQ10) {
    // The even input runs through the section with kDown2Odd and the odd input through kDown2Even.
    // Their outputs are summed, so the shift of 11 drops the Q10 scale and halves the sum.
    int32_t Y = sub_w(evenQ10, S[0]);
    int32_t X = smlawb(Y, Y, kDown2Odd);
    int32_t out32 = add_w(S[0], X);
    S[0] = add_w(evenQ10, X);
    Y = sub_w(oddQ10, S[1]);
    X = smulwb(Y, kDown2Even);
    out32 = add_w(add_w(out32, S[1]), X);
    S[1] = add_w(oddQ10, X);
    return sat16(rshift_round(out32, 11));
}

void down2(int32_t* S, int16_t* out, const int16_t* in, int32_t inLen) {
    // One output per input pair; an odd trailing sample is ignored (inLen 5 gives 2 outputs, in[4]
    // unused).
    for (int32_t k = 0; k < (inLen >> 1); ++k)
        out[k] = down2_pair(S, static_cast<int32_t>(in[2 * k]) << 10, static_cast<int32_t>(in[2 * k + 1]) << 10);
}

// The same pair on sums of neighbouring samples.
void down4(int32_t* S, int16_t* out, const int16_t* in, int32_t inLen) {
    // Each pair sum is shifted by 9 rather than 10, which halves it. inLen >> 2 outputs, so a
    // 1920-sample batch at 192000 Hz gives 480.
    for (int32_t k = 0; k < (inLen >> 2); ++k)
        out[k] = down2_pair(S, (static_cast<int32_t>(in[4 * k]) + in[4 * k + 1]) << 9,
                            (static_cast<int32_t>(in[4 * k + 2]) + in[4 * k + 3]) << 9);
}

// The low-quality 2x upsampler's two outputs for one input: one all-pass section each.
inline void up2_lq_pair(int32_t* S, int16_t in, int16_t& even, int16_t& odd) {
    // The even output comes from a section with the plain coefficient, the odd one from the
    // section with the wrapped coefficient. Both are rounded back from Q10.
    const int32_t in32 = static_cast<int32_t>(in) << 10;
    int32_t Y = sub_w(in32, S[0]);
    int32_t X = smulwb(Y, kUp2LqEven);
    int32_t out32 = add_w(S[0], X);
    S[0] = add_w(in32, X);
    even = sat16(rshift_round(out32, 10));
    Y = sub_w(in32, S[1]);
    X = smlawb(Y, Y, kUp2LqOdd);
    out32 = add_w(S[1], X);
    S[1] = add_w(in32, X);
    odd = sat16(rshift_round(out32, 10));
}

void up2_lq(int32_t* S, int16_t* out, const int16_t* in, int32_t len) {
    for (int32_t k = 0; k < len; ++k) up2_lq_pair(S, in[k], out[2 * k], out[2 * k + 1]);
}

// The low-quality 2x upsampler with every output sample written twice.
void up4(int32_t* S, int16_t* out, const int16_t* in, int32_t len) {
    for (int32_t k = 0; k < len; ++k) {
        // Four outputs per input: the even and odd results each fill two neighbouring slots.
        up2_lq_pair(S, in[k], out[4 * k], out[4 * k + 2]);
        out[4 * k + 1] = out[4 * k];
        out[4 * k + 3] = out[4 * k + 2];
    }
}

// One branch of the high-quality upsampler: two all-pass sections, then the notch and gain.
inline int16_t up2_hq_branch(int32_t in32, int32_t* sA, const int32_t coef[2], int32_t& notchOwn,
                             int32_t notchOther) {
    // The first section's output feeds the second. The notch then mixes in this branch's own notch
    // state and the other branch's state.
    int32_t Y = sub_w(in32, sA[0]);
    int32_t X = smulwb(Y, coef[0]);
    int32_t out1 = add_w(sA[0], X);
    sA[0] = add_w(in32, X);
    Y = sub_w(out1, sA[1]);
    X = smlawb(Y, Y, coef[1]);
    int32_t out2 = add_w(sA[1], X);
    sA[1] = add_w(out1, X);
    out2 = smlawb(out2, notchOwn, kUp2HqNotch[2]);
    out2 = smlawb(out2, notchOther, kUp2HqNotch[1]);
    out1 = smlawb(out2, notchOther, kUp2HqNotch[0]);
    notchOwn = sub_w(out2, notchOwn);
    return sat16(smlawb(256, out1, kUp2HqNotch[3]) >> 9);
}

void up2_hq(int32_t* S, int16_t* out, const int16_t* in, int32_t len) {
    for (int32_t k = 0; k < len; ++k) {
        const int32_t in32 = static_cast<int32_t>(in[k]) << 10;
        // S[0..1] are the even sections, S[2..3] the odd ones, S[4..5] the notch states. The odd
        // branch reads S[5] just after the even branch wrote it, so the call order matters.
        out[2 * k] = up2_hq_branch(in32, &S[0], kUp2HqEven, S[5], S[4]);
        out[2 * k + 1] = up2_hq_branch(in32, &S[2], kUp2HqOdd, S[4], S[5]);
    }
}

// S[0..3] carry the filter state in Q8. c[0..5] are the section coefficients and c[6] the output
// gain, applied with 128 as the rounding term before the shift of 8.
void arma4(int32_t* S, int16_t* out, const int16_t* in, const int16_t* c, int32_t len) {
    for (int32_t k = 0; k < len; ++k) {
        const int32_t inQ8 = static_cast<int32_t>(in[k]) << 8;
        const int32_t out1 = add_w(inQ8, shl_w(S[0], 2));
        const int32_t out2 = add_w(out1, shl_w(S[2], 2));
        int32_t X = smlawb(S[1], inQ8, c[0]);
        S[0] = smlawb(X, out1, c[2]);
        X = smlawb(S[3], out1, c[1]);
        S[2] = smlawb(X, out2, c[4]);
        S[1] = smlawb(inQ8 >> 2, out1, c[3]);
        S[3] = smlawb(out1 >> 2, out2, c[5]);
        out[k] = sat16(smlawb(128, out2, c[6]) >> 8);
    }
}

// Writes Q8 samples into an int32 buffer for the downsampling FIR. The two feedback taps use Q14
// coefficients, hence the shift of 2 before the multiplies.
void ar2(int32_t* S, int32_t* outQ8, const int16_t* in, const int16_t* aQ14, int32_t len) {
    for (int32_t k = 0; k < len; ++k) {
        int32_t out32 = add_w(S[0], static_cast<int32_t>(in[k]) << 8);
        outQ8[k] = out32;
        out32 = shl_w(out32, 2);
        S[0] = smlawb(S[1], out32, aQ14[0]);
        S[1] = smulwb(out32, aQ14[1]);
    }
}

// Equal rates: memmove still works when out and in share memory.
void core_copy(SilkResamplerState&, int16_t* out, const int16_t* in, int32_t inLen) {
    if (inLen > 0) std::memmove(out, in, static_cast<size_t>(inLen) * sizeof(int16_t));
}

void core_up2_hq(SilkResamplerState& s, int16_t* out, const int16_t* in, int32_t inLen) {
    up2_hq(s.iirState, out, in, inLen);
}

void core_iir_fir(SilkResamplerState& s, int16_t* out, const int16_t* in, int32_t inLen) {
    // The first six entries hold the previous batch's last samples; after them come up to 2 *
    // kMaxBatch filtered samples.
    int16_t buf[2 * kMaxBatch + kFracFirOrder];
    for (int32_t i = 0; i < kFracFirOrder; ++i) buf[i] = static_cast<int16_t>(s.firState[i]);
    // The Q16 step in buffer positions per output sample.
    const int32_t step = s.invRatioQ16;
    int32_t n = 0;
    for (;;) {
        n = std::min(inLen, s.batchSize);
        if (s.inputDoubled)
            s.up2(s.iirState, &buf[kFracFirOrder], in, n);
        else
            arma4(s.iirState, &buf[kFracFirOrder], in, s.coefs, n);
        // Doubled input puts 2n samples in the buffer, so the index limit doubles too.
        const int32_t maxIndex = n << (16 + s.inputDoubled);
        for (int32_t index = 0; index < maxIndex; index += step) {
            // The Q16 fraction maps to phase 0..143; for example, fraction 32768 gives phase 72.
            const int32_t phase = smulwb(index & 0xFFFF, 144);
            const int16_t* x = &buf[index >> 16];
            // Each phase has 3 coefficients. x[0..2] use this phase's row; x[3..5] use the
            // mirrored phase's row reversed, so each phase's 6 taps come from 3 stored values.
            const int16_t* fwd = &silk_tab::resampler_frac_FIR_144[phase * 3];
            const int16_t* rev = &silk_tab::resampler_frac_FIR_144[(143 - phase) * 3];
            int32_t acc = smulbb(x[0], fwd[0]);
            acc = smlabb(acc, x[1], fwd[1]);
            acc = smlabb(acc, x[2], fwd[2]);
            acc = smlabb(acc, x[3], rev[2]);
            acc = smlabb(acc, x[4], rev[1]);
            acc = smlabb(acc, x[5], rev[0]);
            *out++ = sat16(rshift_round(acc, 15));
        }
        in += n;
        inLen -= n;
        if (inLen <= 0) break;
        // The last six filtered samples become the next batch's history.
        std::memmove(buf, &buf[n << s.inputDoubled], kFracFirOrder * sizeof(int16_t));
    }
    // Also runs when inLen is 0: n is then 0 and the old history is written back unchanged.
    for (int32_t i = 0; i < kFracFirOrder; ++i) s.firState[i] = buf[(n << s.inputDoubled) + i];
}

void core_down_fir(SilkResamplerState& s, int16_t* out, const int16_t* in, int32_t inLen) {
    // Holds the 2x-decimated batch when inputDoubled is set (the 1/4 and 1/6 ratios).
    int16_t halved[kMaxBatch / 2];
    int32_t buf[kMaxBatch + kDownFirOrder];
    std::memcpy(buf, s.firState, kDownFirOrder * sizeof(int32_t));
    // coefs[0..1] are the AR2 feedback taps passed to ar2; the FIR coefficients follow.
    const int16_t* fir = &s.coefs[2];
    const int32_t step = s.invRatioQ16;
    int32_t n = 0;
    for (;;) {
        n = std::min(inLen, s.batchSize);
        if (s.inputDoubled) {
            down2(s.down2State, halved, in, n);
            // From here on n counts halved samples, the rate that ar2 and the FIR index run at.
            n >>= 1;
            ar2(s.iirState, &buf[kDownFirOrder], halved, s.coefs, n);
        } else {
            ar2(s.iirState, &buf[kDownFirOrder], in, s.coefs, n);
        }
        const int32_t maxIndex = n << 16;
        for (int32_t index = 0; index < maxIndex; index += step) {
            const int32_t* x = buf + (index >> 16);
            int32_t acc;
            // Single phase: the symmetric 12-tap filter, with x[j] + x[11 - j] sharing coefficient
            // j.
            if (s.firPhases == 1) {
                acc = smulwb(add_w(x[0], x[11]), fir[0]);
                acc = smlawb(acc, add_w(x[1], x[10]), fir[1]);
                acc = smlawb(acc, add_w(x[2], x[9]), fir[2]);
                acc = smlawb(acc, add_w(x[3], x[8]), fir[3]);
                acc = smlawb(acc, add_w(x[4], x[7]), fir[4]);
                acc = smlawb(acc, add_w(x[5], x[6]), fir[5]);
            } else {
                // The Q16 fraction is scaled to the phase count; with 3 phases, fraction 0.5 gives
                // phase 1. The mirror half reads phase firPhases-1-phase in reverse.
                const int32_t phase = smulwb(index & 0xFFFF, s.firPhases);
                const int16_t* f = &fir[kDownFirOrder / 2 * phase];
                acc = smulwb(x[0], f[0]);
                for (int32_t j = 1; j < 6; ++j) acc = smlawb(acc, x[j], f[j]);
                const int16_t* r = &fir[kDownFirOrder / 2 * (s.firPhases - 1 - phase)];
                for (int32_t j = 0; j < 6; ++j) acc = smlawb(acc, x[11 - j], r[j]);
            }
            *out++ = sat16(rshift_round(acc, 6));
        }
        in += n << s.inputDoubled;
        // n << inputDoubled raw input samples were consumed.
        inLen -= n << s.inputDoubled;
        // With doubled input, a single leftover sample cannot form a pair, so the loop stops.
        if (inLen <= s.inputDoubled) break;
        std::memmove(buf, &buf[n], kDownFirOrder * sizeof(int32_t));
    }
    std::memcpy(s.firState, &buf[n], kDownFirOrder * sizeof(int32_t));
}

// Euclid's algorithm by remainder; gcd(11025, 16000) = 25.
int32_t gcd(int32_t a, int32_t b) {
    while (b > 0) {
        const int32_t t = a - b * (a / b);
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

int32_t SilkResamplerInit(SilkResamplerState& s, int32_t inRate, int32_t outRate) {
    // Reset first, so a failed init leaves magic at 0 and SilkResample refuses the state.
    s = SilkResamplerState{};
    if (inRate < 8000 || inRate > 192000 || outRate < 8000 || outRate > 192000) return -1;

    // Input above 96 kHz is first cut by 4 and above 48 kHz by 2; output rates use the mirrored
    // post stages. The core therefore sees at most 48000 Hz.
    if (inRate > 96000) {
        s.preDownStages = 2;
        s.preDown = down4;
    } else if (inRate > 48000) {
        s.preDownStages = 1;
        s.preDown = down2;
    }
    if (outRate > 96000) {
        s.postUpStages = 2;
        s.postUp = up4;
    } else if (outRate > 48000) {
        s.postUpStages = 1;
        s.postUp = up2_lq;
    }
    if (s.preDownStages + s.postUpStages > 0) {
        // out/in in Q16, built as << 13 then << 3 so that 192000 << 13 still fits in 32 bits. It
        // is then raised until ratio × inRate reaches outRate, so nOut is never short.
        s.ratioQ16 = ((outRate << 13) / inRate) << 3;
        while (smulww(s.ratioQ16, inRate) < outRate) ++s.ratioQ16;
        // Ten milliseconds of the caller's input per outer batch.
        s.prePostBatchSize = inRate / 100;
        inRate >>= s.preDownStages;
        outRate >>= s.postUpStages;
    }

    s.batchSize = inRate / 100;
    // For rates that are not multiples of 100, the batch becomes whole cycles of the rate pair.
    // For 11025 to 16000, the cycle is 11025/25 = 441, giving one cycle of 441.
    if (s.batchSize * 100 != inRate || inRate % 100 != 0) {
        const int32_t cycle = inRate / gcd(inRate, outRate);
        const int32_t cycles = kMaxBatch / cycle;
        s.batchSize = cycles == 0 ? kMaxBatch : cycles * cycle;
    }

    int32_t up = 0, down = 0;
    // Interpolation doubles the input first: with the LQ all-pass above 24 kHz, otherwise with the
    // HQ one.
    auto interpolate = [&] {
        s.core = core_iir_fir;
        up = 1;
        s.up2 = inRate > 24000 ? up2_lq : up2_hq;
    };
    auto down_fir = [&](int32_t phases, const int16_t* coefs) {
        s.firPhases = phases;
        s.coefs = coefs;
        s.core = core_down_fir;
    };
    // With inputDoubled 0, core_iir_fir runs arma4 with these coefficients instead of up2.
    auto arma = [&](const int16_t* coefs) {
        s.coefs = coefs;
        s.core = core_iir_fir;
    };
    using namespace silk_tab;
    if (outRate > inRate) {
        if (outRate == inRate * 2)
            s.core = core_up2_hq;
        else
            interpolate();
    } else if (outRate < inRate) {
        // Ratios are tested in this order. 1/4 and 1/6 reuse the 1/2 and 1/3 filters behind down2;
        // for example, 48000 to 12000 filters a 24000 Hz stream.
        if (outRate * 4 == inRate * 3) down_fir(3, Resampler_3_4_COEFS);
        else if (outRate * 3 == inRate * 2) down_fir(2, Resampler_2_3_COEFS);
        else if (outRate * 2 == inRate) down_fir(1, Resampler_1_2_COEFS);
        else if (outRate * 8 == inRate * 3) down_fir(3, Resampler_3_8_COEFS);
        else if (outRate * 3 == inRate) down_fir(1, Resampler_1_3_COEFS);
        else if (outRate * 4 == inRate) { down_fir(1, Resampler_1_2_COEFS); down = 1; }
        else if (outRate * 6 == inRate) { down_fir(1, Resampler_1_3_COEFS); down = 1; }
        else if (outRate * 441 == inRate * 80) arma(Resampler_80_441_ARMA4_COEFS);
        else if (outRate * 441 == inRate * 120) arma(Resampler_120_441_ARMA4_COEFS);
        else if (outRate * 441 == inRate * 160) arma(Resampler_160_441_ARMA4_COEFS);
        else if (outRate * 441 == inRate * 240) arma(Resampler_240_441_ARMA4_COEFS);
        else if (outRate * 441 == inRate * 320) arma(Resampler_320_441_ARMA4_COEFS);
        else interpolate();
    } else {
        s.core = core_copy;
    }

    s.inputDoubled = up | down;
    // in/out in Q16 buffer positions, scaled by 2 for doubled input. The loop then raises it until
    // it covers the input. For 16000 to 48000: 524288000 / 48000 = 10922, times 4 gives 43688,
    // which is raised to 43691.
    s.invRatioQ16 = ((inRate << (14 + up - down)) / outRate) << 2;
    while (smulww(s.invRatioQ16, outRate << down) < (inRate << up)) ++s.invRatioQ16;
    // Set last, so only a finished setup passes SilkResample's check.
    s.magic = kSilkResamplerMagic;
    return 0;
}

int32_t SilkResample(SilkResamplerState& s, int16_t* out, const int16_t* in, int32_t inLen) {
    if (s.magic != kSilkResamplerMagic) return -1;
    // No outer stages: the core takes the whole call at once.
    if (s.preDownStages + s.postUpStages == 0) {
        s.core(s, out, in, inLen);
        return 0;
    }
    int16_t inBuf[kMaxBatch], outBuf[kMaxBatch];
    while (inLen > 0) {
        const int32_t nIn = std::min(inLen, s.prePostBatchSize);
        // Output count for this batch. For 48000 to 96000, 480 inputs give 960, and postUp is
        // handed 480 core samples to double.
        const int32_t nOut = smulwb(s.ratioQ16, nIn);
        if (s.preDownStages > 0) {
            s.preDown(s.preDownState, inBuf, in, nIn);
            if (s.postUpStages > 0) {
                // The core runs between the stages at the reduced rates.
                s.core(s, outBuf, inBuf, nIn >> s.preDownStages);
                s.postUp(s.postUpState, out, outBuf, nOut >> s.postUpStages);
            } else {
                s.core(s, out, inBuf, nIn >> s.preDownStages);
            }
        } else {
            s.core(s, outBuf, in, nIn);
            s.postUp(s.postUpState, out, outBuf, nOut >> s.postUpStages);
        }
        in += nIn;
        // Output advances by the batch's full output count.
        out += nOut;
        inLen -= nIn;
    }
    return 0;
}
