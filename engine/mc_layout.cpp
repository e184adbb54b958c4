/*
 * Sets the default channel layout for a channel count on codec contexts, parameters and frames,
 * also filling the legacy fields when the build has them.
 */
#include "engine/mc_layout.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace mc {

template <typename T>
static void SetLayout(T* target, int channels) {
    av_channel_layout_uninit(&target->ch_layout);
    // A count of 0 or less leaves the layout cleared.
    if (channels > 0) av_channel_layout_default(&target->ch_layout, channels);
#if FF_API_OLD_CHANNEL_LAYOUT
    target->channels = channels;
    target->channel_layout = target->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? target->ch_layout.u.mask : 0;
#endif
}

void SetDefaultLayout(AVCodecContext* ctx, int channels) { SetLayout(ctx, channels); }
void SetDefaultLayout(AVCodecParameters* par, int channels) { SetLayout(par, channels); }
void SetDefaultLayout(AVFrame* frame, int channels) { SetLayout(frame, channels); }

}  // namespace mc
