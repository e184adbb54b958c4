#pragma once
// The engine's error record: code, place ("Class::Operation") and a message for the user.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct MCErrorRow {
    int32_t code;
    const char* name;
    const char* message;
};

// The engine's own code for a source that is not a regular file (a FIFO, a device or a folder
// under its name): the open says only EINVAL, which "无效参数" would not explain. It is no row
// of the table; Set knows its message.
inline constexpr int32_t kMCErrorSourceNotRegularFile =
    -static_cast<int32_t>('N' | ('R' << 8) | ('E' << 16) | ('G' << 24));

// The engine's own code for sound at a sample rate no sound has (outside kMCLowestSampleRate
// to kMCHighestSampleRate), stated by the header or carried by a decoded frame, and for a
// stream whose frames are longer than any encoder of its format writes (kMCLongestAlacFrame).
// Taken at its word, a low rate makes a few hundred kilobytes a day of sound, which the
// resampler fills at the output's rate for minutes of CPU time; a rate near the top of 32 bits
// makes the resampler's filter gigabytes long. Set knows its message.
inline constexpr int32_t kMCErrorUnrealSampleRate =
    -static_cast<int32_t>('R' | ('A' << 8) | ('T' << 16) | ('E' << 24));
// The engine's own code for a run stopped because its output grew past the bound its caller
// set (MCConvertParams::maxOutputBytes): the whole result could not be smaller than that, so
// the run is not worth finishing. Its message is the one the modules give such a result.
inline constexpr int32_t kMCErrorOutputOverBound =
    -static_cast<int32_t>('S' | ('I' << 8) | ('Z' << 16) | ('E' << 24));

// Whether a code is one of the engine's own above. Their messages name the reason in the
// program's words, as the add step would ("不是普通文件", "不支持该文件格式"), where
// FFmpeg's codes describe a failure of the library: a page lists a failure with such a code
// under its message.
bool MCCodeNamesReason(int32_t code);

// Real files go down to 3906 Hz (VOC) and 4000 Hz (SMAF).
inline constexpr int kMCLowestSampleRate = 1000;
// 1-bit (DSD) sources are the fastest real sound: FFmpeg's DSD decoders hand over one sample
// per byte, an eighth of the bit rate, so DSD1024 is 5 644 800 Hz (6 144 000 Hz on the 48 kHz
// line) and even DSD2048 (98.304 MHz) would be 12 288 000 Hz. The ceiling leaves room above
// that; below it a false rate still costs well under a second.
inline constexpr int kMCHighestSampleRate = 16000000;

// ALAC encoders write 4096 samples a frame, the length the cookie states; the format allows
// others, so a stream is taken up to sixteen times that (FLAC's longest frame is 65 535).
inline constexpr uint32_t kMCLongestAlacFrame = 65536;

// Whether sound at this rate can be real; a decoded frame must be.
inline constexpr bool MCIsRealSampleRate(int rate) {
    return rate >= kMCLowestSampleRate && rate <= kMCHighestSampleRate;
}
// Whether a header's stated rate is no sound's; 0 (none stated) is left to the decoder.
inline constexpr bool MCIsUnrealStatedRate(int rate) { return rate > 0 && !MCIsRealSampleRate(rate); }

// The 66 rows, in lookup order. Errno rows use this system's errno numbers.
std::span<const MCErrorRow> GetMCErrorTable();

struct MCErrorInfo {
    int32_t code = 0;
    std::string place;
    std::string message;

    // Stores the code, the place and the message the table (or FFmpeg) gives for the code.
    void Set(int32_t errorCode, const char* errorPlace);
    // Flow codes (end of file, try again) keep only their code; place and message stay.
    void SetCodeOnly(int32_t errorCode) { code = errorCode; }
    bool HasFailure() const { return !message.empty(); }
    void Clear() {
        code = 0;
        place.clear();
        message.clear();
    }
};
