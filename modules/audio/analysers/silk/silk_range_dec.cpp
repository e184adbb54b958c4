// Range decoder of the SILK bitstream: 32-bit base, 16-bit range, symbols found by searching a
// cumulative distribution from a starting entry.
#include "silk_internal.h"
#include "silk_fixed.h"

#include <cstring>

void SilkRangeDecInit(SilkRangeDecoder& rc, const uint8_t* payload, int32_t nBytes) {
    if (nBytes > kSilkMaxPayload || nBytes < 0) {
        rc.error = kRcPayloadTooLong;
        return;
    }
    if (nBytes > 0) std::memcpy(rc.buffer, payload, static_cast<size_t>(nBytes));
    // Everything after the payload reads as zero: a short payload never reaches other memory.
    std::memset(rc.buffer + nBytes, 0, sizeof(rc.buffer) - static_cast<size_t>(nBytes));
    rc.length = nBytes;
    rc.pos = 0;
    rc.base = (uint32_t{rc.buffer[0]} << 24) | (uint32_t{rc.buffer[1]} << 16) | (uint32_t{rc.buffer[2]} << 8) |
              uint32_t{rc.buffer[3]};
    rc.range = 0xFFFF;
    rc.error = 0;
}

// The next byte after the four of the initial base, or nothing once the payload is used up.
static inline void pull_byte(SilkRangeDecoder& rc, uint32_t& base) {
    base <<= 8;
    if (rc.pos < rc.length) base |= rc.buffer[4 + rc.pos++];
}

int32_t SilkRangeDecode(SilkRangeDecoder& rc, const uint16_t* cdf, int32_t index) {
    if (rc.error) return 0;
    uint32_t base = rc.base;
    uint32_t range = rc.range;
    uint32_t high = cdf[index];
    uint32_t low = 0;
    if (range * high > base) {
        for (;;) {
            low = cdf[--index];
            if (range * low <= base) break;
            high = low;
            if (high == 0) {
                rc.error = kRcSymbolOutOfTable;
                return 0;
            }
        }
    } else {
        for (;;) {
            low = high;
            high = cdf[++index];
            if (range * high > base) {
                --index;
                break;
            }
            if (high == 0xFFFF) {
                rc.error = kRcSymbolOutOfTable;
                return 0;
            }
        }
    }
    base -= range * low;
    uint32_t width = range * (high - low);
    if (width & 0xFF000000u) {
        range = width >> 16;
    } else if (width & 0xFFFF0000u) {
        range = width >> 8;
        if (base >> 24) {
            rc.error = kRcNormalisationFailed;
            return 0;
        }
        pull_byte(rc, base);
    } else {
        range = width;
        if (base >> 16) {
            rc.error = kRcNormalisationFailed;
            return 0;
        }
        pull_byte(rc, base);
        pull_byte(rc, base);
    }
    if (range == 0) {
        rc.error = kRcEmptyInterval;
        return 0;
    }
    rc.base = base;
    rc.range = range;
    return index;
}

void SilkRangeDecodeMulti(SilkRangeDecoder& rc, int32_t* out, const uint16_t* const* cdfs, const int32_t* starts,
                          int32_t count) {
    for (int32_t k = 0; k < count; ++k) out[k] = SilkRangeDecode(rc, cdfs[k], starts[k]);
}

// Bytes the symbols so far occupy (from the bits read and what the range still leaves open).
static int32_t bits_used(const SilkRangeDecoder& rc, int32_t* nBytes) {
    int32_t nBits = (rc.pos << 3) + silk_fx::clz32(static_cast<int32_t>(rc.range - 1)) - 14;
    *nBytes = (nBits + 7) >> 3;
    return nBits;
}

int32_t SilkRangeBytesUsed(const SilkRangeDecoder& rc) {
    int32_t nBytes = 0;
    bits_used(rc, &nBytes);
    return nBytes;
}

void SilkRangeCheckTrailingBits(SilkRangeDecoder& rc) {
    int32_t nBytes = 0;
    int32_t nBits = bits_used(rc, &nBytes);
    if (nBytes - 1 >= rc.length) {
        rc.error = kRcTrailingBits;
        return;
    }
    if (nBits & 7) {
        int32_t mask = 0xFF >> (nBits & 7);
        if (nBytes - 1 < 0 || (rc.buffer[nBytes - 1] & mask) != mask) rc.error = kRcTrailingBits;
    }
}
