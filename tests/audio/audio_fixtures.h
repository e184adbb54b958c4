#pragma once
// Sound fixtures the audio tests make themselves: tones through ffmpeg, a small MIDI song written
// byte by byte, .cda placeholders, and the committed APE files.
#include <cstdint>
#include <string>
#include <vector>

#include "engine_fixtures.h"

class CAnalysisFile;

namespace audiotest {

using enginetest::Capture;
using enginetest::Probe;
using enginetest::Quote;
using enginetest::Run;
using enginetest::TempPath;

// A sine tone: rate, channels, seconds, written with the codec ffmpeg picks from the extension
// unless codecArgs names one.
void MakeTone(const std::string& path, int rate, int channels, double seconds, const std::string& codecArgs = "");
// A 16-bit PCM WAV whose header states `rate` over `pcmBytes` bytes of a soft tone, written by
// the analysers' own WAV writer: any rate, however false, goes into the header as given.
void MakeWavStating(const std::string& path, int rate, int channels, size_t pcmBytes);
// The committed 8 kHz mono APE with the sample rate of its header set to `rate`.
void MakeApeStating(const std::string& path, uint32_t rate);
// 16-bit stereo 44.1 kHz APE bytes whose frames are all flagged digital silence, 16 bytes each
// whatever their length: `frames` frames of frameBlocks blocks, the last of finalBlocks.
// Version 3990 states the frame length in its header; older ones (3970) leave it to the version,
// and state only the last frame's. One frame is 96 bytes, five 176.
std::string SilentApe(uint32_t frames, uint32_t frameBlocks, uint32_t finalBlocks, uint16_t version = 3990);
// Bytes this process has handed to write() so far (/proc/self/io), deleted files included.
int64_t BytesWritten();
// A one-track MIDI file of `notes` quarter notes at 120 bpm.
void MakeMidi(const std::string& path, int notes);
// A 44-byte .cda placeholder for the track.
void MakeCda(const std::string& path, uint16_t track, bool goodTags = true);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Reads that never fail, for OpenFailingStream.
inline constexpr int64_t kReadsNeverFail = INT64_MAX;
// Leaves file as CAnalysisFile::Open leaves it (at the start, its size known) on a stdio stream
// over bytes whose reads fail with EIO from byte failFrom on, as on a disk that cannot read the
// rest of the file: the bytes before arrive in a short read, and a read at the end of the bytes
// is the end of the file. C stdio reads inside the C library, where the failing disk of
// support/failing_disk.h does not reach; this stream is how the analysers' stdio reads fail.
void OpenFailingStream(CAnalysisFile& file, const std::string& bytes, int64_t failFrom);
// A committed fixture under tests/resources/audio/.
std::string Resource(const std::string& name);

}  // namespace audiotest
