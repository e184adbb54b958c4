#pragma once
// Fixed-point SILK speech decoder: one packet of one to five 20 ms frames at an internal rate
// of 8, 12, 16 or 24 kHz, decoded frame by frame into 16-bit PCM at the caller's rate.
#include "silk_resampler.h"

#include <cstdint>

inline constexpr int32_t kSilkMaxPayload = 1024;
inline constexpr int32_t kSilkMaxFrame = 480;     // 20 ms at 24 kHz
inline constexpr int32_t kSilkMaxOrder = 16;
inline constexpr int32_t kSilkSubframes = 4;
inline constexpr int32_t kSilkLtpOrder = 5;

// Result codes of SilkDecodePacket (they add up within one call).
inline constexpr int32_t kSilkBadApiRate = -10;
inline constexpr int32_t kSilkPayloadTooLarge = -11;
inline constexpr int32_t kSilkPayloadError = -12;

// What the caller passes with every call; the decoder fills all but the API rate.
struct SilkDecControl {
    int32_t apiRate = 16000;
    int32_t frameSize = 0;
    int32_t framesPerPacket = 0;
    int32_t moreInternalFrames = 0;
    int32_t inBandFecOffset = 0;
};

struct SilkRangeDecoder {
    int32_t length = 0;
    int32_t pos = 0;
    uint32_t base = 0;
    uint32_t range = 0;
    int32_t error = 0;
    // The payload, followed by zero bytes so the decoder never reads what is not part of it.
    uint8_t buffer[kSilkMaxPayload + 8] = {};
};

struct SilkPlcState {
    int32_t pitchLagQ8 = 0;
    int16_t ltpTapsQ14[kSilkLtpOrder] = {};
    int16_t prevLpcQ12[kSilkMaxOrder] = {};
    int32_t lastFrameLost = 0;
    int32_t randSeed = 0;
    int16_t randScaleQ14 = 0;
    int32_t concEnergy = 0;
    int32_t concEnergyShift = 0;
    int16_t prevLtpScaleQ14 = 0;
    int32_t prevGainsQ16[kSilkSubframes] = {};
    int32_t rateKhz = 0;
};

struct SilkCngState {
    int32_t excBufQ10[kSilkMaxFrame] = {};
    int32_t smoothNlsfQ15[kSilkMaxOrder] = {};
    int32_t synthState[kSilkMaxOrder] = {};
    int32_t smoothGainQ16 = 0;
    int32_t randSeed = 0;
    int32_t rateKhz = 0;
};

// One NLSF codebook: stages, their sizes and the offsets of their CDFs.
struct SilkNlsfCodebook {
    int32_t stages;
    const int32_t* stageSizes;
    const int16_t* vectorsQ15;
    const int32_t* minDeltaQ15;
    const uint16_t* cdf;
    const int32_t* cdfStarts;
    const int32_t* cdfMiddle;
};

struct SilkDecoderState {
    SilkRangeDecoder rc;
    int32_t prevInvGainQ16 = 0;
    int32_t ltpHistQ16[2 * kSilkMaxFrame] = {};
    int32_t lpcHistQ14[kSilkMaxFrame / kSilkSubframes + kSilkMaxOrder] = {};
    int32_t excQ10[kSilkMaxFrame] = {};
    int32_t resQ10[kSilkMaxFrame] = {};
    int16_t outBuf[2 * kSilkMaxFrame] = {};
    int32_t lagPrev = 0;
    int32_t lastGainIndex = 0;
    int32_t typeOffsetPrev = 0;
    int32_t hpState[2] = {};
    const int16_t* hpB = nullptr;
    const int16_t* hpA = nullptr;
    int32_t rateKhz = 0;
    int32_t prevApiRate = 0;
    int32_t frameLength = 0;
    int32_t subframeLength = 0;
    int32_t lpcOrder = 0;
    int32_t prevNlsfQ15[kSilkMaxOrder] = {};
    int32_t firstFrameAfterReset = 0;
    int32_t bytesLeft = 0;
    int32_t framesDecoded = 0;
    int32_t framesInPacket = 0;
    int32_t moreFrames = 0;
    int32_t frameTermination = 0;
    SilkResamplerState resampler;
    const SilkNlsfCodebook* nlsfCodebooks[2] = {};
    int32_t vadFlag = 0;
    int32_t noFecCounter = 0;
    int32_t inBandFecOffset = 0;
    SilkCngState cng;
    int32_t lossCount = 0;
    int32_t prevSigType = 0;
    SilkPlcState plc;
};

void SilkInitDecoder(SilkDecoderState& s);
void SilkSetSampleRate(SilkDecoderState& s, int32_t rateKhz);
// Decodes the next frame of the packet into out (room for 20 ms at the API rate, at most 960
// samples) and stores the sample count. Call again with the same packet while
// control.moreInternalFrames is 1.
int32_t SilkDecodePacket(SilkDecoderState& s, SilkDecControl& control, const uint8_t* payload, int32_t nBytes,
                         int16_t* out, int16_t* nSamplesOut);
