#pragma once
// Fixed-point resampler that takes each decoded SILK frame from its internal rate to the
// caller's rate. Supports 8 to 192 kHz on either side; the decoder uses it for up to 48 kHz.
#include <cstdint>

struct SilkResamplerState;
using SilkResampleCore = void (*)(SilkResamplerState& s, int16_t* out, const int16_t* in, int32_t inLen);
using SilkResampleStage = void (*)(int32_t* state, int16_t* out, const int16_t* in, int32_t len);

struct SilkResamplerState {
    int32_t iirState[6] = {};
    int32_t firState[16] = {};
    int32_t down2State[2] = {};
    SilkResampleCore core = nullptr;
    SilkResampleStage up2 = nullptr;
    int32_t batchSize = 0;
    int32_t invRatioQ16 = 0;
    int32_t firPhases = 0;
    int32_t inputDoubled = 0;
    const int16_t* coefs = nullptr;
    int32_t preDownState[2] = {};
    int32_t postUpState[2] = {};
    SilkResampleStage preDown = nullptr;
    SilkResampleStage postUp = nullptr;
    int32_t prePostBatchSize = 0;
    int32_t ratioQ16 = 0;
    int32_t preDownStages = 0;
    int32_t postUpStages = 0;
    int32_t magic = 0;
};

inline constexpr int32_t kSilkResamplerMagic = 123456789;

// Clears the state and sets it up; 0, or -1 when a rate lies outside 8000..192000 Hz.
int32_t SilkResamplerInit(SilkResamplerState& s, int32_t inRate, int32_t outRate);
// Resamples inLen samples into out (room for inLen * out / in samples, rounded up); 0, or -1
// when the state was never set up.
int32_t SilkResample(SilkResamplerState& s, int16_t* out, const int16_t* in, int32_t inLen);
