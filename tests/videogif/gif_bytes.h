#pragma once
// GIFs written byte by byte for the tests and the benchmark: frames that state any size in a
// few bytes, whole LZW runs of one colour (what a flat frame or a decompression bomb is made
// of), junk bytes between blocks. Header only.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vgtest {

struct Frame {
  unsigned left, top, width, height;
  // Bytes of 0 before the frame's introducer: no block, so gifsicle skips them.
  unsigned junkBefore = 0;
};

inline void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

// Data split into sub-blocks of at most 255 bytes, with the 0 that ends the chain.
inline std::string SubBlocks(const std::string& data) {
  std::string s;
  for (std::size_t i = 0; i < data.size(); i += 255) {
    const std::string chunk = data.substr(i, 255);
    s += static_cast<char>(chunk.size());
    s += chunk;
  }
  s += '\0';
  return s;
}

// An LZW stream of pixels pixels of one colour: a run takes codes of length 1, 2, 3 ... until
// the table is full, then the longest one again and again (no clear code), the most pixels
// bytes can give. A stream gifsicle decodes without an error.
inline std::string RunLzw(std::uint64_t pixels, unsigned minCodeSize, unsigned colour) {
  const unsigned clear = 1u << minCodeSize, eoi = clear + 1;
  unsigned next = clear + 2, bitsWide = minCodeSize + 1;
  std::string data;
  std::uint32_t acc = 0;
  unsigned bits = 0;
  auto emit = [&](unsigned code) {
    acc |= code << bits;
    bits += bitsWide;
    while (bits >= 8) {
      data += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  emit(clear);
  std::uint64_t remaining = pixels;
  std::uint64_t longest = 1;
  while (remaining > 0) {
    const std::uint64_t length = std::min(longest, remaining);
    emit(length == 1 ? colour : eoi + static_cast<unsigned>(length) - 1);
    remaining -= length;
    if (next < 4096 && remaining > 0) {
      ++next;
      ++longest;
      if (next > (1u << bitsWide) && bitsWide < 12) ++bitsWide;
    }
  }
  emit(eoi);
  if (bits > 0) data += static_cast<char>(acc & 0xFF);
  return data;
}

// The header and logical screen with a global table of 2^(paletteBits + 1) colours.
inline std::string GifHeader(unsigned screenWidth, unsigned screenHeight, unsigned paletteBits = 0) {
  std::string s = "GIF89a";
  Put16(s, screenWidth);
  Put16(s, screenHeight);
  s += static_cast<char>(0x80 | paletteBits);
  s += '\0';
  s += '\0';
  for (unsigned i = 0; i < (2u << paletteBits); ++i) {
    s += static_cast<char>(i * 7);
    s += static_cast<char>(i * 13);
    s += static_cast<char>(i * 29);
  }
  return s;
}

// An image descriptor at left, top of width x height, no local table.
inline std::string FrameDescriptor(unsigned left, unsigned top, unsigned width, unsigned height) {
  std::string s = "\x2C";
  Put16(s, left);
  Put16(s, top);
  Put16(s, width);
  Put16(s, height);
  s += '\0';
  return s;
}

// A GIF of our own: a two-colour global table and, per frame, a descriptor and an LZW stream
// of a clear code and one pixel. Decoders treat the rest of the frame as missing data, so a
// few bytes state a canvas of any size.
inline std::string GifBytes(unsigned screenWidth, unsigned screenHeight, const std::vector<Frame>& frames) {
  std::string s = GifHeader(screenWidth, screenHeight);
  for (const Frame& f : frames) {
    s += std::string(f.junkBefore, '\0');
    s += FrameDescriptor(f.left, f.top, f.width, f.height);
    s += '\x02';                          // LZW minimum code size
    s += std::string("\x02\x04\x00", 3);  // one sub-block: clear code, pixel 0
    s += '\0';
  }
  s += '\x3B';
  return s;
}

// A width x height frame at 0,0 of colour 0 as a whole LZW run (minimum code size 2).
inline std::string ZeroRunFrame(unsigned width, unsigned height) {
  return FrameDescriptor(0, 0, width, height) + '\x02' + SubBlocks(RunLzw(std::uint64_t{width} * height, 2, 0));
}

// One width x height frame of colour 0 as a whole LZW run, after junkBefore bytes of 0.
// 16000×16000 comes to under 100 KB.
inline std::string ZeroRunGif(unsigned width, unsigned height, unsigned junkBefore = 0) {
  return GifHeader(width, height) + std::string(junkBefore, '\0') + ZeroRunFrame(width, height) + '\x3B';
}

// The bytes of an extension of label whose first sub-block is empty: 0, then 0x3B, 59 bytes of
// 0 and a 0. A reader that ends the extension at that first 0 takes the 0x3B for the trailer;
// gifsicle reads the first sub-block of a graphic control (0xF9) or an application (0xFF)
// extension whatever its size and then the chain, so for it the 0x3B is the size of a
// sub-block, the extension ends at the last 0 and the file goes on.
inline std::string EmptyFirstSubBlock(unsigned char label) {
  return std::string("\x21", 1) + static_cast<char>(label) + std::string("\0\x3B", 2) + std::string(60, '\0');
}

// A whole 20x20 GIF, then EmptyFirstSubBlock(label), a whole width x height run of zeros and
// the trailer: behind 0xF9 or 0xFF, a frame that gifsicle reads and a walk that ends the
// extension at its first 0 never sees.
inline std::string BehindEmptyFirstSubBlockGif(unsigned char label, unsigned width, unsigned height) {
  return GifHeader(20, 20) + ZeroRunFrame(20, 20) + EmptyFirstSubBlock(label) + ZeroRunFrame(width, height) + '\x3B';
}

// frames full frames of width x height, frame i all of colour colourOf(i) out of a global
// table of 256, each with a delay of 0.1 s: a colour cycle, or with one colour a uniform
// animation. Every frame differs from a flat one only in its colour, so gifsicle keeps them.
template <typename ColourOf>
std::string FlatFramesGif(unsigned width, unsigned height, unsigned frames, ColourOf colourOf) {
  std::string s = GifHeader(width, height, 7);
  std::vector<std::string> runs(256);
  for (unsigned i = 0; i < frames; ++i) {
    const unsigned colour = colourOf(i) & 0xFF;
    if (runs[colour].empty()) runs[colour] = SubBlocks(RunLzw(std::uint64_t{width} * height, 8, colour));
    s += std::string("\x21\xF9\x04\x04\x0A\x00\x00\x00", 8);  // graphic control: keep, 0.1 s
    s += FrameDescriptor(0, 0, width, height);
    s += '\x08';
    s += runs[colour];
  }
  s += '\x3B';
  return s;
}

}  // namespace vgtest
