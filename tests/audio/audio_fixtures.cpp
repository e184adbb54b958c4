/*
 * Builds audio test inputs: tones through ffmpeg, WAV, APE, MIDI and .cda files assembled byte by
 * byte, and a stdio stream whose reads fail from a chosen offset. Most makers fill a buffer and
 * hand it to WriteFile; MakeApeStating patches a committed resource read with ReadFile and
 * Resource. OpenFailingStream hands a heap cookie to fopencookie, and the three callbacks share
 * its cursor until the stream's close deletes it.
 */
#include "audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "modules/audio/analysers/analysis.h"

namespace audiotest {

void MakeTone(const std::string& path, int rate, int channels, double seconds, const std::string& codecArgs) {
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=" + std::to_string(rate) +
                            ":d=" + std::to_string(seconds) + " -ac " + std::to_string(channels) + " " + codecArgs +
                            " " + Quote(path);
    ASSERT_EQ(Run(cmd), 0) << cmd;
}

void MakeWavStating(const std::string& path, int rate, int channels, size_t pcmBytes) {
    // The size is rounded down to whole 16-bit samples: 1001 bytes give 1000 bytes, 500 samples.
    std::vector<uint8_t> pcm(pcmBytes & ~size_t(1));
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        // Sample i/2 of a sine at amplitude 2000, advancing 0.3 radians per sample.
        const int16_t v = int16_t(std::lround(2000.0 * std::sin(double(i / 2) * 0.3)));
        // Little-endian, low byte first, as WAV stores PCM.
        pcm[i] = uint8_t(v & 0xFF);
        pcm[i + 1] = uint8_t((v >> 8) & 0xFF);
    }
    ASSERT_TRUE(WriteWavFile(path.c_str(), uint16_t(channels), rate, pcm)) << path;
}

void MakeApeStating(const std::string& path, uint32_t rate) {
    std::string ape = ReadFile(Resource("tone_8k_mono.ape"));
    // "MAC ", version, then the descriptor's own length; the header after it holds the rate at 20.
    ASSERT_GT(ape.size(), 12u);
    uint32_t descriptor = 0;
    std::memcpy(&descriptor, ape.data() + 8, 4);
    // The header starts at offset `descriptor`, and the rate's four bytes at descriptor+20 must
    // lie inside the file.
    ASSERT_LE(size_t(descriptor) + 24, ape.size());
    std::memcpy(ape.data() + descriptor + 20, &rate, 4);
    WriteFile(path, ape);
}

namespace {
// Appends the low `bytes` bytes of v, least significant first: v=0x1234, bytes=2 appends 0x34 then
// 0x12.
void PutLe(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char(uint8_t(v >> (8 * i)));
}
}  // namespace

std::string SilentApe(uint32_t frames, uint32_t frameBlocks, uint32_t finalBlocks, uint16_t version) {
    constexpr uint32_t kFrameBytes = 16;
    std::string header = "MAC ";
    PutLe(header, version, 2);
    if (version >= 3980) {
        // The descriptor (52 bytes: lengths of what follows, a blank MD5), then the header.
        PutLe(header, 0, 2);
        for (uint32_t v : {52u, 24u, 4 * frames, 0u, kFrameBytes * frames, 0u, 0u}) PutLe(header, v, 4);
        header += std::string(16, '\0');
        PutLe(header, 2000, 2);  // normal compression
        PutLe(header, 0, 2);     // flags
        for (uint32_t v : {frameBlocks, finalBlocks, frames}) PutLe(header, v, 4);
        PutLe(header, 16, 2);
        PutLe(header, 2, 2);
        PutLe(header, 44100, 4);
    } else {
        PutLe(header, 2000, 2);
        PutLe(header, 32, 2);  // the WAV header is made on decoding, not stored
        PutLe(header, 2, 2);
        for (uint32_t v : {44100u, 0u, 0u, frames, finalBlocks}) PutLe(header, v, 4);
    }
    // The seek table: where each frame starts.
    std::string file = header;
    // Frames follow the header and a 4-byte-per-frame seek table. For version 3990 the header is
    // 76 bytes, so one frame starts at 80 and the file is 96 bytes; five frames start at 96 and
    // end at 176.
    const uint32_t first = uint32_t(header.size()) + 4 * frames;
    for (uint32_t i = 0; i < frames; ++i) PutLe(file, first + kFrameBytes * i, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        // A frame is 32-bit words: a CRC whose top bit says frame flags follow, the flags (3:
        // both channels silent), then the bytes the range decoder starts on.
        PutLe(file, 0x80000000u, 4);
        PutLe(file, 3, 4);
        file += std::string(kFrameBytes - 8, '\0');
    }
    return file;
}

// Scans whitespace-separated key/value pairs; returns -1 when no "wchar:" key is read, as when the
// file cannot be opened.
int64_t BytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void MakeMidi(const std::string& path, int notes) {
    std::string track;
    // Tempo 500000 us per quarter, then piano notes of one quarter (480 ticks) each.
    track += std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7);
    track += std::string("\x00\xC0\x00", 3);
    for (int i = 0; i < notes; ++i) {
        // Keys cycle over twelve values from 60, so note 13 repeats the first key.
        const char key = char(60 + (i % 12));
        track += std::string("\x00\x90", 2) + key + '\x64';
        track += std::string("\x83\x60\x80", 3) + key + '\x40';
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    std::string file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14);
    file += "MTrk";
    // The track length goes in big-endian, most significant byte first.
    const uint32_t n = uint32_t(track.size());
    file += char(n >> 24);
    file += char(n >> 16);
    file += char(n >> 8);
    file += char(n);
    file += track;
    WriteFile(path, file);
}

void MakeCda(const std::string& path, uint16_t track, bool goodTags) {
    // Bytes this function does not set stay zero.
    std::string b(44, '\0');
    auto put = [&](size_t at, const void* p, size_t n) { b.replace(at, n, static_cast<const char*>(p), n); };
    put(0, goodTags ? "RIFF" : "RIFX", 4);
    const uint32_t rest = 36;
    put(4, &rest, 4);
    put(8, "CDDA", 4);
    put(12, "fmt ", 4);
    const uint32_t chunk = 24;
    put(16, &chunk, 4);
    const uint16_t version = 1;
    put(20, &version, 2);
    put(22, &track, 2);
    WriteFile(path, b);
}

namespace {

struct FailingBytes {
    std::string bytes;
    // Offset from which reads fail; kReadsNeverFail keeps it past any data.
    int64_t failFrom = 0;
    // Stream position, shared by the read and seek callbacks.
    int64_t at = 0;
};

ssize_t ReadFailingBytes(void* cookie, char* buffer, size_t size) {
    auto* s = static_cast<FailingBytes*>(cookie);
    const int64_t end = int64_t(s->bytes.size());
    // End of data is tested first, so a read at the end reports end of file even when failFrom
    // lies at or before it.
    if (s->at >= end) return 0;
    if (s->at >= s->failFrom) {
        errno = EIO;
        return -1;
    }
    // A read stops short at failFrom: with 100 bytes, failFrom 60, at 0 and size 4096, it returns
    // 60, and the next read fails with EIO.
    const int64_t n = std::min({int64_t(size), end - s->at, s->failFrom - s->at});
    std::memcpy(buffer, s->bytes.data() + s->at, size_t(n));
    s->at += n;
    return ssize_t(n);
}

int SeekFailingBytes(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<FailingBytes*>(cookie);
    // Any whence other than SEEK_SET or SEEK_CUR counts from the end.
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : int64_t(s->bytes.size());
    // Only negative positions are refused; a seek past the end is kept, and reads there return end
    // of file.
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    s->at = base + *offset;
    *offset = s->at;
    return 0;
}

int CloseFailingBytes(void* cookie) {
    // The stream owns the cookie; closing the stream frees it.
    delete static_cast<FailingBytes*>(cookie);
    return 0;
}

}  // namespace

void OpenFailingStream(CAnalysisFile& file, const std::string& bytes, int64_t failFrom) {
    // Releases any stream the file already holds before replacing its handle.
    file.Close();
    auto* cookie = new FailingBytes{bytes, failFrom};
    // No write callback, so the stream is read-only.
    file.handle = ::fopencookie(cookie, "rb", {ReadFailingBytes, nullptr, SeekFailingBytes, CloseFailingBytes});
    ASSERT_NE(file.handle, nullptr);
    file.size = int64_t(bytes.size());
    file.mode = CAnalysisFile::kBinary;
}

std::string Resource(const std::string& name) {
    // Without LP_SOURCE_DIR, paths are taken from the current directory.
    const char* src = std::getenv("LP_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/resources/audio/" + name;
}

}  // namespace audiotest
