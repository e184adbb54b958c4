// LPC helpers of the SILK decoder: NLSF to predictor conversion with its stability check,
// bandwidth expansion, all-pole synthesis and the shifted energy measure.
#include "silk_internal.h"
#include "silk_fixed.h"
#include "silk_tables.h"

using namespace silk_fx;

namespace {

// Passes SilkNlsf2AStable allows before it zeroes the predictor.
constexpr int32_t kMaxStabiliseIterations = 20;

// Builds half+1 Q20 coefficients from every second cosine, the even ones for P and the odd ones
// for Q. Each pass multiplies in a second-order factor in f. Updates run from the top index down
// so that lower entries still hold the previous pass's values.
void find_poly(int32_t* out, const int32_t* cosQ20, int32_t half) {
    out[0] = 1 << 20;
    out[1] = -cosQ20[0];
    for (int32_t k = 1; k < half; ++k) {
        const int32_t f = cosQ20[2 * k];
        out[k + 1] = sub_w(shl_w(out[k - 1], 1),
                           static_cast<int32_t>(rshift_round64(static_cast<int64_t>(f) * out[k], 20)));
        for (int32_t n = k; n > 1; --n)
            out[n] = add_w(out[n], sub_w(out[n - 2],
                                         static_cast<int32_t>(rshift_round64(static_cast<int64_t>(f) * out[n - 1], 20))));
        out[1] = sub_w(out[1], f);
    }
}

// Multiplies coefficient i by chirpQ16 to the power i+1, in the 32-bit form used while
// coefficients may still exceed 16 bits.
void bwexpand32(int32_t* ar, int32_t order, int32_t chirpQ16) {
    int32_t chirp = chirpQ16;
    for (int32_t i = 0; i < order - 1; ++i) {
        ar[i] = smulww(ar[i], chirp);
        chirp = smulww(chirpQ16, chirp);
    }
    ar[order - 1] = smulww(ar[order - 1], chirp);
}

void nlsf2a(int16_t* a, const int32_t* nlsf, int32_t order) {
    int32_t cosQ20[kSilkMaxOrder];
    for (int32_t k = 0; k < order; ++k) {
        // The top 7 bits index the cosine table and the low 8 bits interpolate. For 16500, fInt is
        // 64 and fFrac is 116, so entry 64 is moved to Q20 and gets 116/256 of the step to entry
        // 65.
        int32_t fInt = nlsf[k] >> (15 - 7);
        int32_t fFrac = nlsf[k] - (fInt << (15 - 7));
        // Out-of-range vectors only come from broken streams; keep the table lookup inside.
        fInt = limit32(fInt, 0, 127);
        const int32_t c = silk_tab::LSFCosTab_FIX_Q12[fInt];
        const int32_t delta = silk_tab::LSFCosTab_FIX_Q12[fInt + 1] - c;
        cosQ20[k] = add_w(shl_w(c, 8), mul_w(delta, fFrac));
    }
    const int32_t half = order >> 1;
    int32_t P[kSilkMaxOrder / 2 + 1], Q[kSilkMaxOrder / 2 + 1];
    find_poly(P, &cosQ20[0], half);
    find_poly(Q, &cosQ20[1], half);
    int32_t a32[kSilkMaxOrder];
    // Coefficient k comes from the sum of the P and Q terms, and its mirror order-1-k from their
    // difference.
    for (int32_t k = 0; k < half; ++k) {
        int32_t pt = add_w(P[k + 1], P[k]);
        int32_t qt = sub_w(Q[k + 1], Q[k]);
        a32[k] = -rshift_round(add_w(pt, qt), 9);
        a32[order - k - 1] = rshift_round(sub_w(qt, pt), 9);
    }
    int32_t i = 0;
    for (; i < 10; ++i) {
        int32_t maxAbs = 0, idx = 0;
        for (int32_t k = 0; k < order; ++k) {
            int32_t v = abs32(a32[k]);
            if (v > maxAbs) {
                maxAbs = v;
                idx = k;
            }
        }
        if (maxAbs <= 32767) break;
        // The clamp keeps 16367 * (maxAbs - 32767) within 32 bits.
        maxAbs = maxAbs < 98369 ? maxAbs : 98369;
        // A bigger overshoot and an earlier index give a stronger chirp. maxAbs 40000 at index 0
        // gives 65470 - 11838 = 53632; at index 9 it gives 65470 - 1183 = 64287.
        int32_t scQ16 = 65470 - ((65470 >> 2) * (maxAbs - 32767)) / ((maxAbs * (idx + 1)) >> 2);
        bwexpand32(a32, order, scQ16);
    }
    if (i == 10)
        for (int32_t k = 0; k < order; ++k) a32[k] = sat16(a32[k]);
    for (int32_t k = 0; k < order; ++k) a[k] = static_cast<int16_t>(a32[k]);
}

}  // namespace

// The chirp update adds chirp*(chirpQ16-65536), which multiplies the running chirp by chirpQ16, so
// coefficient i is scaled by the power i+1. With 32768, coefficient 0 is halved and coefficient 1
// is quartered.
void SilkBandwidthExpand(int16_t* ar, int32_t order, int32_t chirpQ16) {
    const int32_t tmp = chirpQ16 - 65536;
    for (int32_t i = 0; i < order - 1; ++i) {
        ar[i] = static_cast<int16_t>(rshift_round(chirpQ16 * ar[i], 16));
        chirpQ16 += rshift_round(chirpQ16 * tmp, 16);
    }
    ar[order - 1] = static_cast<int16_t>(rshift_round(chirpQ16 * ar[order - 1], 16));
}

// Runs the step-down recursion from the last coefficient down, turning each into a reflection
// coefficient. Returns 1 as soon as one exceeds kLimit. Otherwise returns 0, with the product of
// all the 1 - rc^2 factors in invGainQ30.
int32_t SilkLpcInversePredGain(int32_t* invGainQ30, const int16_t* aQ12, int32_t order) {
    constexpr int32_t kLimit = 65520;   // 0.99975 in Q16
    int32_t A[2][kSilkMaxOrder];
    // Starting in row order&1 makes each pass write the row that aOld does not use.
    int32_t* aNew = A[order & 1];
    for (int32_t k = 0; k < order; ++k) aNew[k] = static_cast<int32_t>(aQ12[k]) << 4;
    *invGainQ30 = 1 << 30;
    for (int32_t k = order - 1; k > 0; --k) {
        if (aNew[k] > kLimit || aNew[k] < -kLimit) return 1;
        const int32_t rcQ31 = -shl_w(aNew[k], 15);
        const int32_t mult1Q30 = (INT32_MAX >> 1) - smmul(rcQ31, rcQ31);
        int32_t mult2Q16 = inverse32_varq(mult1Q30, 46);
        *invGainQ30 = shl_w(smmul(*invGainQ30, mult1Q30), 2);
        int32_t* aOld = aNew;
        aNew = A[k & 1];
        const int32_t headroom = clz32(mult2Q16) - 1;
        mult2Q16 = shl_w(mult2Q16, headroom);
        for (int32_t n = 0; n < k; ++n) {
            int32_t t = sub_w(aOld[n], shl_w(smmul(aOld[k - n - 1], rcQ31), 1));
            aNew[n] = shl_w(smmul(t, mult2Q16), 16 - headroom);
        }
    }
    if (aNew[0] > kLimit || aNew[0] < -kLimit) return 1;
    const int32_t rcQ31 = -shl_w(aNew[0], 15);
    const int32_t mult1Q30 = (INT32_MAX >> 1) - smmul(rcQ31, rcQ31);
    *invGainQ30 = shl_w(smmul(*invGainQ30, mult1Q30), 2);
    return 0;
}

// Each unstable pass expands with chirp 65536 - (10+i)*i, giving 65536, then 65525, 65512 and
// 65497. If every pass fails, the predictor is zeroed.
void SilkNlsf2AStable(int16_t* aQ12, const int32_t* nlsfQ15, int32_t order) {
    nlsf2a(aQ12, nlsfQ15, order);
    int32_t i = 0;
    for (; i < kMaxStabiliseIterations; ++i) {
        int32_t invGain;
        if (SilkLpcInversePredGain(&invGain, aQ12, order) != 1) break;
        SilkBandwidthExpand(aQ12, order, 65536 - smulbb(10 + i, i));
    }
    if (i == kMaxStabiliseIterations)
        for (int32_t k = 0; k < order; ++k) aQ12[k] = 0;
}

// state[order-1] is the newest Q14 output and is paired with aQ12[0]. The state shifts before the
// new output is stored there.
void SilkLpcSynthesis(const int16_t* in, const int16_t* aQ12, int32_t* state, int16_t* out, int32_t len,
                      int32_t order) {
    for (int32_t k = 0; k < len; ++k) {
        int32_t acc = 0;
        for (int32_t j = 0; j < order; ++j) acc = smlawb(acc, state[order - 1 - j], aQ12[j]);
        for (int32_t j = 0; j < order - 1; ++j) state[j] = state[j + 1];
        acc = add_sat32(acc, static_cast<int32_t>(in[k]) << 10);
        out[k] = sat16(rshift_round(acc, 10));
        state[order - 1] = lshift_sat32(acc, 4);
    }
}

// Each output goes to lpcHistQ14[kSilkMaxOrder + i] in Q14, so the buffer needs kSilkMaxOrder +
// len entries. The caller moves the tail back to the front between calls.
void SilkShortTermSynthesis(int32_t* outQ10, const int32_t* inQ10, int32_t* lpcHistQ14, const int16_t* aQ12,
                            int32_t order, int32_t len) {
    for (int32_t i = 0; i < len; ++i) {
        int32_t pred = 0;
        for (int32_t j = 0; j < order; ++j) pred = smlawb(pred, lpcHistQ14[kSilkMaxOrder + i - 1 - j], aQ12[j]);
        outQ10[i] = add_w(inQ10[i], pred);
        lpcHistQ14[kSilkMaxOrder + i] = shl_w(outQ10[i], 4);
    }
}

// Sums without a shift until the int32 total turns negative, then adds pairs shifted by shft,
// raising shft by 2 at each further overflow. The final check leaves the energy below 2^30.
void SilkSumSquaresShift(int32_t* energy, int32_t* shift, const int16_t* x, int32_t len) {
    // Pairs of samples from the start, as the reference sums them for aligned buffers.
    int32_t i = 0, shft = 0;
    int32_t nrg = 0;
    const int32_t last = len - 1;
    while (i < last) {
        nrg = add_w(nrg, add_w(smulbb(x[i], x[i]), smulbb(x[i + 1], x[i + 1])));
        i += 2;
        if (nrg < 0) {
            nrg = static_cast<int32_t>(static_cast<uint32_t>(nrg) >> 2);
            shft = 2;
            break;
        }
    }
    for (; i < last; i += 2) {
        uint32_t pair = static_cast<uint32_t>(add_w(smulbb(x[i], x[i]), smulbb(x[i + 1], x[i + 1])));
        nrg = static_cast<int32_t>(static_cast<uint32_t>(nrg) + (pair >> shft));
        if (nrg < 0) {
            nrg = static_cast<int32_t>(static_cast<uint32_t>(nrg) >> 2);
            shft += 2;
        }
    }
    // An odd length adds the last sample alone. len 1 with -32768 gives 2^30, which is shifted to
    // 2^28 with shift 2.
    if (i == last) {
        uint32_t sq = static_cast<uint32_t>(smulbb(x[i], x[i]));
        nrg = static_cast<int32_t>(static_cast<uint32_t>(nrg) + (sq >> shft));
    }
    if (static_cast<uint32_t>(nrg) & 0xC0000000u) {
        nrg = static_cast<int32_t>(static_cast<uint32_t>(nrg) >> 2);
        shft += 2;
    }
    *shift = shft;
    *energy = nrg;
}
