// Decoding of one frame's parameters and excitation pulses, in bitstream order.
#include "silk_internal.h"
#include "silk_fixed.h"
#include "silk_tables.h"

#include <cstring>

using namespace silk_fx;

namespace {

constexpr int32_t kShellBlock = 16;
// A per-block symbol of kMaxPulses + 1 means an extra LSB level. Each rate level's row of
// pulses_per_block_CDF spans kMaxPulses + 3 entries.
constexpr int32_t kMaxPulses = 18;
constexpr int32_t kRateLevels = 10;
// Encoders never send more extra bit levels than this; more only comes from a broken stream.
constexpr int32_t kMaxExtraLevels = 10;

// Gain quantiser: 64 levels from 6 to 86 dB.
constexpr int32_t kMinGainDb = 6;
constexpr int32_t kMaxGainDb = 86;
constexpr int32_t kGainLevels = 64;
// Delta indices are offset by this value, so delta index 0 lowers the gain index by 4 and delta
// index 6 raises it by 2.
constexpr int32_t kMinDeltaGain = -4;
// kGainOffset is 128 + 2048 = 2176, and kGainInvScaleQ16 is 65536 * 1706 / 63 = 1774673, about 27
// Q7 log steps per index.
constexpr int32_t kGainOffset = (kMinGainDb * 128) / 6 + 16 * 128;
constexpr int32_t kGainInvScaleQ16 = (65536 * (((kMaxGainDb - kMinGainDb) * 128) / 6)) / (kGainLevels - 1);

// Applied to the predictors of both halves of a frame decoded while lossCount is nonzero.
constexpr int32_t kBweAfterLossQ16 = 63570;

// The first subframe's index is absolute only when not conditional; every other index is a delta
// on prevInd, which carries over between frames. Index 63 gives logQ7 of about 1705 + 2176 = 3881,
// and the value is clamped to 3967 before log2lin.
void SilkGainsDequant(int32_t gainsQ16[kSilkSubframes], const int32_t ind[kSilkSubframes], int32_t& prevInd,
                   bool conditional) {
    for (int32_t k = 0; k < kSilkSubframes; ++k) {
        if (k == 0 && !conditional)
            prevInd = ind[k];
        else
            prevInd += ind[k] + kMinDeltaGain;
        int32_t logQ7 = smulwb(kGainInvScaleQ16, prevInd) + kGainOffset;
        gainsQ16[k] = log2lin(logQ7 < 3967 ? logQ7 : 3967);
    }
}

// Pushes the NLSF vector apart until neighbours keep their minimum distances.
void SilkNlsfStabilize(int32_t* nlsf, const int32_t* minDelta, int32_t order) {
    // Each pass finds the worst of order+1 gaps: nlsf[0] above 0, each neighbour pair, and 32768
    // above nlsf[order-1]. Each gap must reach its minDelta entry.
    constexpr int32_t kMaxLoops = 20;
    int32_t loops = 0;
    for (; loops < kMaxLoops; ++loops) {
        int32_t minDiff = nlsf[0] - minDelta[0];
        int32_t at = 0;
        for (int32_t i = 1; i <= order - 1; ++i) {
            int32_t diff = nlsf[i] - (nlsf[i - 1] + minDelta[i]);
            if (diff < minDiff) {
                minDiff = diff;
                at = i;
            }
        }
        int32_t diff = (1 << 15) - (nlsf[order - 1] + minDelta[order]);
        if (diff < minDiff) {
            minDiff = diff;
            at = order;
        }
        if (minDiff >= 0) return;
        // An edge violation pins the value to its bound. An inner violation places the pair
        // exactly minDelta[at] apart around their rounded mean, limited so the minimum distances
        // out to both ends still fit. With minDelta[at] 100 and values 1000 and 1050, the centre
        // is 1025 and the pair becomes 975 and 1075.
        if (at == 0) {
            nlsf[0] = minDelta[0];
        } else if (at == order) {
            nlsf[order - 1] = (1 << 15) - minDelta[order];
        } else {
            int32_t minCenter = 0;
            for (int32_t k = 0; k < at; ++k) minCenter += minDelta[k];
            minCenter += minDelta[at] >> 1;
            int32_t maxCenter = 1 << 15;
            for (int32_t k = order; k > at; --k) maxCenter -= minDelta[k];
            maxCenter -= minDelta[at] - (minDelta[at] >> 1);
            int32_t center = limit32(rshift_round(nlsf[at - 1] + nlsf[at], 1), minCenter, maxCenter);
            nlsf[at - 1] = center - (minDelta[at] >> 1);
            nlsf[at] = nlsf[at - 1] + minDelta[at];
        }
    }
    // Still crossing after all passes: sort, then clamp from both ends.
    for (int32_t i = 1; i < order; ++i) {
        int32_t v = nlsf[i];
        int32_t j = i - 1;
        for (; j >= 0 && v < nlsf[j]; --j) nlsf[j + 1] = nlsf[j];
        nlsf[j + 1] = v;
    }
    // After the ascending sort, the forward pass enforces the lower bounds and the backward pass
    // the upper bounds. The backward pass wins where both cannot hold.
    nlsf[0] = nlsf[0] > minDelta[0] ? nlsf[0] : minDelta[0];
    for (int32_t i = 1; i < order; ++i) {
        int32_t lo = nlsf[i - 1] + minDelta[i];
        if (nlsf[i] < lo) nlsf[i] = lo;
    }
    int32_t hi = (1 << 15) - minDelta[order];
    if (nlsf[order - 1] > hi) nlsf[order - 1] = hi;
    for (int32_t i = order - 2; i >= 0; --i) {
        int32_t lim = nlsf[i + 1] - minDelta[i + 1];
        if (nlsf[i] > lim) nlsf[i] = lim;
    }
}

// Stage vectors are stored one stage after another, stageSizes[s] rows of order values each. The
// first stage sets the vector, later stages add to it, and the sum is then stabilised.
void SilkNlsfMsvqDecode(int32_t* nlsf, const SilkNlsfCodebook& cb, const int32_t* indices, int32_t order) {
    const int16_t* stage = cb.vectorsQ15;
    for (int32_t i = 0; i < order; ++i) nlsf[i] = stage[indices[0] * order + i];
    stage += cb.stageSizes[0] * order;
    for (int32_t s = 1; s < cb.stages; ++s) {
        for (int32_t i = 0; i < order; ++i) nlsf[i] += stage[indices[s] * order + i];
        stage += cb.stageSizes[s] * order;
    }
    SilkNlsfStabilize(nlsf, cb.minDeltaQ15, order);
}

// Splits a pulse count between the two halves of a block, down to single samples.
void shell_split(int32_t& left, int32_t& right, SilkRangeDecoder& rc, int32_t total, const uint16_t* table) {
    // Decodes the left count from the CDF for this total, with total >> 1 as start index. The
    // right half takes the rest, and a zero total reads nothing.
    if (total > 0) {
        left = SilkRangeDecode(rc, &table[silk_tab::shell_code_table_offsets[total]], total >> 1);
        right = total - left;
    } else {
        left = 0;
        right = 0;
    }
}

// Splits the block's count depth-first, 16 to 8 to 4 to 2 to 1, finishing each left branch before
// its right. This call order is the bitstream order.
void SilkShellDecode(int32_t* p0, SilkRangeDecoder& rc, int32_t p4) {
    using namespace silk_tab;
    int32_t p3[2], p2[4], p1[8];
    shell_split(p3[0], p3[1], rc, p4, shell_code_table3);
    shell_split(p2[0], p2[1], rc, p3[0], shell_code_table2);
    shell_split(p1[0], p1[1], rc, p2[0], shell_code_table1);
    shell_split(p0[0], p0[1], rc, p1[0], shell_code_table0);
    shell_split(p0[2], p0[3], rc, p1[1], shell_code_table0);
    shell_split(p1[2], p1[3], rc, p2[1], shell_code_table1);
    shell_split(p0[4], p0[5], rc, p1[2], shell_code_table0);
    shell_split(p0[6], p0[7], rc, p1[3], shell_code_table0);
    shell_split(p2[2], p2[3], rc, p3[1], shell_code_table2);
    shell_split(p1[4], p1[5], rc, p2[2], shell_code_table1);
    shell_split(p0[8], p0[9], rc, p1[4], shell_code_table0);
    shell_split(p0[10], p0[11], rc, p1[5], shell_code_table0);
    shell_split(p1[6], p1[7], rc, p2[3], shell_code_table1);
    shell_split(p0[12], p0[13], rc, p1[6], shell_code_table0);
    shell_split(p0[14], p0[15], rc, p1[7], shell_code_table0);
}

void SilkDecodeSigns(SilkRangeDecoder& rc, int32_t* q, int32_t length, const SilkFrameParams& p) {
    // The sign table entry depends on signal type, offset type and rate level. Only nonzero pulses
    // read a sign: a decoded 0 makes the pulse negative and a 1 leaves it positive.
    int32_t i = (kRateLevels - 1) * ((p.sigType << 1) + p.quantOffsetType) + p.rateLevel;
    const uint16_t cdf[3] = {0, silk_tab::sign_CDF[i], 65535};
    for (int32_t k = 0; k < length; ++k) {
        if (q[k] > 0) q[k] *= (SilkRangeDecode(rc, cdf, 1) << 1) - 1;
    }
}

void SilkDecodePulses(SilkRangeDecoder& rc, SilkFrameParams& p, int32_t* q, int32_t frameLength) {
    using namespace silk_tab;
    // Reads the rate level, then every block's sum, then all shell shapes, then the extra LSBs,
    // then the signs. The bitstream fixes this order.
    p.rateLevel = SilkRangeDecode(rc, &rate_levels_CDF[p.sigType * kRateLevels], rate_levels_CDF_offset);
    const int32_t blocks = frameLength / kShellBlock;
    int32_t sums[kSilkMaxFrame / kShellBlock];
    int32_t extraLevels[kSilkMaxFrame / kShellBlock];
    const uint16_t* cdf = &pulses_per_block_CDF[p.rateLevel * (kMaxPulses + 3)];
    for (int32_t i = 0; i < blocks; ++i) {
        extraLevels[i] = 0;
        sums[i] = SilkRangeDecode(rc, cdf, pulses_per_block_CDF_offset);
        // Each escape adds one LSB level and rereads the sum from the last rate level's row. Past
        // kMaxExtraLevels, the block is flagged and zeroed.
        while (sums[i] == kMaxPulses + 1) {
            if (++extraLevels[i] > kMaxExtraLevels) {
                rc.error = kRcSymbolOutOfTable;
                sums[i] = 0;
                break;
            }
            sums[i] = SilkRangeDecode(rc, &pulses_per_block_CDF[(kRateLevels - 1) * (kMaxPulses + 3)],
                                      pulses_per_block_CDF_offset);
        }
    }
    for (int32_t i = 0; i < blocks; ++i) {
        if (sums[i] > 0)
            SilkShellDecode(&q[i * kShellBlock], rc, sums[i]);
        else
            std::memset(&q[i * kShellBlock], 0, kShellBlock * sizeof(int32_t));
    }
    for (int32_t i = 0; i < blocks; ++i) {
        if (extraLevels[i] == 0) continue;
        int32_t* block = &q[i * kShellBlock];
        for (int32_t k = 0; k < kShellBlock; ++k) {
            int32_t v = block[k];
            // Each level shifts the magnitude and appends one decoded bit, so shell value 3 with
            // bits 1 then 0 becomes 14.
            for (int32_t j = 0; j < extraLevels[i]; ++j) v = (v << 1) + SilkRangeDecode(rc, lsb_CDF, 1);
            block[k] = v;
        }
    }
    SilkDecodeSigns(rc, q, frameLength, p);
}

void decode_pitch(int32_t lagIndex, int32_t contourIndex, int32_t lags[kSilkSubframes], int32_t rateKhz) {
    // The base lag is 2 * rateKhz plus the index, and each subframe adds a contour offset. The
    // table has 11 contours per row at 8 kHz and 34 otherwise. At 16 kHz, index 100 gives base
    // 132.
    const int32_t lag = 2 * rateKhz + lagIndex;
    for (int32_t i = 0; i < kSilkSubframes; ++i) {
        lags[i] = lag + (rateKhz == 8 ? silk_tab::CB_lags_stage2[i * 11 + contourIndex]
                                      : silk_tab::CB_lags_stage3[i * 34 + contourIndex]);
    }
}

}  // namespace

// Reads one frame's fields in bitstream order. Each read starts where the previous one ended, so
// no field can be reordered or skipped, even when its value is overridden.
void SilkDecodeParameters(SilkDecoderState& s, SilkFrameParams& p, int32_t pulses[kSilkMaxFrame]) {
    using namespace silk_tab;
    SilkRangeDecoder& rc = s.rc;
    static const int32_t kRates[4] = {8, 12, 16, 24};

    // Only the first frame carries the sample rate. An index outside 0 to 3 sets kRcBadRate and
    // returns with p only partly filled.
    if (s.framesDecoded == 0) {
        int32_t ix = SilkRangeDecode(rc, SamplingRates_CDF, SamplingRates_offset);
        if (ix < 0 || ix > 3) {
            rc.error = kRcBadRate;
            return;
        }
        SilkSetSampleRate(s, kRates[ix]);
    }

    // Later frames condition the type/offset symbol on the previous one, with five entries per
    // row. ix 3 gives sigType 1 (unvoiced) and offset type 1.
    int32_t ix = s.framesDecoded == 0
                     ? SilkRangeDecode(rc, type_offset_CDF, type_offset_CDF_offset)
                     : SilkRangeDecode(rc, &type_offset_joint_CDF[s.typeOffsetPrev * 5], type_offset_CDF_offset);
    p.sigType = ix >> 1;
    p.quantOffsetType = ix & 1;
    s.typeOffsetPrev = ix;

    int32_t gainIndices[kSilkSubframes];
    // Only the first frame codes an absolute first gain index, from the row for sigType; later
    // frames use deltas throughout.
    gainIndices[0] = s.framesDecoded == 0
                         ? SilkRangeDecode(rc, &gain_CDF[p.sigType * 65], gain_CDF_offset)
                         : SilkRangeDecode(rc, delta_gain_CDF, delta_gain_CDF_offset);
    for (int32_t i = 1; i < kSilkSubframes; ++i) gainIndices[i] = SilkRangeDecode(rc, delta_gain_CDF, delta_gain_CDF_offset);
    SilkGainsDequant(p.gainsQ16, gainIndices, s.lastGainIndex, s.framesDecoded != 0);

    const SilkNlsfCodebook& cb = *s.nlsfCodebooks[p.sigType];
    int32_t nlsfIndices[10];
    const uint16_t* cdfs[10];
    for (int32_t k = 0; k < cb.stages; ++k) cdfs[k] = &cb.cdf[cb.cdfStarts[k]];
    // All stage indices are read in one call, each stage's CDF at its cdfStarts offset, with
    // cdfMiddle as start indices.
    SilkRangeDecodeMulti(rc, nlsfIndices, cdfs, cb.cdfMiddle, cb.stages);
    int32_t nlsf[kSilkMaxOrder];
    SilkNlsfMsvqDecode(nlsf, cb, nlsfIndices, s.lpcOrder);

    p.nlsfInterpQ2 = SilkRangeDecode(rc, NLSF_interpolation_factor_CDF, NLSF_interpolation_factor_offset);
    // The factor is still read so the bitstream stays in step. Right after a reset it is forced to
    // 4, so both halves use the current frame's predictor.
    if (s.firstFrameAfterReset == 1) p.nlsfInterpQ2 = 4;

    SilkNlsf2AStable(p.lpcQ12[1], nlsf, s.lpcOrder);
    if (p.nlsfInterpQ2 < 4) {
        int32_t nlsf0[kSilkMaxOrder];
        // Blends prevNlsfQ15 toward the new vector in quarters: previous 8000, current 8400 and
        // factor 1 give 8100.
        for (int32_t i = 0; i < s.lpcOrder; ++i)
            nlsf0[i] = s.prevNlsfQ15[i] + ((p.nlsfInterpQ2 * (nlsf[i] - s.prevNlsfQ15[i])) >> 2);
        SilkNlsf2AStable(p.lpcQ12[0], nlsf0, s.lpcOrder);
    } else {
        std::memcpy(p.lpcQ12[0], p.lpcQ12[1], static_cast<size_t>(s.lpcOrder) * sizeof(int16_t));
    }
    // Updated only after the blend above has read the previous frame's vector.
    std::memcpy(s.prevNlsfQ15, nlsf, static_cast<size_t>(s.lpcOrder) * sizeof(int32_t));

    if (s.lossCount) {
        SilkBandwidthExpand(p.lpcQ12[0], s.lpcOrder, kBweAfterLossQ16);
        SilkBandwidthExpand(p.lpcQ12[1], s.lpcOrder, kBweAfterLossQ16);
    }

    if (p.sigType == kSilkVoiced) {
        int32_t lagIndex;
        switch (s.rateKhz) {
        case 8: lagIndex = SilkRangeDecode(rc, pitch_lag_NB_CDF, pitch_lag_NB_CDF_offset); break;
        case 12: lagIndex = SilkRangeDecode(rc, pitch_lag_MB_CDF, pitch_lag_MB_CDF_offset); break;
        case 16: lagIndex = SilkRangeDecode(rc, pitch_lag_WB_CDF, pitch_lag_WB_CDF_offset); break;
        default: lagIndex = SilkRangeDecode(rc, pitch_lag_SWB_CDF, pitch_lag_SWB_CDF_offset); break;
        }
        int32_t contour = s.rateKhz == 8 ? SilkRangeDecode(rc, pitch_contour_NB_CDF, pitch_contour_NB_CDF_offset)
                                         : SilkRangeDecode(rc, pitch_contour_CDF, pitch_contour_CDF_offset);
        decode_pitch(lagIndex, contour, p.pitchLags, s.rateKhz);

        // The periodicity index picks one of three tap codebooks and CDFs. Each subframe then
        // reads one row of kSilkLtpOrder taps.
        p.periodicityIndex = SilkRangeDecode(rc, LTP_per_index_CDF, LTP_per_index_CDF_offset);
        static const uint16_t* const kLtpCdfs[3] = {LTP_gain_CDF_0, LTP_gain_CDF_1, LTP_gain_CDF_2};
        static const int16_t* const kLtpCodebooks[3] = {LTP_gain_vq_0_Q14, LTP_gain_vq_1_Q14, LTP_gain_vq_2_Q14};
        const int16_t* codebook = kLtpCodebooks[p.periodicityIndex];
        for (int32_t k = 0; k < kSilkSubframes; ++k) {
            int32_t cbIndex = SilkRangeDecode(rc, kLtpCdfs[p.periodicityIndex], LTP_gain_CDF_offsets[p.periodicityIndex]);
            for (int32_t i = 0; i < kSilkLtpOrder; ++i)
                p.ltpTapsQ14[k * kSilkLtpOrder + i] = codebook[cbIndex * kSilkLtpOrder + i];
        }
        p.ltpScaleQ14 = LTPScales_table_Q14[SilkRangeDecode(rc, LTPscale_CDF, LTPscale_offset)];
    } else {
        // Unvoiced frames carry no pitch data, so the lags, taps and scale are zeroed rather than
        // left unset.
        std::memset(p.pitchLags, 0, sizeof(p.pitchLags));
        std::memset(p.ltpTapsQ14, 0, sizeof(p.ltpTapsQ14));
        p.periodicityIndex = 0;
        p.ltpScaleQ14 = 0;
    }

    p.seed = SilkRangeDecode(rc, Seed_CDF, Seed_offset);
    SilkDecodePulses(rc, p, pulses, s.frameLength);
    s.vadFlag = SilkRangeDecode(rc, vadflag_CDF, vadflag_offset);
    s.frameTermination = SilkRangeDecode(rc, FrameTermination_CDF, FrameTermination_offset);

    // A negative count means the decoder read past the payload; exactly zero triggers the
    // trailing-bits check.
    s.bytesLeft = rc.length - SilkRangeBytesUsed(rc);
    if (s.bytesLeft < 0) rc.error = kRcReadBeyondPayload;
    if (s.bytesLeft == 0) SilkRangeCheckTrailingBits(rc);
}
