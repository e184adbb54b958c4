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

// The engine's own code for an audio stream whose stated sample rate no sound has (below
// kMCLowestSampleRate): taken at its word, a few hundred kilobytes are a day of sound, which
// the resampler fills at the output's rate for minutes of CPU time. Set knows its message.
inline constexpr int32_t kMCErrorUnrealSampleRate =
    -static_cast<int32_t>('R' | ('A' << 8) | ('T' << 16) | ('E' << 24));
// Real files go down to 3906 Hz (VOC) and 4000 Hz (SMAF).
inline constexpr int kMCLowestSampleRate = 1000;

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
