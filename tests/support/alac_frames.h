#pragma once
// An ALAC track in an M4A, its packets written bit by bit and muxed by libavformat, so that the
// magic cookie can state any frame length and each packet any sample count. Mono, 16 bit. A
// packet is one compressed mono element of zeros: a zero sample, then a run of 65 535 zeros coded
// in a few bits, and again (a -1 follows each run), so 16.7 M samples take about 840 bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "flac_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace testsupport {

inline constexpr uint32_t kAlacDefaultFrameLength = 4096;

// The 36-byte cookie FFmpeg reads: size, "alac", version, frame length, then the coder's settings.
inline std::string AlacCookie(uint32_t frameLength, int rate) {
  flacdetail::BitWriter w;
  w.Put(36, 32);
  w.Put(0x616C6163, 32);  // "alac"
  w.Put(0, 32);
  w.Put(frameLength, 32);
  w.Put(0, 8);     // compatible version
  w.Put(16, 8);    // bits per sample
  w.Put(40, 8);    // history mult
  w.Put(10, 8);    // initial history
  w.Put(14, 8);    // rice limit
  w.Put(1, 8);     // channels
  w.Put(255, 16);  // longest run
  w.Put(0, 32);    // largest packet: unknown
  w.Put(0, 32);    // bit rate: unknown
  w.Put(static_cast<uint32_t>(rate), 32);
  return w.Take();
}

// One packet stating `samples` samples (0: a packet that holds only the end tag, no sound).
inline std::string AlacZerosPacket(uint32_t samples) {
  flacdetail::BitWriter w;
  if (samples > 0) {
    w.Put(0, 3);       // a single channel element
    w.Put(0, 4);       // its tag
    w.Put(0, 12);      // unused
    w.Put(1, 1);       // the sample count follows
    w.Put(0, 2);       // no extra bits
    w.Put(0, 1);       // compressed
    w.Put(samples, 32);
    w.Put(0, 8);       // no stereo decorrelation
    w.Put(0, 8);
    w.Put(0, 4);       // prediction type
    w.Put(9, 4);       // LPC shift
    w.Put(4, 3);       // rice history mult
    w.Put(0, 5);       // no predictor coefficients
    // While the history is low, each coded sample is followed by a run of zeros: a 0 bit, then
    // nine 1 bits (the escape) and the run's length in 16 bits.
    uint32_t done = 0;
    while (done < samples) {
      w.Put(0, 1);
      ++done;
      if (done >= samples) break;
      const uint32_t run = samples - done - 1 < 65535 ? samples - done - 1 : 65535;
      w.Put(0x1FF, 9);
      w.Put(run, 16);
      done += run;
    }
  }
  w.Put(7, 3);  // end
  return w.Take();
}

// Writes an M4A at `rate` Hz whose cookie states frameLength and whose packets state the given
// sample counts. True when written.
inline bool WriteAlacM4a(const std::string& path, uint32_t frameLength, int rate,
                         const std::vector<uint32_t>& packetSamples) {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "ipod", path.c_str()) < 0 || !oc) return false;
  bool ok = false;
  AVStream* st = avformat_new_stream(oc, nullptr);
  const std::string cookie = AlacCookie(frameLength, rate);
  if (st) {
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_ALAC;
    st->codecpar->sample_rate = rate;
    st->codecpar->bits_per_raw_sample = 16;
    st->codecpar->frame_size = static_cast<int>(frameLength);
    av_channel_layout_default(&st->codecpar->ch_layout, 1);
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(cookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (st->codecpar->extradata) {
      std::copy(cookie.begin(), cookie.end(), st->codecpar->extradata);
      st->codecpar->extradata_size = static_cast<int>(cookie.size());
    }
    st->time_base = AVRational{1, rate};
  }
  if (st && st->codecpar->extradata && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0) {
    ok = avformat_write_header(oc, nullptr) >= 0;
    int64_t pts = 0;
    for (uint32_t samples : packetSamples) {
      if (!ok) break;
      const std::string bytes = AlacZerosPacket(samples);
      AVPacket* pkt = av_packet_alloc();
      if (!pkt || av_new_packet(pkt, static_cast<int>(bytes.size())) < 0) {
        av_packet_free(&pkt);
        ok = false;
        break;
      }
      std::copy(bytes.begin(), bytes.end(), pkt->data);
      const int64_t length = samples > 0 ? samples : 1;
      pkt->pts = pkt->dts = av_rescale_q(pts, AVRational{1, rate}, st->time_base);
      pkt->duration = av_rescale_q(length, AVRational{1, rate}, st->time_base);
      pkt->stream_index = st->index;
      pkt->flags |= AV_PKT_FLAG_KEY;
      pts += length;
      ok = av_interleaved_write_frame(oc, pkt) >= 0;
      av_packet_free(&pkt);
    }
    if (ok) ok = av_write_trailer(oc) >= 0;
    avio_closep(&oc->pb);
  }
  avformat_free_context(oc);
  return ok;
}

// The bomb: 1000 Hz, the cookie's frame length 4096², each of `count` packets that long (4.7
// hours of sound each) in about 840 bytes.
inline bool WriteAlacBomb(const std::string& path, int count) {
  constexpr uint32_t kLongest = 4096u * 4096u;
  return WriteAlacM4a(path, kLongest, 1000, std::vector<uint32_t>(size_t(count), kLongest));
}

}  // namespace testsupport
