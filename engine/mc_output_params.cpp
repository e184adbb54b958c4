/*
 * Decides what each output stream is to be before its encoder opens. MakeOutputCodecParams picks
 * the codec, with the caller's per-type choice over the muxer default, and fills new parameters
 * with size, pixel format, rates, time base and encoder options. Audio goes through
 * MakeAudioCodecParams, which derives a bit rate from the sample rate when none is given and snaps
 * MP2/MP3 to the standard rows through MpegAudioBitRateKbps. CopyOutputMetadata runs once the
 * output streams exist, reading the input's tags through one FileTagReader into the output
 * container and its first audio stream.
 */
#include "engine/mc_output_params.h"

#include <cstring>
#include <string>

#include "engine/mc_codec_caps.h"
#include "engine/mc_layout.h"
#include "engine/mc_text.h"

namespace {

// Ascending bit-rate rows in kbit/s: MPEG-1 Layer II, MPEG-1 Layer III, and the MPEG-2 low-rate
// row, which serves both layers.
constexpr int kMpeg1Layer2[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kMpeg1Layer3[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMpeg2Layer23[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

bool IsMpeg1Rate(int rate) { return rate == 44100 || rate == 48000 || rate == 32000; }
bool IsMpeg2Rate(int rate) { return rate == 22050 || rate == 24000 || rate == 16000; }

// Returns the smallest entry not below kbps, or the top entry when kbps is above them all. In the
// Layer III row, 100 gives 112 and 500 gives 320.
template <size_t N>
int FirstAtOrAbove(const int (&row)[N], int64_t kbps) {
    for (int v : row)
        if (v >= kbps) return v;
    return row[N - 1];
}

}  // namespace

int MpegAudioBitRateKbps(int codecId, int sampleRate, int64_t estimateKbps) {
    if (codecId != AV_CODEC_ID_MP2 && codecId != AV_CODEC_ID_MP3) return 0;
    // Any rate outside the MPEG-2 set uses the MPEG-1 row for the layer. At 22050 Hz, an estimate
    // of 176 kbit/s exceeds the MPEG-2 row and gives its top, 160.
    if (IsMpeg2Rate(sampleRate)) return FirstAtOrAbove(kMpeg2Layer23, estimateKbps);
    return codecId == AV_CODEC_ID_MP2 ? FirstAtOrAbove(kMpeg1Layer2, estimateKbps)
                                      : FirstAtOrAbove(kMpeg1Layer3, estimateKbps);
}

void MakeAudioCodecParams(const MCConvertParams& params, AVCodecParameters* par, const AVCodecParameters* input,
                          AVRational* timeBase, AVDictionary** options) {
    par->format = input->format;
    // A sampleRate of 0 or less keeps the input's rate.
    int32_t rate = params.sampleRate >= 1 ? params.sampleRate : input->sample_rate;
    int64_t bitRate = 0;
    const bool explicitRate = params.audioBitRateKbps > 0;
    if (!explicitRate) {
        // Only when no bit rate was asked for are rates below 8000 raised to 8000, before the
        // estimate uses them.
        if (rate < 8000) rate = 8000;
        // The estimate is 8 bits per Hz, rounded down to a multiple of 16000. 44100 Hz gives
        // 352800, then 352000 bit/s, which is 320 kbit/s for MP3 and 384 for MP2; 48000 Hz gives
        // 384000.
        const int64_t estimate = static_cast<int64_t>(rate) * 8 / 16000 * 16000;
        if (par->codec_id == AV_CODEC_ID_MP2 || par->codec_id == AV_CODEC_ID_MP3) {
            // An MP2/MP3 rate outside both sets becomes 44100, but the estimate comes from the old
            // rate. 11025 Hz estimates 80000, and the MPEG-1 row then gives 80 kbit/s.
            if (!IsMpeg1Rate(rate) && !IsMpeg2Rate(rate)) rate = 44100;
            bitRate = static_cast<int64_t>(MpegAudioBitRateKbps(par->codec_id, rate, estimate / 1000)) * 1000;
        } else if (par->codec_id == AV_CODEC_ID_VORBIS) {
            // Vorbis takes a third of the estimate and Opus half: at 48000 Hz that is 128000 and
            // 192000 bit/s.
            bitRate = estimate / 3;
        } else if (par->codec_id == AV_CODEC_ID_OPUS) {
            bitRate = estimate / 2;
        } else {
            bitRate = estimate;
        }
    } else {
        bitRate = static_cast<int64_t>(params.audioBitRateKbps * 1000);
    }
    int32_t channels = params.channels >= 1 ? params.channels : input->ch_layout.nb_channels;
    // Only an explicit bit rate goes through AdjustAudioEncoderParams, which may change bit rate,
    // rate and channels together. The derived bit rates stay as computed.
    if (explicitRate) mc::AdjustAudioEncoderParams(par->codec_id, &bitRate, &rate, &channels);
    par->sample_rate = rate;
    par->bit_rate = bitRate;
    mc::SetDefaultLayout(par, channels);
    if (par->codec_id == AV_CODEC_ID_FLAC && params.flacCompressionLevel != 0) {
        av_dict_set(options, "compression_level", std::to_string(params.flacCompressionLevel).c_str(), 0);
    } else if (par->codec_id == AV_CODEC_ID_VORBIS && params.vorbisQuality != 0) {
        // vorbisQuality is multiplied by 118 into global_quality, so 5 gives 590, and +qscale is
        // appended to the flags to make the encoder use it.
        av_dict_set(options, "global_quality", std::to_string(params.vorbisQuality * 118).c_str(), 0);
        av_dict_set(options, "flags", "+qscale", AV_DICT_APPEND);
    }
    *timeBase = AVRational{1, rate > 0 ? rate : 1};
    // The caller's encoder options come last and replace any same-named option set above.
    for (const auto& [key, value] : params.audioEncoderOptions) av_dict_set(options, key.c_str(), value.c_str(), 0);
}

int MakeOutputCodecParams(const MCConvertParams& params, int defaultCodecId, const AVStream* input,
                          AVCodecParameters** parameters, AVDictionary** options, AVRational* timeBase) {
    const AVMediaType type = input->codecpar->codec_type;
    int codecId = defaultCodecId;
    // A nonzero per-type codec in params overrides the muxer default. Media types outside the
    // slots keep the default.
    if (type >= 0 && type < kMCMediaTypeSlots && params.codecIds[type] != 0) codecId = params.codecIds[type];
    const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(codecId));
    // When no encoder exists, a codec equal to the input's is looked up as a decoder, so a stream
    // copy still finds a codec whose type can be checked.
    if (!codec && codecId == input->codecpar->codec_id) codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    // EINVAL when no codec is found or its media type differs from the input stream's, for example
    // an audio codec asked of a video stream.
    if (!codec || codec->type != type) return AVERROR(EINVAL);
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par) return AVERROR(ENOMEM);
    par->codec_id = static_cast<AVCodecID>(codecId);
    par->codec_type = codec->type;
    if (type == AVMEDIA_TYPE_VIDEO) {
        par->bit_rate = params.videoBitRate >= 1 ? params.videoBitRate : 0;
        par->width = params.width >= 1 ? params.width : input->codecpar->width;
        par->height = params.height >= 1 ? params.height : input->codecpar->height;
        if (codecId != AV_CODEC_ID_GIF) {
            // Sizes are cut down to even numbers, which 4:2:0 chroma needs, so 721x481 becomes
            // 720x480. GIF keeps odd sizes.
            par->width &= ~1;
            par->height &= ~1;
        }
        par->chroma_location = input->codecpar->chroma_location;
        par->format = AV_PIX_FMT_YUV420P;
        AVRational rate = mc::NormalizeFrameRate(
            input, av_guess_frame_rate(nullptr, const_cast<AVStream*>(input), nullptr));
        if (params.frameRateFactor > 0 && params.frameRateFactor < 1 && rate.num > 0 && rate.den > 0) {
            // Frames dropped for a lower rate must not come back as repeats: the encoder runs
            // at the lowered rate.
            rate = av_mul_q(rate, av_d2q(params.frameRateFactor, 1000));
        }
        *timeBase = rate.num > 0 && rate.den > 0 ? av_inv_q(rate) : AVRational{1, 25};
        // Cover art gets a 1/25 time base instead of its guessed one. An explicit frame rate
        // overrides both and is stored inverted: 30000/1001 gives 1001/30000.
        if (input->disposition & AV_DISPOSITION_ATTACHED_PIC) *timeBase = AVRational{1, 25};
        if (params.frameRateNum != 0 && params.frameRateDen != 0)
            *timeBase = AVRational{params.frameRateDen, params.frameRateNum};
        if (params.videoQualityLevel > 0) {
            switch (codecId) {
            case AV_CODEC_ID_MPEG1VIDEO:
            case AV_CODEC_ID_MPEG2VIDEO:
            case AV_CODEC_ID_H263:
            case AV_CODEC_ID_RV20:
            case AV_CODEC_ID_MPEG4:
            case AV_CODEC_ID_FLV1:
            case AV_CODEC_ID_H264:
            case AV_CODEC_ID_THEORA:
            case AV_CODEC_ID_VP8:
            case AV_CODEC_ID_VP9:
            case AV_CODEC_ID_HEVC: {
                // Quality level 1 maps to crf 17, level 2 to crf 23, and any higher level to crf
                // 29.
                const char* crf = params.videoQualityLevel == 1 ? "17" : params.videoQualityLevel == 2 ? "23" : "29";
                av_dict_set(options, "crf", crf, 0);
                break;
            }
            case AV_CODEC_ID_GIF:
                if (params.process.gifPaletteSelect) av_dict_set(options, "pal8select", "1", 0);
                break;
            default:
                break;
            }
        }
        for (const auto& [key, value] : params.videoEncoderOptions)
            av_dict_set(options, key.c_str(), value.c_str(), 0);
    } else if (type == AVMEDIA_TYPE_AUDIO) {
        MakeAudioCodecParams(params, par, input->codecpar, timeBase, options);
    } else if (type == AVMEDIA_TYPE_SUBTITLE) {
        // Subtitles keep the input's canvas size and time base, with no bit rate or format set.
        par->width = input->codecpar->width;
        par->height = input->codecpar->height;
        *timeBase = input->time_base;
    }
    *parameters = par;
    return 0;
}

int CopyOutputMetadata(MCConvertParams& params, MCDeMuxerBase* demuxer, MCMuxerBase* muxer) {
    // Returns 0 and does nothing when either side or its context is missing.
    if (!demuxer || !muxer || !demuxer->inputContext || !muxer->outputContext) return 0;
    AVFormatContext* ic = demuxer->inputContext;
    AVFormatContext* oc = muxer->outputContext;
    const bool oggInput = ic->iformat && ic->iformat->name && std::strcmp(ic->iformat->name, "ogg") == 0;
    const int audioIndex = params.streamIndexes[AVMEDIA_TYPE_AUDIO];
    AVStream* inAudio = audioIndex >= 0 && audioIndex < static_cast<int>(ic->nb_streams) ? ic->streams[audioIndex]
                                                                                          : nullptr;
    // For Ogg input the chosen audio stream's tags are the source, since Ogg keeps its tags on
    // streams; for any other input, the container's.
    const AVDictionary* source = oggInput && inAudio ? inAudio->metadata : ic->metadata;
    // The result keeps of the source's tags what the probe keeps of them: one reader, one ceiling.
    mc::FileTagReader tagReader;
    const mc::TagList sourceTags = tagReader.Read(source);
    mc::TagList streamTags;
    // When the source already is that stream's dictionary, the list is reused instead of read
    // again, which would charge the shared ceiling twice.
    if (inAudio) streamTags = inAudio->metadata == source ? sourceTags : tagReader.Read(inAudio->metadata);
    // With overwrite false, tags params already holds are kept over the input's.
    params.metadata.AddTags(sourceTags, false);
    // The format name ("adts") and the file's extension ("aac") both say which tags are not UTF-8.
    const std::wstring container = mc::Utf8ToWide(oc->oformat && oc->oformat->name ? oc->oformat->name : "");
    const std::wstring extension = mc::Utf8ToWide(mc::GetFileExtension(muxer->outputPath));
    ff::Dictionary built(params.metadata.ToDictionary(UsesUtf8Tags(container) && UsesUtf8Tags(extension)));
    // Copying with flags 0 replaces output tags of the same key.
    int rc = av_dict_copy(&oc->metadata, built.Get(), 0);
    AVStream* outAudio = nullptr;
    for (unsigned i = 0; i < oc->nb_streams && !outAudio; ++i)
        if (oc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) outAudio = oc->streams[i];
    // For Ogg input the built tags also go onto the first output audio stream, mirroring where
    // they were read from.
    if (oggInput && outAudio) rc = av_dict_copy(&outAudio->metadata, built.Get(), 0);
    if (outAudio && inAudio) {
        for (const auto& [key, value] : streamTags) {
            // The views are not null-terminated, hence the std::string copies. With
            // AV_DICT_DONT_OVERWRITE, a tag already on the output stream keeps its value.
            const int set = av_dict_set(&outAudio->metadata, std::string(key).c_str(), std::string(value).c_str(),
                                        AV_DICT_DONT_OVERWRITE);
            if (set < 0) return set;
        }
        rc = 0;
    }
    return rc;
}
