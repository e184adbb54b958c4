#pragma once
// Channel layouts on contexts and parameters: the new field and the legacy pair kept equal,
// because FFmpeg 5 lets the legacy pair win when they disagree.
extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mc {

void SetDefaultLayout(AVCodecContext* ctx, int channels);
void SetDefaultLayout(AVCodecParameters* par, int channels);
void SetDefaultLayout(AVFrame* frame, int channels);

}  // namespace mc
