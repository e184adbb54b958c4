#pragma once
// A FLAC written bit by bit, so that each frame's header can state a rate and a length of its
// own: stereo, 16 bit, 4096-sample blocks unless told, with valid header CRC-8 and frame CRC-16. Each channel is one
// CONSTANT subframe (a few bytes a frame, whatever the frame's length in time) or, for a file
// that must not compress better than any encoder can, a VERBATIM one of noise.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

namespace flacdetail {

class BitWriter {
 public:
  void Put(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1));
      if (++used_ == 8) Flush();
    }
  }
  // Pads the last byte with zero bits.
  std::string Take() {
    if (used_ > 0) Put(0, 8 - used_);
    std::string out;
    out.swap(bytes_);
    return out;
  }

 private:
  void Flush() {
    bytes_.push_back(static_cast<char>(current_));
    current_ = 0;
    used_ = 0;
  }
  std::string bytes_;
  uint8_t current_ = 0;
  int used_ = 0;
};

inline uint8_t Crc8(const std::string& data) {
  uint8_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

inline uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// The frame number as FLAC codes it (UTF-8 style, up to 65535 here).
inline std::string CodedNumber(uint32_t n) {
  std::string out;
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x800) {
    out += static_cast<char>(0xC0 | (n >> 6));
    out += static_cast<char>(0x80 | (n & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (n >> 12));
    out += static_cast<char>(0x80 | ((n >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (n & 0x3F));
  }
  return out;
}

}  // namespace flacdetail

inline constexpr int kFlacBlockSamples = 4096;

// One frame: the rate its header states and its length in samples (up to 65535).
struct FlacFrame {
  int rate = 44100;
  int samples = kFlacBlockSamples;
};

// The bytes of a FLAC whose STREAMINFO states streamRate, with the frames given: each frame's
// rate 44100 Hz by its own code, any other up to 65535 Hz as a 16-bit number; its length 4096
// samples by its own code, any other as a 16-bit number.
inline std::string FlacOfFrames(int streamRate, const std::vector<FlacFrame>& frames, bool noise = false) {
  using flacdetail::BitWriter;
  int shortest = 65535, longest = 1;
  for (const FlacFrame& f : frames) {
    shortest = f.samples < shortest ? f.samples : shortest;
    longest = f.samples > longest ? f.samples : longest;
  }
  if (frames.empty()) shortest = longest = kFlacBlockSamples;
  BitWriter info;
  info.Put(static_cast<uint32_t>(shortest), 16);  // smallest and largest block
  info.Put(static_cast<uint32_t>(longest), 16);
  info.Put(0, 24);  // frame sizes unknown
  info.Put(0, 24);
  info.Put(static_cast<uint32_t>(streamRate), 20);
  info.Put(1, 3);   // two channels
  info.Put(15, 5);  // 16 bits
  info.Put(0, 36);  // length unknown
  std::string out = "fLaC";
  out += std::string("\x80\x00\x00\x22", 4);  // the last block: STREAMINFO, 34 bytes
  out += info.Take();
  out += std::string(16, '\0');  // no MD5
  uint32_t seed = 1;
  for (size_t i = 0; i < frames.size(); ++i) {
    const int rate = frames[i].rate;
    const int samples = frames[i].samples;
    BitWriter head;
    head.Put(0xFFF8, 16);  // sync, fixed block size
    head.Put(samples == kFlacBlockSamples ? 12 : 7, 4);
    head.Put(rate == 44100 ? 9 : 13, 4);
    head.Put(1, 4);  // left and right, coded apart
    head.Put(4, 3);  // 16 bits
    head.Put(0, 1);
    std::string frame = head.Take() + flacdetail::CodedNumber(static_cast<uint32_t>(i));
    if (samples != kFlacBlockSamples) {
      frame += static_cast<char>(((samples - 1) >> 8) & 0xFF);
      frame += static_cast<char>((samples - 1) & 0xFF);
    }
    if (rate != 44100) {
      frame += static_cast<char>((rate >> 8) & 0xFF);
      frame += static_cast<char>(rate & 0xFF);
    }
    frame += static_cast<char>(flacdetail::Crc8(frame));
    BitWriter body;
    for (int channel = 0; channel < 2; ++channel) {
      if (noise) {
        body.Put(0x02, 8);  // VERBATIM, no wasted bits
        for (int n = 0; n < samples; ++n) body.Put((seed = seed * 1103515245u + 12345u) >> 16, 16);
      } else {
        body.Put(0, 8);  // CONSTANT, no wasted bits
        body.Put(static_cast<uint16_t>(1000 + 37 * i + 500 * channel), 16);
      }
    }
    frame += body.Take();
    const uint16_t crc = flacdetail::Crc16(frame);
    frame += static_cast<char>(crc >> 8);
    frame += static_cast<char>(crc & 0xFF);
    out += frame;
  }
  return out;
}

// The bytes of a FLAC whose STREAMINFO states streamRate and whose frame i, of 4096 samples,
// states frameRates[i].
inline std::string FlacStatingRates(int streamRate, const std::vector<int>& frameRates, bool noise = false) {
  std::vector<FlacFrame> frames;
  for (int rate : frameRates) frames.push_back({rate, kFlacBlockSamples});
  return FlacOfFrames(streamRate, frames, noise);
}

inline bool WriteFlacBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

inline bool WriteFlacStatingRates(const std::string& path, int streamRate, const std::vector<int>& frameRates,
                                  bool noise = false) {
  return WriteFlacBytes(path, FlacStatingRates(streamRate, frameRates, noise));
}

// count frames of the longest length at 1000 Hz, the lowest real rate: 65.5 s of sound in 19 bytes
// a frame (2 000 of them: 36 hours in 38 KB).
inline std::vector<FlacFrame> LongFramesAtOneKilohertz(int count) { return std::vector<FlacFrame>(count, {1000, 65535}); }

// 150 frames at 44.1 kHz (14 s), then 50 that state 1 Hz (57 hours): 3 KB.
inline std::vector<int> RatesSwitchingToOneHertz() {
  std::vector<int> rates(150, 44100);
  rates.insert(rates.end(), 50, 1);
  return rates;
}

}  // namespace testsupport
