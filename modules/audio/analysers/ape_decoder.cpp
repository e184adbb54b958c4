// APE decoding on FFmpeg with the input format forced to APE, so an MP3 renamed .ape is refused.
#include "modules/audio/analysers/ape_decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include "engine/ff_ptr.h"
#include "engine/mc_demuxer.h"
#include "modules/audio/analysers/analysis.h"
#include "win32/regular_file.h"
#include "win32/unique_fd.h"

namespace APE {
namespace {

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The canonical 44-byte header the source WAV had; lengths are patched once the data is written.
std::vector<uint8_t> PcmHeader(int channels, int rate, int bits, uint32_t dataLength) {
    return PcmWavHeader(uint16_t(channels), rate, uint16_t(bits), dataLength, false);
}

// Interleaves one decoded frame into little-endian PCM of the source's width.
void AppendFrame(const AVFrame* frame, int channels, int bits, std::vector<uint8_t>& out) {
    const int bytes = bits / 8;
    const auto fmt = AVSampleFormat(frame->format);
    for (int i = 0; i < frame->nb_samples; ++i) {
        for (int c = 0; c < channels; ++c) {
            int32_t v = 0;
            switch (fmt) {
            case AV_SAMPLE_FMT_U8P: v = reinterpret_cast<const uint8_t*>(frame->extended_data[c])[i]; break;
            case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(frame->extended_data[c])[i]; break;
            case AV_SAMPLE_FMT_S32P: v = reinterpret_cast<const int32_t*>(frame->extended_data[c])[i] >> (32 - bits); break;
            default: break;
            }
            PutLe(out, uint32_t(v), bytes);
        }
    }
}

// FFmpeg ends a read the disk refused as it ends the file (a demuxer may then report the end of
// the file, or hand over a short frame) and keeps the failure in the reader: the end of the file
// is no failure, so this tells the two apart. Damaged data read whole is no failure either.
bool ReaderFailed(const AVFormatContext* in) { return MCDeMuxerBase::ReaderError(in->pb, 0) < 0; }

}  // namespace

uint64_t ApePcmLimit(int64_t sourceBytes) {
    const uint64_t size = sourceBytes > 0 ? uint64_t(sourceBytes) : 0;
    return std::min(kApeMaxWavData, std::max(kApePcmFloor, size * kApePcmPerSourceByte));
}

uint32_t ApeMaxFrameBlocks(int fileVersion, int compressionLevel) {
    // From 3.98 on the header states the frame length; before, the version and level set it.
    if (fileVersion >= 3980) return kApeMaxBlocksPerFrame;
    if (fileVersion >= 3950) return 73728 * 4;
    if (fileVersion >= 3900 || (fileVersion >= 3800 && compressionLevel >= 4000)) return 73728;
    return 9216;
}

int DecompressFileW2(const char* input, const char* output, IAPEProgressCallback* progress) {
    const AVInputFormat* apeFormat = av_find_input_format("ape");
    AVFormatContext* raw = nullptr;
    // Read through a descriptor of the regular file: a FIFO under the name is refused, not waited on.
    const win32::UniqueFd source(input ? win32::OpenRegularFileForReading(input) : -1);
    if (!source || !output || !apeFormat ||
        avformat_open_input(&raw, win32::FdPath(source.get()).c_str(), apeFormat, nullptr) < 0)
        return kApeErrorOpen;
    ff::InputContextPtr in(raw);
    if (avformat_find_stream_info(in.get(), nullptr) < 0) return kApeErrorOpen;
    // The header and the first frames are read by now.
    if (ReaderFailed(in.get())) return kApeErrorRead;
    const int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0 || in->streams[index]->codecpar->codec_id != AV_CODEC_ID_APE) return kApeErrorNotApe;
    const AVCodecParameters* par = in->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_APE);
    ff::CodecContextPtr dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0 || avcodec_open2(dec.get(), codec, nullptr) < 0)
        return kApeErrorDecode;
    const int channels = dec->ch_layout.nb_channels;
    int bits = dec->bits_per_raw_sample > 0 ? dec->bits_per_raw_sample : par->bits_per_coded_sample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) bits = 16;

    // What the file may decode to, and what it states it does: a claim past the bound is refused
    // before anything is written. Every packet states its frame's blocks again (the demuxer puts
    // them in front), so each is held to the same before it is decoded.
    struct stat st {};
    const uint64_t limit = ApePcmLimit(::fstat(source.get(), &st) == 0 ? int64_t(st.st_size) : 0);
    const uint64_t blockBytes = uint64_t(channels > 0 ? channels : 1) * uint64_t(bits / 8);
    const uint32_t maxFrameBlocks =
        par->extradata_size >= 4 ? ApeMaxFrameBlocks(AV_RL16(par->extradata), AV_RL16(par->extradata + 2))
                                 : kApeMaxBlocksPerFrame;
    const int64_t stated = in->streams[index]->duration;
    if (stated > 0 && uint64_t(stated) > limit / blockBytes) return kApeErrorUnreal;

    CAnalysisFile out;
    if (out.Open(output, CAnalysisFile::kWrite | CAnalysisFile::kBinary) != 0) return kApeErrorCreate;
    out.Write(PcmHeader(channels, dec->sample_rate, bits, 0).data(), 44);

    ff::PacketPtr packet = ff::MakePacket();
    ff::FramePtr frame = ff::MakeFrame();
    std::vector<uint8_t> pcm;
    uint64_t written = 0;
    uint64_t promised = 0;  // PCM bytes of the packets sent so far
    const int64_t duration = in->duration > 0 ? in->duration : 0;
    int result = kApeSuccess;
    bool draining = false;
    while (result == kApeSuccess) {
        if (progress && progress->GetKillFlag() != 0) {
            result = kApeErrorKilled;
            break;
        }
        if (!draining) {
            const int r = av_read_frame(in.get(), packet.get());
            if (ReaderFailed(in.get())) {
                // Not the end of the input: what follows could not be read.
                av_packet_unref(packet.get());
                result = kApeErrorRead;
                break;
            }
            if (r < 0) {
                draining = true;
                avcodec_send_packet(dec.get(), nullptr);
            } else {
                if (packet->stream_index == index) {
                    const uint32_t blocks = packet->size >= 4 ? AV_RL32(packet->data) : 0;
                    promised += uint64_t(blocks) * blockBytes;
                    if (blocks > maxFrameBlocks || promised > limit) result = kApeErrorUnreal;
                    else if (avcodec_send_packet(dec.get(), packet.get()) < 0) result = kApeErrorDecode;
                }
                if (progress && duration > 0 && packet->pts != AV_NOPTS_VALUE) {
                    const AVRational tb = in->streams[index]->time_base;
                    progress->Progress(int(av_rescale_q(packet->pts, tb, AV_TIME_BASE_Q) * 100 / duration));
                }
                av_packet_unref(packet.get());
            }
        }
        while (result == kApeSuccess) {
            if (progress && progress->GetKillFlag() != 0) {
                result = kApeErrorKilled;
                break;
            }
            const int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r == AVERROR(EAGAIN)) break;
            if (r == AVERROR_EOF) {
                draining = false;
                result = 1;  // done
                break;
            }
            if (r < 0) {
                result = kApeErrorDecode;
                break;
            }
            pcm.clear();
            AppendFrame(frame.get(), channels, bits, pcm);
            if (written + pcm.size() > limit) {
                result = kApeErrorUnreal;
                break;
            }
            out.Write(pcm.data(), pcm.size());
            written += pcm.size();
            av_frame_unref(frame.get());
        }
    }
    if (result == 1) result = kApeSuccess;
    if (result == kApeErrorUnreal || result == kApeErrorRead) {
        // Nothing of a refused or unreadable file is kept, not even the sound before the fault.
        std::fflush(out.handle);
        (void)::ftruncate(::fileno(out.handle), 0);
        out.Close();
        return result;
    }
    // The header's lengths now that the data length is known.
    std::fseek(out.handle, 0, SEEK_SET);
    out.Write(PcmHeader(channels, dec->sample_rate, bits, uint32_t(written)).data(), 44);
    out.Close();
    if (progress && result == kApeSuccess) progress->Progress(100);
    return result;
}

}  // namespace APE
