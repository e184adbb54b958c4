// The source analysers: factory choice, WAV writer, MIDI rendering, APE decoding, CD tracks.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "audio_fixtures.h"
#include "cdrom/cdrom.h"
#include "modules/audio/analysers/analysis.h"
#include "modules/audio/analysers/analysis_ape.h"
#include "modules/audio/analysers/analysis_cda.h"
#include "modules/audio/analysers/analysis_midi.h"
#include "support/failing_disk.h"
#include "support/scratch_dir.h"

using namespace audiotest;
namespace fs = std::filesystem;

namespace {

uint32_t U32At(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t U16At(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

std::unique_ptr<ISAAnalysis> Make(const std::string& path) {
    return std::unique_ptr<ISAAnalysis>(CreateAnalyserForFile(path.c_str()));
}

}  // namespace

TEST(AnalyserFactory, ExtensionCases) {
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {{"/a/Track01.CDA", "CDA"}, {"C:\\music.v2\\readme", ""}, {"/music.v2/readme", ""},
                 {"noext", ""},           {"a/b.c/d.mp3", "mp3"},         {"歌曲.Mid", "Mid"},
                 {"x.", ""}};
    for (const auto& c : cases) EXPECT_EQ(GetPathExtension(c.path), c.ext) << c.path;
    EXPECT_EQ(GetPathExtension(nullptr), "");
}

TEST(AnalyserFactory, PicksByExtensionCaseBlind) {
    testsupport::ScratchDir dir;
    MakeCda(dir / "Track01.CDA", 1);
    MakeMidi(dir / "song.Mid", 2);
    WriteFile(dir / "voice.slk", "not a voice file");
    WriteFile(dir / "speech.amr", "#!AMR\n");
    WriteFile(dir / "song.mp3", "x");
    MakeCda(dir / "bad.cda", 1, false);
    WriteFile(dir / "a.ape", "text");

    auto cda = Make(dir / "Track01.CDA");
    ASSERT_TRUE(cda);
    EXPECT_EQ(cda->GetType(), kAnalyserCda);
    EXPECT_STREQ(cda->GetOutputExt(), "wav");
    auto midi = Make(dir / "song.Mid");
    ASSERT_TRUE(midi);
    EXPECT_EQ(midi->GetType(), kAnalyserMidi);
    auto ape = Make(dir / "a.ape");
    ASSERT_TRUE(ape);
    EXPECT_EQ(ape->GetType(), kAnalyserApe);
    EXPECT_STREQ(ape->GetError(), "");

    for (const char* none : {"voice.slk", "speech.amr", "song.mp3", "bad.cda", "missing.wav"})
        EXPECT_FALSE(Make(dir / none)) << none;
    EXPECT_EQ(CreateAnalyserForFile(nullptr), nullptr);
}

TEST(WavWriter, HeaderFields) {
    testsupport::ScratchDir dir;
    struct Case {
        uint16_t channels;
        int rate;
        size_t bytes;
        uint32_t perSecond;
        uint16_t perFrame;
    } cases[] = {{1, 16000, 0, 32000, 2}, {2, 44100, 8, 176400, 4}};
    for (const auto& c : cases) {
        const std::string path = dir / "w.wav";
        ASSERT_TRUE(WriteWavFile(path.c_str(), c.channels, c.rate, std::vector<uint8_t>(c.bytes, 7)));
        const std::string b = ReadFile(path);
        ASSERT_EQ(b.size(), 46 + c.bytes);
        EXPECT_EQ(b.substr(0, 4), "RIFF");
        EXPECT_EQ(U32At(b, 4), 38 + c.bytes);
        EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(U32At(b, 16), 18u);
        EXPECT_EQ(U16At(b, 20), 1);
        EXPECT_EQ(U16At(b, 22), c.channels);
        EXPECT_EQ(U32At(b, 24), uint32_t(c.rate));
        EXPECT_EQ(U32At(b, 28), c.perSecond);
        EXPECT_EQ(U16At(b, 32), c.perFrame);
        EXPECT_EQ(U16At(b, 34), 16);
        EXPECT_EQ(b.substr(38, 4), "data");
        EXPECT_EQ(U32At(b, 42), c.bytes);
        // The media probe reads it as the header says.
        auto p = Probe(path, "stream=sample_rate,channels", "a:0");
        EXPECT_EQ(p["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(p["channels"], std::to_string(c.channels));
    }
    EXPECT_FALSE(WriteWavFile((dir / "no/such/dir.wav").c_str(), 1, 8000, {}));
}

// The rest of a file read through the analysers' stdio wrapper is whole, or the read fails: a
// read the disk refused is no end of the file. A file that ends before the size it had when
// opened (cut meanwhile, no fault of the disk) gives what it holds, as any read to its end.
TEST(AnalysisFile, AReadTheDiskRefusesIsNoEndOfTheFile) {
    std::string bytes(20000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
    struct Case {
        const char* name;
        size_t length;   // of the bytes the stream holds
        int64_t failFrom;
        long start;      // where the rest is read from
        bool whole;
    } cases[] = {
        {"whole", bytes.size(), kReadsNeverFail, 0, true},
        {"whole, after a header", bytes.size(), kReadsNeverFail, 10, true},
        {"failing from the end on", bytes.size(), int64_t(bytes.size()), 0, true},
        {"cut since it was opened", 12345, kReadsNeverFail, 10, true},
        {"failing from the first byte", bytes.size(), 0, 0, false},
        {"failing from the middle", bytes.size(), 10000, 0, false},
        {"failing from the middle, after a header", bytes.size(), 10000, 10, false},
        {"failing at the last byte", bytes.size(), int64_t(bytes.size()) - 1, 0, false},
        {"failing where the read starts", bytes.size(), 10, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAnalysisFile file;
        ASSERT_NO_FATAL_FAILURE(OpenFailingStream(file, bytes.substr(0, c.length), c.failFrom));
        file.size = int64_t(bytes.size());  // as when it was opened
        ASSERT_EQ(std::fseek(file.handle, c.start, SEEK_SET), 0);
        std::vector<uint8_t> rest{1, 2, 3};
        EXPECT_EQ(file.ReadRest(rest), c.whole);
        EXPECT_EQ(file.Failed(), !c.whole);
        if (c.whole) {
            EXPECT_EQ(std::string(rest.begin(), rest.end()), bytes.substr(size_t(c.start), c.length - c.start));
        }
    }
}

TEST(MidiAnalyser, RendersWithTheSystemSoundFont) {
    testsupport::ScratchDir dir;
    MakeMidi(dir / "song.mid", 4);  // 2 s of notes
    auto a = Make(dir / "song.mid");
    ASSERT_TRUE(a);
    const std::string out = dir / "song.wav";
    ASSERT_TRUE(a->Convert(out.c_str())) << a->GetError();
    auto p = Probe(out, "stream=codec_name,sample_rate,channels", "a:0");
    EXPECT_EQ(p["codec_name"], "pcm_s16le");
    EXPECT_EQ(p["sample_rate"], "44100");
    EXPECT_EQ(p["channels"], "2");
    const std::string b = ReadFile(out);
    const double seconds = double(U32At(b, 42)) / 176400.0;
    // Two seconds of notes plus the release tail the player keeps.
    EXPECT_GE(seconds, 2.0);
    EXPECT_LE(seconds, 6.0);
    EXPECT_EQ(b.size(), 46 + U32At(b, 42));
}

TEST(MidiAnalyser, FailsCleanly) {
    testsupport::ScratchDir dir;
    MakeMidi(dir / "song.mid", 2);
    {
        // A SoundFont that does not load: no output at all.
        CAnalysisMidi a;
        a.Open((dir / "song.mid").c_str());
        a.SetAuxPath((dir / "none.sf2").c_str());
        const std::string out = dir / "a.wav";
        EXPECT_FALSE(a.Convert(out.c_str()));
        EXPECT_STREQ(a.GetError(), "音色文件加载异常");
        EXPECT_FALSE(fs::exists(out));
    }
    {
        // No SoundFont named at all.
        CAnalysisMidi a;
        a.Open((dir / "song.mid").c_str());
        EXPECT_FALSE(a.Convert((dir / "b.wav").c_str()));
        EXPECT_STREQ(a.GetError(), "音色文件加载异常");
    }
    {
        // Stopped before it starts: an empty file and false.
        auto a = Make(dir / "song.mid");
        ASSERT_TRUE(a);
        a->Stop(true);
        const std::string out = dir / "c.wav";
        EXPECT_FALSE(a->Convert(out.c_str()));
        ASSERT_TRUE(fs::exists(out));
        EXPECT_EQ(fs::file_size(out), 0u);
    }
    {
        // A text file named .mid is not rendered as silence.
        WriteFile(dir / "text.mid", "hello, this is not MIDI");
        auto a = Make(dir / "text.mid");
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->Convert((dir / "d.wav").c_str()));
        EXPECT_FALSE(fs::exists(dir / "d.wav"));
    }
}

TEST(MidiAnalyser, ConfiguredSoundFontWins) {
    testsupport::ScratchDir dir;
    MakeMidi(dir / "song.mid", 1);
    SetDefaultSoundFont(dir / "missing.sf2");
    auto a = Make(dir / "song.mid");
    SetDefaultSoundFont("");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->Convert((dir / "a.wav").c_str()));
    EXPECT_STREQ(a->GetError(), "音色文件加载异常");
}

TEST(ApeAnalyser, TextAndRenamedMp3AreRefused) {
    testsupport::ScratchDir dir;
    WriteFile(dir / "text.ape", std::string(2000, 'x'));
    MakeTone(dir / "tone.mp3", 44100, 1, 0.5);
    fs::copy_file(dir / "tone.mp3", dir / "tone.ape");
    for (const char* name : {"text.ape", "tone.ape"}) {
        auto a = Make(dir / name);
        ASSERT_TRUE(a);
        const std::string out = dir / (std::string(name) + ".wav");
        EXPECT_FALSE(a->Convert(out.c_str())) << name;
        EXPECT_TRUE(!fs::exists(out) || fs::file_size(out) == 0) << name;
        EXPECT_STREQ(a->GetError(), "");
    }
}

// The committed APE files were made from 16-bit WAVs of the same names; the decode is bit-exact.
TEST(ApeAnalyser, DecodesBitExact) {
    testsupport::ScratchDir dir;
    for (const char* base : {"tone_44k_stereo", "tone_8k_mono"}) {
        const std::string ape = Resource(std::string(base) + ".ape");
        ASSERT_TRUE(fs::exists(ape)) << ape;
        auto a = Make(ape);
        ASSERT_TRUE(a);
        const std::string out = dir / (std::string(base) + ".wav");
        ASSERT_TRUE(a->Convert(out.c_str())) << base;
        const std::string got = ReadFile(out);
        const std::string want = ReadFile(Resource(std::string(base) + ".md5"));
        const std::string md5 = Capture("ffmpeg -nostdin -v error -i " + Quote(out) + " -f md5 -");
        EXPECT_EQ(md5, want) << base;
    }
}

TEST(ApeAnalyser, StopEndsTheDecode) {
    testsupport::ScratchDir dir;
    auto a = Make(Resource("tone_44k_stereo.ape"));
    ASSERT_TRUE(a);
    a->Stop(true);
    EXPECT_FALSE(a->Convert((dir / "a.wav").c_str()));
}

// Frames flagged silent cost 16 bytes whatever the length they state. A frame longer than any
// encoder writes, or a file stating more sound than its size can hold, is refused before it is
// decoded and leaves nothing; frames as long as encoders make them decode as they always did.
// Each file is decoded in a child whose CPU time and file size are limited: taken at its word,
// the 96-byte file is a 1 GB WAV and the 176-byte one 5.4 GB, written in seconds to minutes.
TEST(ApeAnalyser, AFileStatingMoreSoundThanItCanHoldIsRefusedBeforeItIsDecoded) {
    testsupport::ScratchDir dir;
    constexpr uint32_t kDecoderMost = 268435447;  // the longest frame FFmpeg's decoder takes
    constexpr uint32_t kInsane = 73728 * 16;      // the longest any encoder writes
    struct Case {
        const char* name;
        std::string bytes;
        int64_t pcmBytes;  // -1: refused
    } cases[] = {
        {"one-frame", SilentApe(1, kDecoderMost, kDecoderMost), -1},
        {"five-frames", SilentApe(5, kDecoderMost, kDecoderMost), -1},
        {"frame-past-insane", SilentApe(1, kInsane + 1, kInsane + 1), -1},
        {"old-frame-past-its-version", SilentApe(1, 0, 73728 * 4 + 1, 3970), -1},
        // Real frame lengths, but 23.6 MB of sound in 176 bytes.
        {"five-insane-frames", SilentApe(5, kInsane, kInsane), -1},
        {"insane-frame", SilentApe(1, kInsane, kInsane), int64_t(kInsane) * 4},
        {"old-frames", SilentApe(2, 0, 1000, 3970), (73728 * 4 + 1000) * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ape = dir / (std::string(c.name) + ".ape");
        const std::string out = dir / (std::string(c.name) + ".wav");
        WriteFile(ape, c.bytes);
        const enginetest::ChildRun run = enginetest::RunInChild(
            [&] {
                // A file past 64 MiB ends the child (SIGXFSZ): the bytes it would write are not.
                rlimit size{64u << 20, 64u << 20};
                ::setrlimit(RLIMIT_FSIZE, &size);
                const int64_t before = BytesWritten();
                CAnalysisApe a;
                a.Open(ape.c_str());
                const bool converted = a.Convert(out.c_str());
                return std::to_string(converted) + " " + std::to_string(BytesWritten() - before);
            },
            20);
        ASSERT_TRUE(run.finished) << "the child was ended after " << run.cpuSeconds << " s of CPU time";
        EXPECT_LT(run.cpuSeconds, 2.0);
        const bool converted = run.reply.substr(0, 1) == "1";
        const int64_t written = std::stoll(run.reply.substr(2));
        if (c.pcmBytes < 0) {
            EXPECT_FALSE(converted);
            EXPECT_TRUE(!fs::exists(out) || fs::file_size(out) == 0);
            EXPECT_LT(written, 64 << 10);
        } else {
            ASSERT_TRUE(converted);
            const std::string wav = ReadFile(out);
            ASSERT_EQ(int64_t(wav.size()), 44 + c.pcmBytes);
            EXPECT_EQ(U32At(wav, 40), uint32_t(c.pcmBytes));
            EXPECT_EQ(wav.find_first_not_of('\0', 44), std::string::npos);
        }
    }
}

// An APE the disk cannot read whole, wherever the fault (from the header, from a frame on, or in
// a band): the decode fails with an error of its own and leaves nothing, not even the sound
// before the fault, and the analyser gives no result. Whole, the same file decodes whole; cut
// short without a fault of the disk (damaged data), it still gives what it holds. The disk
// fails in a child, the decode and the analyser each writing a WAV of their own.
TEST(ApeAnalyser, AFileTheDiskCannotReadWholeFailsAndLeavesNothing) {
    testsupport::ScratchDir dir;
    const std::string ape = dir / "album.ape";
    fs::copy_file(Resource("tone_44k_stereo.ape"), ape);  // 1 s, 44.1 kHz stereo
    const int64_t size = int64_t(fs::file_size(ape));
    constexpr int64_t kWholePcm = 176400;
    constexpr int64_t kNoFault = -1;
    struct Case {
        const char* name;
        int64_t from, to;  // the band the disk cannot read
        int64_t cut;       // the file ends here, no fault of the disk; 0 for none
        int code;          // of the decode
        int64_t pcm;       // bytes of sound kept; -1 none
    } cases[] = {
        {"whole", kNoFault, 0, 0, APE::kApeSuccess, kWholePcm},
        {"failing from the header on", 40, testsupport::kToTheEnd, 0, APE::kApeErrorOpen, -1},
        {"failing from the first frames on", 1000, testsupport::kToTheEnd, 0, APE::kApeErrorRead, -1},
        {"failing from the middle on", size / 2, testsupport::kToTheEnd, 0, APE::kApeErrorRead, -1},
        {"failing from 95 % on", size * 95 / 100, testsupport::kToTheEnd, 0, APE::kApeErrorRead, -1},
        {"failing at the last byte", size - 1, testsupport::kToTheEnd, 0, APE::kApeErrorRead, -1},
        {"a band in the middle", size / 2, size / 2 + 4096, 0, APE::kApeErrorRead, -1},
        // Damaged data: the frame the cut ends in fails to decode, the frames before it are kept.
        {"cut at the middle", kNoFault, 0, size / 2, APE::kApeErrorDecode, 73728},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = ape;
        if (c.cut > 0) {
            source = dir / "cut.ape";
            WriteFile(source, ReadFile(ape).substr(0, size_t(c.cut)));
        }
        const std::string decoded = dir / (std::string(c.name) + ".decoded.wav");
        const std::string analysed = dir / (std::string(c.name) + ".analysed.wav");
        const enginetest::ChildRun run = enginetest::RunInChild(
            [&] {
                std::unique_ptr<testsupport::FailingDisk> disk;
                if (c.from != kNoFault) disk = std::make_unique<testsupport::FailingDisk>(source, c.from, c.to);
                const int code = APE::DecompressFileW2(source.c_str(), decoded.c_str(), nullptr);
                CAnalysisApe a;
                a.Open(source.c_str());
                const bool converted = a.Convert(analysed.c_str());
                return std::to_string(code) + " " + std::to_string(converted) + " " + std::to_string(a.Refused()) +
                       " " + std::to_string(testsupport::FailingDisk::Failures());
            },
            20);
        ASSERT_TRUE(run.finished) << "the child was ended after " << run.cpuSeconds << " s of CPU time";
        int code = -1, converted = -1, refused = -1;
        long long failures = -1;
        ASSERT_EQ(std::sscanf(run.reply.c_str(), "%d %d %d %lld", &code, &converted, &refused, &failures), 4)
            << run.reply;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(converted, c.pcm >= 0 ? 1 : 0);
        EXPECT_EQ(refused, 0);
        // The disk failed where the case says, and only there.
        EXPECT_EQ(failures > 0, c.from != kNoFault) << failures;
        for (const std::string& out : {decoded, analysed}) {
            if (c.pcm < 0) {
                EXPECT_TRUE(!fs::exists(out) || fs::file_size(out) == 0) << out;
                continue;
            }
            const std::string wav = ReadFile(out);
            ASSERT_EQ(int64_t(wav.size()), 44 + c.pcm) << out;
            EXPECT_EQ(U32At(wav, 40), uint32_t(c.pcm)) << out;
        }
    }
}

// A stop flag set by a caller that cannot reach the analyser (the page's loading) ends the
// decode as Stop does.
TEST(ApeAnalyser, AStopFlagEndsTheDecode) {
    testsupport::ScratchDir dir;
    auto a = Make(Resource("tone_44k_stereo.ape"));
    ASSERT_TRUE(a);
    std::atomic<int> stop{1};
    a->SetStopFlag(&stop);
    EXPECT_FALSE(a->Convert((dir / "a.wav").c_str()));
    stop = 0;
    EXPECT_TRUE(a->Convert((dir / "a.wav").c_str()));
}

namespace {
// The fake disc for every CD device made while it lives.
struct FakeDrive {
    std::shared_ptr<cdrom::FakeDisc> disc = std::make_shared<cdrom::FakeDisc>();
    FakeDrive() {
        cdrom::SetBackendFactory([d = disc] { return cdrom::CreateFakeBackend(d); });
    }
    ~FakeDrive() { cdrom::SetBackendFactory({}); }
};
}  // namespace

TEST(CdAnalyser, ReadsTheSectorsTheTableGives) {
    struct Case {
        uint32_t count;
        size_t requests;
    } cases[] = {{1000, 50}, {1003, 51}, {7, 1}};
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        FakeDrive drive;
        drive.disc->trackStarts = {0, 500};
        drive.disc->leadOut = 500 + c.count;
        MakeCda(dir / "Track02.cda", 2);
        auto a = Make(dir / "Track02.cda");
        ASSERT_TRUE(a);
        const std::string out = dir / "t.wav";
        ASSERT_TRUE(a->Convert(out.c_str())) << a->GetError();
        ASSERT_EQ(drive.disc->requests.size(), c.requests);
        for (size_t i = 0; i < c.requests; ++i) {
            const auto& r = drive.disc->requests[i];
            const uint32_t expect = std::min<uint32_t>(20, c.count - uint32_t(i) * 20);
            EXPECT_EQ(r.diskOffset, int64_t(500 + i * 20) * 2048);
            EXPECT_EQ(r.sectorCount, expect);
            EXPECT_EQ(r.trackMode, 2);
        }
        const std::string b = ReadFile(out);
        ASSERT_EQ(b.size(), 46 + size_t(c.count) * 2352);
        EXPECT_EQ(U32At(b, 42), c.count * 2352);
        EXPECT_EQ(U16At(b, 22), 2);
        EXPECT_EQ(U32At(b, 24), 44100u);
        // Every sector landed where its address says.
        for (uint32_t s = 0; s < c.count; ++s)
            ASSERT_EQ(cdrom::FakeSectorStamp(reinterpret_cast<const uint8_t*>(b.data()) + 46 + s * 2352), 500 + s);
    }
}

TEST(CdAnalyser, RefusesBadTracksAndDrives) {
    testsupport::ScratchDir dir;
    struct Case {
        uint16_t track;
        bool isCd;
        bool tocFails;
        int failAt;
        const char* error;
    } cases[] = {
        {0, true, false, -1, "读取该文件失败，如需帮助请联系客服！"},
        {3, true, false, -1, "读取该文件失败，如需帮助请联系客服！"},
        {1, false, false, -1, "文件位置错误，cda文件必须在CD磁盘中才可进行读取！"},
        {1, true, true, -1, " 读取磁盘信息失败，无法读取CD磁盘，请检查磁盘是否损坏！"},
        {1, true, false, 2, "读取该文件失败，如需帮助请联系客服！"},
    };
    for (const auto& c : cases) {
        FakeDrive drive;
        drive.disc->trackStarts = {0, 100};
        drive.disc->leadOut = 200;
        drive.disc->isCdDrive = c.isCd;
        drive.disc->tocFails = c.tocFails;
        drive.disc->failReadAt = c.failAt;
        MakeCda(dir / "t.cda", c.track);
        auto a = Make(dir / "t.cda");
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->Convert((dir / "t.wav").c_str()));
        EXPECT_STREQ(a->GetError(), c.error) << c.track;
        // Bad track numbers never reach the drive.
        if (c.track == 0 || c.track == 3) {
            EXPECT_TRUE(drive.disc->requests.empty());
        }
    }
}

// A .cda whose header the disk cannot read whole is refused with the reason of a failed read,
// whatever the bytes before the fault hold (the tags, the track number), and nothing is asked of
// the drive; read whole, the same header names its track. The stream fails its reads from the
// byte given on.
TEST(CdAnalyser, AHeaderTheDiskCannotReadWholeIsRefused) {
    testsupport::ScratchDir dir;
    FakeDrive drive;
    drive.disc->trackStarts = {0, 100};
    drive.disc->leadOut = 200;
    const std::string cda = dir / "Track02.cda";
    MakeCda(cda, 2);
    const std::string header = ReadFile(cda);
    struct Case {
        const char* name;
        int64_t failFrom;
    } cases[] = {
        {"from the first byte", 0},
        {"after the tags", 16},
        {"at the track number", 22},
        {"after the track number", 24},
        {"at the last field", 42},
        {"whole", kReadsNeverFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool whole = c.failFrom == kReadsNeverFail;
        drive.disc->requests.clear();
        // As Open leaves it, the header read from a stream that fails.
        CAnalysisCda a;
        ASSERT_NO_FATAL_FAILURE(OpenFailingStream(a.reader.file, header, c.failFrom));
        a.reader.file.path = cda;
        EXPECT_EQ(a.reader.ParseHeader(), whole);
        EXPECT_EQ(a.Probe(), whole ? 0 : -1);
        const std::string out = dir / "t.wav";
        fs::remove(out);
        EXPECT_EQ(a.Convert(out.c_str()), whole);
        if (whole) {
            EXPECT_EQ(fs::file_size(out), 46u + 100u * 2352u);
        } else {
            EXPECT_STREQ(a.GetError(), "读取该文件失败，如需帮助请联系客服！");
            EXPECT_TRUE(drive.disc->requests.empty());
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

TEST(CdAnalyser, RealDriveRefusesAFileOnDisk) {
    testsupport::ScratchDir dir;
    MakeCda(dir / "Track01.cda", 1);
    auto a = Make(dir / "Track01.cda");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->Convert((dir / "t.wav").c_str()));
    EXPECT_STREQ(a->GetError(), "文件位置错误，cda文件必须在CD磁盘中才可进行读取！");
}

TEST(CdAnalyser, StopDuringTheReads) {
    testsupport::ScratchDir dir;
    FakeDrive drive;
    drive.disc->trackStarts = {0};
    drive.disc->leadOut = 2000;
    MakeCda(dir / "t.cda", 1);
    auto a = Make(dir / "t.cda");
    ASSERT_TRUE(a);
    std::thread stopper([&] { a->Stop(true); });
    stopper.join();
    EXPECT_FALSE(a->Convert((dir / "t.wav").c_str()));
}
