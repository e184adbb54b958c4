/*
 * Finds the SILK v3 header and splits the bytes after it into packets. SilkHeaderLength gives the
 * offset where packets begin, and SilkSplitPackets walks the length-prefixed records from that
 * offset.
 */
#include "silk_file.h"

#include <cstring>

size_t SilkHeaderLength(const uint8_t* data, size_t size) {
    static constexpr char kHeader[] = "#!SILK_V3";
    constexpr size_t kLength = sizeof(kHeader) - 1;
    // The leading 0x02 is optional, so the text is looked for one byte in when it is there.
    const size_t lead = size > 0 && data[0] == 0x02 ? 1 : 0;
    if (size < lead + kLength || std::memcmp(data + lead, kHeader, kLength) != 0) return 0;
    return lead + kLength;
}

std::vector<SilkPacket> SilkSplitPackets(const uint8_t* data, size_t size) {
    std::vector<SilkPacket> packets;
    size_t off = 0;
    while (off + 2 <= size) {
        // A little-endian 16-bit length: the bytes FF FF read as -1.
        const auto length = static_cast<int16_t>(data[off] | (data[off + 1] << 8));
        off += 2;
        // A negative length, or one running past the data, ends the list.
        if (length < 0 || off + static_cast<size_t>(length) > size) break;
        if (length > 0) packets.emplace_back(data + off, data + off + length);
        off += static_cast<size_t>(length);
    }
    return packets;
}
