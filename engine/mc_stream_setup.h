#pragma once
// Turns a fresh state machine into a ready pipeline: input, output, streams, coders, converters.
#include <cstdint>
#include <string>

#include "engine/mc_audio_convert.h"
#include "engine/mc_convert_params.h"
#include "engine/mc_image_convert.h"

class MCStateMachine;

// The caller's processing settings plus what the set-up learns about the input.
struct MCSetupRecord : MCAudioProcessParams {
    int32_t streamRotation = 0;
    bool gifPalette = false;
    std::string subtitleSource;
};

int SetupStreams(MCStateMachine& machine, MCSetupRecord& record);
int FixAmvAudioFrameSize(MCStateMachine& machine);
int SetupConverters(MCStateMachine& machine, MCSetupRecord& record);
void BuildAudioEffectArgs(const MCSetupRecord& record, MCVideoProcessParams& video, MCAudioMixParams& audio);

// Output size from the input size, sample aspect and rotation (degrees), as the set-up computes it.
void ComputeOutputSize(int inputWidth, int inputHeight, AVRational sampleAspect, double rotationDegrees, int* width,
                       int* height);
