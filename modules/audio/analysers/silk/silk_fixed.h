#pragma once
// Fixed-point primitives of the SILK decoder. The decoder is bit-exact with a fixed-point
// reference, so every product, shift and rounding here keeps that arithmetic, with 32-bit
// wrap-around done on unsigned values so that it stays defined behaviour.
#include <cstdint>

namespace silk_fx {

inline int32_t add_w(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t sub_w(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t mul_w(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int32_t shl_w(int32_t a, int s) { return static_cast<int32_t>(static_cast<uint32_t>(a) << s); }

// (a32 * low 16 bits of b, signed) >> 16
inline int32_t smulwb(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * static_cast<int16_t>(b)) >> 16);
}
inline int32_t smlawb(int32_t acc, int32_t a, int32_t b) { return add_w(acc, smulwb(a, b)); }
// (a32 * b32) >> 16, kept to 32 bits
inline int32_t smulww(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> 16));
}
inline int32_t smlaww(int32_t acc, int32_t a, int32_t b) { return add_w(acc, smulww(a, b)); }
inline int32_t smulbb(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<int16_t>(a)) * static_cast<int16_t>(b); }
inline int32_t smlabb(int32_t acc, int32_t a, int32_t b) { return add_w(acc, smulbb(a, b)); }
inline int32_t smmul(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32); }

inline int32_t rshift_round(int32_t a, int s) {
    return s == 1 ? (a >> 1) + (a & 1) : add_w(a >> (s - 1), 1) >> 1;
}
inline int64_t rshift_round64(int64_t a, int s) {
    return s == 1 ? (a >> 1) + (a & 1) : ((a >> (s - 1)) + 1) >> 1;
}
inline int16_t sat16(int32_t a) {
    return static_cast<int16_t>(a > 32767 ? 32767 : (a < -32768 ? -32768 : a));
}
inline int32_t limit32(int32_t a, int32_t lo, int32_t hi) {
    // The limits may come in either order.
    if (lo > hi) return a > lo ? lo : (a < hi ? hi : a);
    return a > hi ? hi : (a < lo ? lo : a);
}
inline int32_t add_sat32(int32_t a, int32_t b) {
    int64_t s = static_cast<int64_t>(a) + b;
    return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s));
}
inline int32_t lshift_sat32(int32_t a, int s) {
    return shl_w(limit32(a, INT32_MIN >> s, INT32_MAX >> s), s);
}
inline int32_t abs32(int32_t a) { return a < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a; }

inline int32_t clz32(int32_t a) {
    return a == 0 ? 32 : __builtin_clz(static_cast<uint32_t>(a));
}

// The decoder's linear congruential generator.
inline int32_t next_random(int32_t seed) { return add_w(907633515, mul_w(seed, 196314165)); }

// About (a << q) / b, with the reference's two-step refinement.
inline int32_t div32_varq(int32_t a, int32_t b, int q) {
    int aHead = clz32(abs32(a)) - 1;
    int32_t aNrm = shl_w(a, aHead);
    int bHead = clz32(abs32(b)) - 1;
    int32_t bNrm = shl_w(b, bHead);
    int32_t bInv = (INT32_MAX >> 2) / (bNrm >> 16);
    int32_t result = smulwb(aNrm, bInv);
    aNrm = sub_w(aNrm, shl_w(smmul(bNrm, result), 3));
    result = smlawb(result, aNrm, bInv);
    int shift = 29 + aHead - bHead - q;
    if (shift <= 0) return lshift_sat32(result, -shift);
    return shift < 32 ? result >> shift : 0;
}

// About (1 << q) / b.
inline int32_t inverse32_varq(int32_t b, int q) {
    int bHead = clz32(abs32(b)) - 1;
    int32_t bNrm = shl_w(b, bHead);
    int32_t bInv = (INT32_MAX >> 2) / (bNrm >> 16);
    int32_t result = shl_w(bInv, 16);
    int32_t errQ32 = shl_w(-smulwb(bNrm, bInv), 3);
    result = smlaww(result, errQ32, bInv);
    int shift = 61 - bHead - q;
    if (shift <= 0) return lshift_sat32(result, -shift);
    return shift < 32 ? result >> shift : 0;
}

// Square root with about 10 % accuracy, from the leading-zero count and 7 bits of fraction.
inline int32_t sqrt_approx(int32_t x) {
    if (x <= 0) return 0;
    int32_t lz = clz32(x);
    uint32_t ux = static_cast<uint32_t>(x);
    int rot = 24 - lz;
    uint32_t r = rot == 0 ? ux : (rot > 0 ? (ux >> rot) | (ux << (32 - rot)) : (ux << -rot) | (ux >> (32 + rot)));
    int32_t fracQ7 = static_cast<int32_t>(r & 0x7f);
    int32_t y = (lz & 1) ? 32768 : 46214;
    y >>= (lz >> 1);
    return smlawb(y, y, smulbb(213, fracQ7));
}

// 2^(x / 128) for the gain tables, piecewise parabolic.
inline int32_t log2lin(int32_t inQ7) {
    if (inQ7 < 0) return 0;
    if (inQ7 >= (31 << 7)) return INT32_MAX;
    int32_t out = 1 << (inQ7 >> 7);
    int32_t frac = inQ7 & 0x7f;
    int32_t poly = smlawb(frac, frac * (128 - frac), -174);
    if (inQ7 < 2048) return out + ((out * poly) >> 7);
    return out + (out >> 7) * poly;
}

}  // namespace silk_fx
