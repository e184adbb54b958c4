// The SILK v3 voice analyser: factory choice, header variants, the packet list's edge cases and
// the WAV it writes, checked with ffprobe.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "audio_fixtures.h"
#include "modules/audio/analysers/analysis.h"
#include "modules/audio/analysers/silk/analysis_silkv3.h"
#include "silk_fixtures.h"
#include "support/scratch_dir.h"

using namespace silktest;

namespace {

// The decoder's 16 kHz output of voice_16k.silk, as the independent decoder gives it.
constexpr char kVoice16kSha[] = "e7f00e9d44dc8bf104613178592503622c349d2cc4d054acb56074eaad6e2966";

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    // Writes the bytes exactly as given, with no text-mode translation, so a test file holds the
    // same bytes that silk_file or the packet builders produced.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds the two-byte little-endian length field that precedes each packet; for example 300 gives
// {0x2C, 0x01}, and -1 gives {0xFF, 0xFF}, the value the analyser reads as the end of the packet
// list.
std::vector<uint8_t> LengthField(int16_t n) {
    return {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>((static_cast<uint16_t>(n) >> 8) & 0xFF)};
}

std::unique_ptr<ISAAnalysis> Make(const std::string& path) {
    // Goes through the factory, so a null result means the factory rejected the file by its
    // content.
    return std::unique_ptr<ISAAnalysis>(CreateAnalyserForFile(path.c_str()));
}

// Converts through the factory's analyser; the WAV's bytes, empty when Convert failed.
std::vector<uint8_t> Convert(const std::string& source, const std::string& wav) {
    auto analyser = Make(source);
    // A rejected file and a failed conversion both give an empty vector, which the size checks
    // below then catch.
    if (!analyser || !analyser->Convert(wav.c_str())) return {};
    return read_bytes(wav);
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    // Reads a little-endian 32-bit field; offset 4 holds the RIFF size and offset 42 the length of
    // the sample data.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Hashes only the samples after the 46-byte header, so the comparisons cover the decoded voice and
// not the header fields.
std::string DataSha(const std::vector<uint8_t>& wav) { return sha256(wav.data() + 46, wav.size() - 46); }

}  // namespace

TEST(SilkAnalyser, FactoryTakesVoiceFilesByHeaderNotByName) {
    testsupport::ScratchDir dir;
    const auto voice = silk_file(read_packets("voice_16k.silk"));
    // Every name holds the same voice bytes, and its extension varies, so only the header can lead
    // the factory to the SILK analyser.
    for (const char* name : {"voice.SILK", "voice.slk", "voice.aud", "voice.amr"}) {
        WriteBytes(dir / name, voice);
        auto analyser = Make(dir / name);
        ASSERT_TRUE(analyser) << name;
        EXPECT_EQ(analyser->GetType(), kAnalyserSilkv3);
        EXPECT_STREQ(analyser->GetOutputExt(), "wav");
        EXPECT_STREQ(analyser->GetError(), "");
    }
    audiotest::WriteFile(dir / "real.amr", "#!AMR\n\x3c\x55\x00\x88");
    audiotest::WriteFile(dir / "short.silk", "#!SILK");
    audiotest::WriteFile(dir / "twice.slk", std::string("\x02\x02#!SILK_V3", 11));
    // A header cut short, a header written twice behind two leading bytes, another format and an
    // absent file must all give null.
    for (const char* name : {"real.amr", "short.silk", "twice.slk", "missing.silk"})
        EXPECT_FALSE(Make(dir / name)) << name;
}

TEST(SilkAnalyser, ConvertsToA16kMonoWavThatFfprobeReads) {
    testsupport::ScratchDir dir;
    WriteBytes(dir / "voice.silk", read_bytes(fixture_path("voice_24k.silk")));
    const auto wav = Convert(dir / "voice.silk", dir / "voice.wav");
    // 100 frames of 320 samples at 2 bytes each make 64000 data bytes behind the 46-byte header.
    ASSERT_EQ(wav.size(), 46u + 100u * 320u * 2u);
    EXPECT_EQ(U32At(wav, 4), wav.size() - 8);
    EXPECT_EQ(U32At(wav, 42), 100u * 320u * 2u);
    EXPECT_EQ(DataSha(wav), "1d3b922b113df720d8e193aa0013085cdb7c712e24e7ee68e2f2e69017abc7b5");

    const auto info = audiotest::Probe(dir / "voice.wav", "stream=codec_name,sample_rate,channels:format=duration");
    EXPECT_EQ(info.at("codec_name"), "pcm_s16le");
    EXPECT_EQ(info.at("sample_rate"), "16000");
    EXPECT_EQ(info.at("channels"), "1");
    // 32000 samples at 16000 Hz last 2.0 seconds.
    EXPECT_NEAR(std::stod(info.at("duration")), 2.0, 0.001);
}

TEST(SilkAnalyser, BothHeaderVariantsGiveTheSameWav) {
    testsupport::ScratchDir dir;
    const auto packets = read_packets("voice_16k.silk");
    WriteBytes(dir / "lead.silk", silk_file(packets, true));
    WriteBytes(dir / "plain.silk", silk_file(packets, false));
    const auto lead = Convert(dir / "lead.silk", dir / "lead.wav");
    const auto plain = Convert(dir / "plain.silk", dir / "plain.wav");
    ASSERT_FALSE(lead.empty());
    // The header with a leading byte and the plain header must give byte-identical WAVs.
    EXPECT_EQ(lead, plain);
    EXPECT_EQ(DataSha(lead), kVoice16kSha);
}

TEST(SilkAnalyser, HeaderOnlyGivesAnEmptyWav) {
    testsupport::ScratchDir dir;
    WriteBytes(dir / "empty.silk", silk_file({}));
    const auto wav = Convert(dir / "empty.silk", dir / "empty.wav");
    // With no packets only the header is left: the RIFF size is 46 - 8 = 38 and the data length is
    // 0.
    ASSERT_EQ(wav.size(), 46u);
    EXPECT_EQ(U32At(wav, 4), 38u);
    EXPECT_EQ(U32At(wav, 42), 0u);
}

// A cut last packet is dropped; -1 ends the list even with bytes behind it; empty packets are
// skipped. None of these changes the frames decoded from the packets before.
TEST(SilkAnalyser, PacketListEdgeCases) {
    testsupport::ScratchDir dir;
    const auto packets = read_packets("voice_16k.silk");
    const auto full = silk_file(packets);

    auto truncated = full;
    // Removes half of the last packet's bytes, so that packet is incomplete and is dropped, which
    // leaves 99 frames.
    truncated.resize(full.size() - packets.back().size() / 2);
    auto endMarker = full;
    const auto minusOne = LengthField(-1);
    endMarker.insert(endMarker.end(), minusOne.begin(), minusOne.end());
    const auto garbage = silk_file({packets[0]}, false);
    // Skipping the plain header's 9 bytes leaves only a length field and its packet behind the -1,
    // bytes that must not be decoded.
    endMarker.insert(endMarker.end(), garbage.begin() + 9, garbage.end());
    std::vector<Packet> withEmpty;
    for (size_t i = 0; i < packets.size(); ++i) {
        withEmpty.push_back(packets[i]);
        // An empty packet follows packets 3, 13, 23 and so on; these are skipped and add no frame.
        if (i % 10 == 3) withEmpty.emplace_back();
    }

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        size_t frames;
    } cases[] = {{"truncated.silk", truncated, 99}, {"marker.silk", endMarker, 100},
                 {"zeros.silk", silk_file(withEmpty), 100}};
    // The reference decode at 16 kHz gives the expected prefix: the first c.frames × 640 bytes
    // must match each case's data.
    const Decoded reference = decode_packets(packets, 16000);
    for (const Case& c : cases) {
        WriteBytes(dir / c.name, c.file);
        const auto wav = Convert(dir / c.name, dir / (std::string(c.name) + ".wav"));
        ASSERT_EQ(wav.size(), 46u + c.frames * 640u) << c.name;
        EXPECT_EQ(DataSha(wav), sha256(reference.pcm.data(), c.frames * 640u)) << c.name;
    }
}

TEST(SilkAnalyser, OversizePacketStillAddsAFrame) {
    testsupport::ScratchDir dir;
    auto packets = read_packets("voice_16k.silk");
    packets.resize(10);
    // An 1100-byte packet is inserted among ten real ones, and it still yields one frame, so the
    // output holds 11 frames.
    packets.insert(packets.begin() + 5, Packet(1100, 0x3c));
    WriteBytes(dir / "big.silk", silk_file(packets));
    const auto wav = Convert(dir / "big.silk", dir / "big.wav");
    EXPECT_EQ(wav.size(), 46u + 11u * 640u);
}

TEST(SilkAnalyser, ConvertFailsWithoutTheHeader) {
    testsupport::ScratchDir dir;
    CAnalysisSilkv3 analyser;
    analyser.Open((dir / "missing.silk").c_str());
    // A missing file and a file with the wrong version tag both fail Probe with -1, and Convert
    // then fails with the same error text.
    EXPECT_EQ(analyser.Probe(), -1);
    EXPECT_FALSE(analyser.Convert((dir / "out.wav").c_str()));
    EXPECT_STREQ(analyser.GetError(), "源文件异常");

    audiotest::WriteFile(dir / "plain.silk", "#!SILK_V2 and more");
    CAnalysisSilkv3 wrong;
    wrong.Open((dir / "plain.silk").c_str());
    EXPECT_EQ(wrong.Probe(), -1);
    EXPECT_FALSE(wrong.Convert((dir / "out.wav").c_str()));
    EXPECT_STREQ(wrong.GetError(), "源文件异常");
}

// A voice file the disk cannot read whole fails, wherever the fault (its header, a packet, the
// last byte): its voice would otherwise end where the disk failed, as if the file did. Read whole
// from the same stream, every packet is there. The stream fails its reads from the byte given on.
TEST(SilkAnalyser, AVoiceFileTheDiskCannotReadWholeFails) {
    const auto packets = read_packets("voice_16k.silk");
    const auto file = silk_file(packets);
    const std::string bytes(file.begin(), file.end());
    const int64_t size = static_cast<int64_t>(bytes.size());
    struct Case {
        const char* name;
        int64_t failFrom;
    } cases[] = {
        {"in the header", 5},
        {"in the first packet", 20},
        {"from the middle", size / 2},
        {"at the last byte", size - 1},
        {"whole", audiotest::kReadsNeverFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool whole = c.failFrom == audiotest::kReadsNeverFail;
        CAnalysisFile stream;
        ASSERT_NO_FATAL_FAILURE(audiotest::OpenFailingStream(stream, bytes, c.failFrom));
        // The vector starts with a dummy packet, so a full read must replace its contents for the
        // equality check below to hold.
        std::vector<SilkPacket> read{{1, 2}};
        // The read must report success only when every byte could be read.
        EXPECT_EQ(ReadSilkPackets(stream, read), whole);
        if (whole) {
            EXPECT_EQ(read, packets);
        }
    }
}

// Whole files of random and mutated packets through the analyser (for the sanitizer build).
TEST(SilkAnalyser, RandomFilesConvertWithoutHarm) {
    testsupport::ScratchDir dir;
    uint32_t seed = 99;
    // A fixed seed makes the random files the same on every run, so a failure can be reproduced.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const auto packets = read_packets("voice_12k.silk");
    for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> file = silk_file({}, round % 2 == 0);
        for (int i = 0; i < 30; ++i) {
            // About one packet in three is a new one of 0 to 299 bytes, and the rest are real
            // packets; about one byte in seven of each is then overwritten.
            Packet p = next() % 3 == 0 ? Packet(next() % 300) : packets[next() % packets.size()];
            for (auto& b : p)
                if (next() % 7 == 0) b = static_cast<uint8_t>(next());
            const auto len = LengthField(static_cast<int16_t>(p.size()));
            file.insert(file.end(), len.begin(), len.end());
            file.insert(file.end(), p.begin(), p.end());
        }
        // Cuts 0 to 39 bytes from the end, so the last packet or its length field may be
        // incomplete.
        file.resize(file.size() - next() % 40);   // end anywhere
        // Built in steps: GCC 12 warns falsely on the chained expression.
        std::string name = "r";
        name += std::to_string(round);
        name += ".silk";
        WriteBytes(dir / name, file);
        const auto wav = Convert(dir / name, dir / (name + ".wav"));
        ASSERT_GE(wav.size(), 46u) << name;
        // Whatever the input, the data must consist of whole 640-byte frames.
        EXPECT_EQ((wav.size() - 46) % 640u, 0u) << name;
    }
}
