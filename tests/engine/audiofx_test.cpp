/*
 * Tests the QAE audio effect linker, which here takes s16 stereo 44.1 kHz frames and returns mono
 * float-planar 48 kHz frames in whatever size the caller asks for. A test builds a linker,
 * optionally attaches effects filled from an argument object, switches it running, then pushes
 * tone frames and pulls output through Pump, which records counts, timestamps, padding and peak
 * level. The call order the tests follow is: formats and effects first, then SetRunning(true),
 * pushes while running, SetRunning(false), and a last pull that drains the tail. Refused setups
 * and argument copying are also covered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audiofx/qae.h"
#include "engine/ff_ptr.h"
#include "engine_fixtures.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

using namespace QAE;

namespace {

// The tone's peak after the stereo-to-mono downmix (both channels at -3 dB).
const double kMonoPeak = 8000 / 32768.0 * std::sqrt(2.0);

// Hands the linker's address to __releaseLinker. Putting this in unique_ptr releases each linker
// exactly once at scope end, including when an ASSERT leaves a test early.
struct LinkerDeleter {
    void operator()(IAELinkerFfmpeg* linker) const { __releaseLinker(&linker); }
};
using LinkerPtr = std::unique_ptr<IAELinkerFfmpeg, LinkerDeleter>;

// A frame of a 1 kHz tone, s16 interleaved, stereo.
ff::FramePtr ToneFrame(int samples, int rate, int64_t pts, int64_t firstSample) {
    ff::FramePtr frame = ff::MakeFrame();
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = rate;
    frame->nb_samples = samples;
    frame->pts = pts;
    // Stereo layout with interleaved s16 data, so plane 0 holds L,R pairs.
    av_channel_layout_default(&frame->ch_layout, 2);
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < samples; ++i) {
        // Indexing by firstSample + i keeps the sine's phase continuous across frames. For
        // example, the second frame (firstSample 1000) carries on where the first stopped. The
        // peak is 8000 of 32767.
        int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * (firstSample + i) / rate));
        data[2 * i] = v;
        data[2 * i + 1] = v;
    }
    return frame;
}

// The ASSERT returns only from this helper, not from the calling test. The caller keeps ownership
// of values and releases it right after this call.
void AddEffect(IAELinkerFfmpeg* linker, AEEffectType type, const IAEArg* values) {
    IAEEffect* effect = __gnrEffect(type);
    ASSERT_NE(effect, nullptr);
    effect->GetArg()->CopyFrom(values);
    linker->AddEffect(effect);
}

struct RunResult {
    int64_t samplesIn = 0;
    int64_t samplesOut = 0;
    int frames = 0;
    // Stays true only while each pulled frame's pts is strictly greater than the one before.
    bool increasing = true;
    // Stays true only while every pulled frame holds exactly frameSize samples.
    bool allFull = true;
    int lastFrameSamples = 0;
    int lastFrameReal = 0;      // samples of the last frame that came from the input
    bool paddingSilent = true;  // the padded tail of the last frame is zero
    double peak = 0;
};

// Pushes `seconds` of tone through the linker in 1000-sample frames, pulling encoder-sized frames
// the way the audio converter does.
RunResult Pump(IAELinkerFfmpeg* linker, double seconds, int frameSize, int inRate = 44100) {
    RunResult r;
    // Starting at INT64_MIN means the first frame always counts as increasing.
    int64_t lastPts = INT64_MIN;
    auto take = [&](bool last) {
        while (true) {
            int64_t n = linker->BufferedSamples();
            // While input is still arriving, frames are pulled only while more than frameSize
            // samples are buffered. Up to frameSize samples are left for the final drain.
            if (!last && n <= frameSize) return;
            if (last && n < 1) return;
            ff::FramePtr out(linker->PullFrame(frameSize, last));
            ASSERT_NE(out, nullptr);
            // Only the final short pull is padded. Samples from index n on must be zero. Plane 0
            // is the only plane because the output is mono.
            if (last && n < frameSize) {
                r.lastFrameReal = static_cast<int>(n);
                const float* d = reinterpret_cast<const float*>(out->data[0]);
                for (int i = static_cast<int>(n); i < out->nb_samples; ++i)
                    if (d[i] != 0.0f) r.paddingSilent = false;
            }
            EXPECT_EQ(out->format, AV_SAMPLE_FMT_FLTP);
            EXPECT_EQ(out->ch_layout.nb_channels, 1);
            EXPECT_EQ(out->sample_rate, 48000);
            if (out->pts <= lastPts) r.increasing = false;
            lastPts = out->pts;
            if (out->nb_samples != frameSize) r.allFull = false;
            r.lastFrameSamples = out->nb_samples;
            r.samplesOut += out->nb_samples;
            const float* d = reinterpret_cast<const float*>(out->data[0]);
            for (int i = 0; i < out->nb_samples; ++i) r.peak = std::max(r.peak, static_cast<double>(std::fabs(d[i])));
            ++r.frames;
        }
    };
    // For 1 s at 44100 this gives 44 frames of 1000 samples and one of 100. The input therefore
    // does not end on a 1000-sample boundary.
    const int total = static_cast<int>(seconds * inRate);
    for (int done = 0; done < total; done += 1000) {
        int n = std::min(1000, total - done);
        // pts and firstSample are both the input sample index, so input pts count in 44.1 kHz
        // samples.
        ff::FramePtr in = ToneFrame(n, inRate, done, done);
        EXPECT_EQ(linker->PushFrame(in.get()), 0);
        r.samplesIn += n;
        take(false);
    }
    // The stop comes before the last=true drain, matching the linker's call order.
    EXPECT_EQ(linker->SetRunning(false), 0);
    take(true);
    return r;
}

LinkerPtr MakeLinker(int frameSize = 1024) {
    (void)frameSize;
    LinkerPtr linker(__gnrLinkerFfmpeg());
    // Pump's format, channel and rate checks assume exactly this setup. The channel-format test
    // builds its own linker instead.
    linker->SetFormats(__FffmtToAefmt(AV_SAMPLE_FMT_S16), 2, 44100, __FffmtToAefmt(AV_SAMPLE_FMT_FLTP), 1, 48000);
    return linker;
}

}  // namespace

TEST(AudioEffectModule, ResamplesToEncoderFramesWithPaddedLastFrame) {
    LinkerPtr linker = MakeLinker();
    ASSERT_EQ(linker->SetRunning(true), 0);
    RunResult r = Pump(linker.get(), 1.0, 1024);
    // 44100 stereo samples become about 48000 mono samples, all in 1024-sample frames.
    EXPECT_TRUE(r.increasing);
    EXPECT_TRUE(r.allFull);
    EXPECT_EQ(r.lastFrameSamples, 1024);
    // The input does not end on a frame boundary: the last frame was short and padded with silence.
    EXPECT_GT(r.lastFrameReal, 0);
    EXPECT_LT(r.lastFrameReal, 1024);
    EXPECT_TRUE(r.paddingSilent);
    EXPECT_EQ(r.samplesOut % 1024, 0);
    // The output is a whole number of 1024-sample frames. For example, 48000 resampled samples
    // round up to 47 frames, or 48128 samples, which is inside this tolerance.
    EXPECT_NEAR(static_cast<double>(r.samplesOut), 48000.0, 1024 + 64);
    EXPECT_NEAR(r.peak, kMonoPeak, 0.02);
    // After the drain nothing is left, so a further last pull returns nullptr.
    EXPECT_EQ(linker->BufferedSamples(), 0);
    EXPECT_EQ(linker->PullFrame(1024, true), nullptr);
}

TEST(AudioEffectModule, SpeedAndVolumeEffects) {
    struct Case {
        AEEffectType type;
        const char* key;
        float value;
        double expectedSeconds;
        double expectedPeak;
    } cases[] = {
        {AE_EFFECT_SPEED, "sox_ratio", 2.0f, 0.5, kMonoPeak},
        {AE_EFFECT_SPEED, "sox_ratio", 0.25f, 4.0, kMonoPeak},
        {AE_EFFECT_VOLUME, "volume_ratio", 0.5f, 1.0, kMonoPeak / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        LinkerPtr linker = MakeLinker();
        IAEArg* arg = __gnrArg();
        arg->SetFloat(c.key, c.value);
        AddEffect(linker.get(), c.type, arg);
        // __releaseArg takes the pointer's address and sets it to null, which the next line
        // checks.
        __releaseArg(&arg);
        EXPECT_EQ(arg, nullptr);
        ASSERT_EQ(linker->SetRunning(true), 0);
        RunResult r = Pump(linker.get(), 1.0, 1152);
        EXPECT_TRUE(r.increasing);
        // The tolerance is 3% of the expected length. For 0.5 s that is ±0.015 s, about 720 output
        // samples.
        EXPECT_NEAR(r.samplesOut / 48000.0, c.expectedSeconds, c.expectedSeconds * 0.03);
        EXPECT_NEAR(r.peak, c.expectedPeak, 0.03);
    }
}

TEST(AudioEffectModule, ChannelFormatEffectAndUnknownTypes) {
    // An effect type value the factory does not recognise gives nullptr.
    EXPECT_EQ(__gnrEffect(static_cast<AEEffectType>(3)), nullptr);
    // A 10-channel input is first reduced to 8 channels, then to the output's mono.
    LinkerPtr linker(__gnrLinkerFfmpeg());
    linker->SetFormats(AE_SMPL_FMT_FLTP, 10, 48000, AE_SMPL_FMT_FLTP, 1, 48000);
    IAEArg* arg = __gnrArg();
    arg->SetInt("chnl_out", 8);
    arg->SetInt("smplr_out", -1);
    arg->SetInt("fmt_out", -1);
    AddEffect(linker.get(), AE_EFFECT_CHANNEL_FORMAT, arg);
    __releaseArg(&arg);
    ASSERT_EQ(linker->SetRunning(true), 0);
    ff::FramePtr frame = ff::MakeFrame();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48000;
    frame->nb_samples = 2048;
    frame->pts = 0;
    av_channel_layout_default(&frame->ch_layout, 10);
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int ch = 0; ch < 10; ++ch) {
        auto* d = reinterpret_cast<float*>(frame->extended_data[ch]);
        for (int i = 0; i < 2048; ++i) d[i] = 0.1f;
    }
    EXPECT_EQ(linker->PushFrame(frame.get()), 0);
    ASSERT_EQ(linker->SetRunning(false), 0);
    // Input and output rates are both 48000, so all 2048 pushed samples are still buffered after
    // the stop.
    EXPECT_EQ(linker->BufferedSamples(), 2048);
    ff::FramePtr out(linker->PullFrame(2048, true));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->ch_layout.nb_channels, 1);
}

TEST(AudioEffectModule, BackgroundMixFromAFileWithAnApostrophe) {
    // A file name that would break a filter-graph text.
    std::string mix = enginetest::TempPath("bg 'mix', [1].wav");
    // Writes a 0.3 s, 220 Hz sine at 22050 Hz with the ffmpeg command line. The path is quoted for
    // the shell.
    ASSERT_EQ(enginetest::Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=220:r=22050:d=0.3 " +
                              enginetest::Quote(mix)),
              0);
    LinkerPtr linker = MakeLinker();
    IAEArg* arg = __gnrArg();
    // mix_repeat loops the 0.3 s clip for the whole length of the 1 s main tone.
    arg->SetBool("mix_repeat", true);
    arg->SetText("mix_file_name", mix.c_str());
    arg->SetInt64("mix_start", 0);
    arg->SetInt64("mix_nmb", INT64_MAX);
    arg->SetInt("mix_volume_dst", 50);
    arg->SetInt("mix_volume_src", 100);
    AddEffect(linker.get(), AE_EFFECT_MIX, arg);
    __releaseArg(&arg);
    ASSERT_EQ(linker->SetRunning(true), 0);
    RunResult r = Pump(linker.get(), 1.0, 1024);
    EXPECT_TRUE(r.increasing);
    // The main sound decides the length; the background loops under it.
    EXPECT_NEAR(r.samplesOut / 48000.0, 1.0, 0.05);
    // A peak above the tone's own peak shows the background was actually summed in.
    EXPECT_GT(r.peak, kMonoPeak + 0.05);
}

TEST(AudioEffectModule, RefusesWhatItCannotRun) {
    // With no SetFormats call, the linker refuses to start, refuses frames and buffers nothing.
    LinkerPtr unset(__gnrLinkerFfmpeg());
    EXPECT_NE(unset->SetRunning(true), 0);
    ff::FramePtr frame = ToneFrame(100, 44100, 0, 0);
    EXPECT_NE(unset->PushFrame(frame.get()), 0);
    EXPECT_EQ(unset->BufferedSamples(), 0);

    LinkerPtr badMix = MakeLinker();
    IAEArg* arg = __gnrArg();
    // The mix file cannot be opened, so the failure shows up at SetRunning(true).
    arg->SetText("mix_file_name", "/nonexistent/bg.wav");
    AddEffect(badMix.get(), AE_EFFECT_MIX, arg);
    __releaseArg(&arg);
    EXPECT_NE(badMix->SetRunning(true), 0);

    // A frame whose rate differs from the configured one is refused.
    LinkerPtr linker = MakeLinker();
    ASSERT_EQ(linker->SetRunning(true), 0);
    // The frame is at 22050 Hz while the linker was set up for 44100 Hz.
    ff::FramePtr other = ToneFrame(100, 22050, 0, 0);
    EXPECT_NE(linker->PushFrame(other.get()), 0);
}

TEST(AudioEffectModule, ArgumentsCopyAndConvert) {
    IAEArg* a = __gnrArg();
    a->SetText("mix_file_name", "x.wav");
    a->SetInt64("mix_nmb", 5);
    a->SetFloat("sox_ratio", 1.5f);
    a->SetBool("mix_repeat", true);
    IAEArg* b = __gnrArg();
    // b's values are checked after a is released, so they must not depend on a.
    b->CopyFrom(a);
    __releaseArg(&a);
    EXPECT_EQ(b->GetText("mix_file_name", ""), "x.wav");
    EXPECT_EQ(b->GetInt64("mix_nmb", 0), 5);
    EXPECT_FLOAT_EQ(b->GetFloat("sox_ratio", 0), 1.5f);
    EXPECT_TRUE(b->GetBool("mix_repeat", false));
    // A key that was never set returns the given default.
    EXPECT_EQ(b->GetInt("missing", 7), 7);
    __releaseArg(&b);
    EXPECT_EQ(__FffmtToAefmt(AV_SAMPLE_FMT_FLTP), AE_SMPL_FMT_FLTP);
    EXPECT_EQ(__FffmtToAefmt(AV_SAMPLE_FMT_S16), AE_SMPL_FMT_S16);
    // Out-of-range format values map to AE_SMPL_FMT_NONE.
    EXPECT_EQ(__FffmtToAefmt(-1), AE_SMPL_FMT_NONE);
    EXPECT_EQ(__FffmtToAefmt(999), AE_SMPL_FMT_NONE);
}
