#pragma once
// Frames of one window, handed back last-first with timestamps running forwards again;
// the samples inside each audio frame are reversed too.
#include <cstdint>
#include <vector>

#include "engine/ff_ptr.h"

class MCReverseFrameStack {
public:
    MCReverseFrameStack() = default;
    ~MCReverseFrameStack() { Clear(); }
    MCReverseFrameStack(const MCReverseFrameStack&) = delete;
    MCReverseFrameStack& operator=(const MCReverseFrameStack&) = delete;

    // The frame's reference moves into the stack. 0, or -12.
    int Push(AVFrame* frame);
    // 0 with the last pushed frame, or end of file (the output frame untouched).
    int Pop(AVFrame* frame);
    void Clear();
    size_t Size() const { return frames.size(); }

    std::vector<ff::FramePtr> frames;
    int64_t highestPts = 0;
};

void ReversePackedSamples(AVFrame* frame);
void ReversePlanarSamples(AVFrame* frame);
