/*
 * Computes MD5 digests as an init, update and final sequence over an MD5_CTX, with hex helpers for
 * narrow and wide text. Also provides Base64 encoding and decoding with the standard alphabet, and
 * a helper that joins form fields. MD5Update buffers input into 64-byte blocks and runs Transform
 * on each full block. MD5Final pads, appends the bit length and wipes the context, so a context
 * must be initialised again before reuse.
 */
#include "foundation/encoders.h"

#include <cstdio>
#include <cstring>

#include "foundation/text_conv.h"

namespace {

constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }
constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-round shift amounts and the sine table of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Message words are read little-endian; each of the 64 steps mixes one word, chosen by g, into the
// rotating a, b, c and d, and the results are added onto the state.
void Transform(std::uint32_t state[4], const unsigned char block[64]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = static_cast<std::uint32_t>(block[i * 4]) | (static_cast<std::uint32_t>(block[i * 4 + 1]) << 8) |
           (static_cast<std::uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) { f = F(b, c, d); g = i; }
    else if (i < 32) { f = G(b, c, d); g = (5 * i + 1) % 16; }
    else if (i < 48) { f = H(b, c, d); g = (3 * i + 5) % 16; }
    else { f = I(b, c, d); g = (7 * i) % 16; }
    const std::uint32_t next = b + Rotl(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5_CTX* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int length) {
  // index is the number of bytes already buffered, taken from the bit count in count[0].
  unsigned int index = (context->count[0] >> 3) & 0x3F;
  const std::uint32_t bits = static_cast<std::uint32_t>(length) << 3;
  // count is a 64-bit bit count held in two words: a wrap of the low word carries one into the
  // high word, and length >> 29 adds the bits of length * 8 that do not fit in 32.
  if ((context->count[0] += bits) < bits) context->count[1]++;
  context->count[1] += static_cast<std::uint32_t>(length) >> 29;
  const unsigned int part = 64 - index;
  unsigned int i = 0;
  // Example: 70 bytes into an empty buffer fill it with 64 and transform it; the loop then finds
  // no further whole block, and the last 6 bytes wait in the buffer.
  if (length >= part) {
    std::memcpy(&context->buffer[index], input, part);
    Transform(context->state, context->buffer);
    for (i = part; i + 63 < length; i += 64) Transform(context->state, &input[i]);
    index = 0;
  }
  if (length > i) std::memcpy(&context->buffer[index], &input[i], length - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context) {
  unsigned char bits[8];
  // The length is captured before padding, because padding changes count.
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<unsigned char>(context->count[i / 4] >> ((i % 4) * 8));
  const unsigned int index = (context->count[0] >> 3) & 0x3f;
  // Padding ends 8 bytes short of a block boundary: with 20 bytes buffered, 36 are added; with 56
  // buffered, a whole 64 are added, as no room is left for the length.
  const unsigned int pad_len = index < 56 ? 56 - index : 120 - index;
  static const unsigned char kPadding[64] = {0x80};
  MD5Update(context, kPadding, pad_len);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(context->state[i / 4] >> ((i % 4) * 8));
  std::memset(context, 0, sizeof *context);
}

std::string MD5Hex(const char* bytes, int lowerCase) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  const char* text = bytes ? bytes : "";
  // A null pointer hashes as empty text, and hashing stops at the first NUL.
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(std::strlen(text)));
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  std::string out;
  char hex[3];
  for (unsigned char b : digest) {
    std::snprintf(hex, sizeof hex, lowerCase ? "%02x" : "%02X", b);
    out += hex;
  }
  return out;
}

std::wstring MD5HexOfText(const wchar_t* text, int lowerCase) {
  // The digest is of the bytes WideToOem produces, so it depends on that conversion.
  const std::string oem = WideToOem(text ? text : L"");
  const std::string hex = MD5Hex(oem.c_str(), lowerCase);
  // Hex digits are ASCII, so widening each char gives the same text.
  return std::wstring(hex.begin(), hex.end());
}

CBase64Ex::CBase64Ex() : buffer_(new wchar_t[260]()), capacity_(260) {}
CBase64Ex::~CBase64Ex() { delete[] buffer_; }

std::string CBase64Ex::Encode(const unsigned char* bytes, std::uint32_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  if (!bytes) return out;
  // Each 3 input bytes give 4 characters, with a partial group rounded up.
  out.reserve((length + 2) / 3 * 4);
  std::uint32_t i = 0;
  for (; i + 2 < length; i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // Example: "Ma" skips the loop (0 + 2 < 2 fails) and gives 0x4D6100, which encodes as "TWE=".
  if (length - i == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (length - i == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::wstring CBase64Ex::EncodeW(const unsigned char* bytes, std::uint32_t length) {
  const std::string s = Encode(bytes, length);
  return std::wstring(s.begin(), s.end());
}

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool CBase64Ex::Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') continue;
    clean.push_back(c);
  }
  // With whitespace removed, the text must be a non-empty multiple of 4 characters; up to two
  // trailing '=' are then dropped, and any other character outside the alphabet fails.
  if (clean.empty() || clean.size() % 4 != 0) return false;
  std::size_t fill = 0;
  while (fill < 2 && clean.size() > fill && clean[clean.size() - 1 - fill] == '=') ++fill;
  const std::size_t body = clean.size() - fill;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    const int v = Base64Value(clean[i]);
    // On failure, bytes may already hold part of the output.
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // Each full byte is taken from the top of the pending bits, and leftover padding bits are
    // dropped. Example: "TWE=" yields 0x4D after its second character and 0x61 after its third,
    // giving "Ma".
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

std::string JoinRequestParams(const std::map<std::string, std::string>& fields) {
  std::string out;
  // std::map yields the keys in sorted order; keys and values are joined as given, without
  // escaping, and an empty map gives an empty string.
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    out += value;
  }
  return out;
}
