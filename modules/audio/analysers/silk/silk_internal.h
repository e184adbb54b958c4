#pragma once
// Pieces of the SILK decoder shared between its source files.
#include "silk_decoder.h"

// The decoded parameters of one frame.
struct SilkFrameParams {
    int32_t pitchLags[kSilkSubframes] = {};
    int32_t gainsQ16[kSilkSubframes] = {};
    int32_t seed = 0;
    int16_t lpcQ12[2][kSilkMaxOrder] = {};   // first and second half of the frame
    int16_t ltpTapsQ14[kSilkSubframes * kSilkLtpOrder] = {};
    int32_t ltpScaleQ14 = 0;
    int32_t periodicityIndex = 0;
    int32_t rateLevel = 0;
    int32_t quantOffsetType = 0;
    int32_t sigType = 0;    // 0 voiced, 1 unvoiced
    int32_t nlsfInterpQ2 = 0;
};

inline constexpr int32_t kSilkVoiced = 0;
inline constexpr int32_t kSilkUnvoiced = 1;

// Range decoder errors kept in the state.
inline constexpr int32_t kRcSymbolOutOfTable = -2;
inline constexpr int32_t kRcNormalisationFailed = -3;
inline constexpr int32_t kRcEmptyInterval = -4;
inline constexpr int32_t kRcTrailingBits = -5;
inline constexpr int32_t kRcReadBeyondPayload = -6;
inline constexpr int32_t kRcBadRate = -7;
inline constexpr int32_t kRcPayloadTooLong = -8;

// Range decoder.
void SilkRangeDecInit(SilkRangeDecoder& rc, const uint8_t* payload, int32_t nBytes);
int32_t SilkRangeDecode(SilkRangeDecoder& rc, const uint16_t* cdf, int32_t startIndex);
void SilkRangeDecodeMulti(SilkRangeDecoder& rc, int32_t* out, const uint16_t* const* cdfs, const int32_t* starts,
                          int32_t count);
int32_t SilkRangeBytesUsed(const SilkRangeDecoder& rc);
void SilkRangeCheckTrailingBits(SilkRangeDecoder& rc);

// Frame parameters and excitation, in bitstream order.
void SilkDecodeParameters(SilkDecoderState& s, SilkFrameParams& p, int32_t pulses[kSilkMaxFrame]);
void SilkDecodeCore(SilkDecoderState& s, SilkFrameParams& p, int16_t* out, const int32_t pulses[kSilkMaxFrame]);

// LPC helpers.
void SilkNlsf2AStable(int16_t* aQ12, const int32_t* nlsfQ15, int32_t order);
int32_t SilkLpcInversePredGain(int32_t* invGainQ30, const int16_t* aQ12, int32_t order);
void SilkBandwidthExpand(int16_t* ar, int32_t order, int32_t chirpQ16);
// All-pole synthesis with a gain of one, the state holding the last `order` outputs (Q14).
void SilkLpcSynthesis(const int16_t* in, const int16_t* aQ12, int32_t* state, int16_t* out, int32_t len,
                      int32_t order);
// The decoder's LPC synthesis in Q10 over the history kept in Q14 behind index 16 of
// lpcHistQ14; outQ10 may be inQ10.
void SilkShortTermSynthesis(int32_t* outQ10, const int32_t* inQ10, int32_t* lpcHistQ14, const int16_t* aQ12,
                            int32_t order, int32_t len);
void SilkSumSquaresShift(int32_t* energy, int32_t* shift, const int16_t* x, int32_t len);

// Concealment and comfort noise.
void SilkPlcReset(SilkDecoderState& s);
void SilkPlcUpdate(SilkDecoderState& s, SilkFrameParams& p);
void SilkPlcConceal(SilkDecoderState& s, SilkFrameParams& p, int16_t* out);
void SilkPlcGlueFrames(SilkDecoderState& s, int16_t* frame, int32_t length);
void SilkCngReset(SilkDecoderState& s);
void SilkCng(SilkDecoderState& s, const SilkFrameParams& p, int16_t* frame, int32_t length);
