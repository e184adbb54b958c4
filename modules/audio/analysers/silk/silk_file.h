#pragma once
// The SILK v3 voice file: an optional byte 0x02, the text "#!SILK_V3", then packets, each a
// little-endian int16 length and that many payload bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

using SilkPacket = std::vector<uint8_t>;

// 10 with the leading 0x02, 9 without it, 0 when the bytes do not start with the header.
size_t SilkHeaderLength(const uint8_t* data, size_t size);

// The packets in order. A negative length (writers put -1 after the last packet) ends the list,
// an empty packet is skipped, and a packet cut short by the end of the bytes is dropped.
std::vector<SilkPacket> SilkSplitPackets(const uint8_t* data, size_t size);
