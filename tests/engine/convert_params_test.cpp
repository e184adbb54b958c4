/*
 * Checks that a default MCConvertParams starts with the values every caller builds on, and that
 * copies of it own their effect arguments. The second test fills a source record inside a scope,
 * assigns it to an outer record and reads that copy after the source is destroyed. It then
 * copy-constructs the process record, assigns it back and self-assigns it before clearing its
 * effects.
 */
#include <gtest/gtest.h>

#include "engine/mc_convert_params.h"

TEST(MCConvertParams, Defaults) {
    MCConvertParams p;
    EXPECT_TRUE(p.muxerName.empty());
    EXPECT_TRUE(p.useHardwareEncoder);
    EXPECT_TRUE(p.keepVideo && p.keepAudio && p.keepSubtitles);
    EXPECT_FALSE(p.burnSubtitles);
    EXPECT_TRUE(p.copyWhenCodecMatches);
    EXPECT_EQ(p.videoQualityLevel, 2);
    EXPECT_EQ(p.width, -1);
    EXPECT_EQ(p.flacCompressionLevel, -1);
    EXPECT_EQ(p.audioBitRateKbps, -1.0);
    EXPECT_EQ(p.sampleRate, -1);
    EXPECT_EQ(p.channels, -1);
    EXPECT_EQ(p.progressInterval, 1);
    EXPECT_TRUE(p.zeroBasedTimestamps);
    // Every media-type slot starts with codec id 0 and stream index -1.
    for (int i = 0; i < kMCMediaTypeSlots; ++i) {
        EXPECT_EQ(p.codecIds[i], 0);
        EXPECT_EQ(p.streamIndexes[i], -1);
    }
    EXPECT_EQ(p.frameRateDen, 1);
    EXPECT_EQ(p.process.mixEnd, INT64_MAX);
    EXPECT_TRUE(p.process.keepAspect);
    EXPECT_TRUE(p.process.gifPaletteSelect);
    EXPECT_EQ(p.process.cropX, -1);
}

TEST(MCConvertParams, CopiesOwnTheirEffectArguments) {
    MCConvertParams copy;
    {
        MCConvertParams source;
        source.muxerName = "ipod";
        source.videoEncoderOptions["preset"] = "veryfast";
        QAE::IAEArg* arg = QAE::__gnrArg();
        arg->SetFloat("sox_ratio", 1.5f);
        source.process.AddEffect(QAE::AE_EFFECT_SPEED, arg);
        // The test drops its own handle right after AddEffect; the copy is still expected to read
        // 1.5 later.
        QAE::__releaseArg(&arg);
        copy = source;
        ASSERT_EQ(copy.process.effects.size(), 1u);
        // Different pointers mean the copy holds its own argument rather than sharing the
        // source's.
        EXPECT_NE(copy.process.effects[0].arg, source.process.effects[0].arg);
    }
    // The source is gone; the copy's argument is still usable.
    EXPECT_EQ(copy.muxerName, "ipod");
    EXPECT_EQ(copy.videoEncoderOptions["preset"], "veryfast");
    EXPECT_EQ(copy.process.effects[0].type, QAE::AE_EFFECT_SPEED);
    EXPECT_FLOAT_EQ(copy.process.effects[0].arg->GetFloat("sox_ratio", 0), 1.5f);

    MCAudioProcessParams constructed(copy.process);
    copy.process = constructed;  // reassigning releases the old arguments
    // Self-assignment must keep the one effect and its argument readable, as the next checks
    // require.
    copy.process = copy.process;
    ASSERT_EQ(copy.process.effects.size(), 1u);
    EXPECT_FLOAT_EQ(copy.process.effects[0].arg->GetFloat("sox_ratio", 0), 1.5f);
    copy.process.ClearEffects();
    EXPECT_TRUE(copy.process.effects.empty());
}
