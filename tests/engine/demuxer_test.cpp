/*
 * Tests MCDeMuxerBase on fixture files. The cases cover opening bad, missing and null inputs,
 * choosing streams, reading packets to end of file, seeking, discarding streams and fetching
 * attached pictures. They also cover forcing the MPEG-TS demuxer by file name, repairing codec
 * tags, keeping caller options, aborting through the interrupt callback and classifying failed
 * reads. Each test builds its own demuxer and checks both the return code and the error record
 * (code, place, message) it leaves behind. Probe supplies reference stream fields for the
 * fixtures, and Run uses shell commands to make truncated or renamed copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ff_ptr.h"
#include "engine/mc_demuxer.h"
#include "engine_fixtures.h"

using namespace enginetest;

// Four malformed fixtures must each fail with AVERROR_INVALIDDATA. A missing file maps to
// AVERROR(ENOENT) with its own fixed message, and a null path maps to AVERROR(EINVAL).
TEST(MCDeMuxerBase, BadInputsReportCodeAndPlace) {
    struct Case {
        const char* fixture;
        int code;
    } cases[] = {
        {"empty.mp4", AVERROR_INVALIDDATA},
        {"random.mp4", AVERROR_INVALIDDATA},
        {"text.mp4", AVERROR_INVALIDDATA},
        {"truncated.mp4", AVERROR_INVALIDDATA},
    };
    for (const Case& c : cases) {
        MCDeMuxerBase demuxer;
        int rc = demuxer.InitDeMuxer(Fixture(c.fixture).c_str(), nullptr);
        EXPECT_EQ(rc, c.code) << c.fixture;
        EXPECT_EQ(demuxer.error.code, c.code) << c.fixture;
        EXPECT_EQ(demuxer.error.place, "MCDeMuxerBase::InitDeMuxer") << c.fixture;
        EXPECT_FALSE(demuxer.error.message.empty());
        // A failed open leaves no context, so later calls behave as if there were no input.
        EXPECT_EQ(demuxer.inputContext, nullptr);
    }
    MCDeMuxerBase missing;
    EXPECT_EQ(missing.InitDeMuxer(TempPath("nothing-here.mp4").c_str(), nullptr), AVERROR(ENOENT));
    EXPECT_EQ(missing.error.message, "未找到对应文件或文件夹");
    EXPECT_EQ(missing.error.place, "MCDeMuxerBase::InitDeMuxer");
    MCDeMuxerBase null;
    EXPECT_EQ(null.InitDeMuxer(nullptr, nullptr), AVERROR(EINVAL));
    EXPECT_EQ(null.error.place, "MCDeMuxerBase::InitDeMuxer");
}

// av.mp4 holds video in stream 0 and audio in stream 1 and no subtitles, which is marked by -1.
TEST(MCDeMuxerBase, ChoosesStreamsAndReadsPacketsToTheEnd) {
    MCDeMuxerBase demuxer;
    ASSERT_EQ(demuxer.InitDeMuxer(Fixture("av.mp4").c_str(), nullptr), 0);
    ASSERT_NE(demuxer.inputContext, nullptr);
    EXPECT_EQ(demuxer.videoStreamIndex, 0);
    EXPECT_EQ(demuxer.audioStreamIndex, 1);
    EXPECT_EQ(demuxer.subtitleStreamIndex, -1);
    ff::PacketPtr packet = ff::MakePacket();
    int count[2] = {0, 0};
    int rc = 0;
    // Reading stops at the first nonzero code; each packet must belong to one of the two streams
    // and carry a pts.
    while ((rc = demuxer.GetStreamPacket(packet.get())) == 0) {
        ASSERT_LT(packet->stream_index, 2);
        EXPECT_NE(packet->pts, AV_NOPTS_VALUE);
        ++count[packet->stream_index];
    }
    EXPECT_EQ(rc, AVERROR_EOF);
    // End of file is a flow signal: the code is kept, no place or message.
    EXPECT_EQ(demuxer.error.code, AVERROR_EOF);
    EXPECT_TRUE(demuxer.error.place.empty());
    EXPECT_FALSE(demuxer.error.HasFailure());
    auto frames = Probe(Fixture("av.mp4"), "stream=nb_frames", "v:0");
    // One packet per video frame: the count must equal the nb_frames reported for stream v:0.
    EXPECT_EQ(count[0], std::atoi(frames["nb_frames"].c_str()));
    EXPECT_GT(count[1], 0);

    // Seek back to the start and read again.
    EXPECT_EQ(demuxer.SeekStream(-1, 0, false), 0);
    // After end of file, the seek makes reading succeed again.
    EXPECT_EQ(demuxer.GetStreamPacket(packet.get()), 0);

    // A discarded stream's packets are dropped.
    MCDeMuxerBase second;
    ASSERT_EQ(second.InitDeMuxer(Fixture("av.mp4").c_str(), nullptr), 0);
    // Stream 1 is the audio, so only video packets must remain; index 99 does not exist and must
    // be ignored without failing.
    second.DiscardStream(1);
    second.DiscardStream(99);
    // Packets read while probing are buffered; the seek drops them.
    ASSERT_EQ(second.SeekStream(-1, 0, false), 0);
    while (second.GetStreamPacket(packet.get()) == 0) EXPECT_EQ(packet->stream_index, 0);
}

// Without InitDeMuxer, reads return 0 with an empty packet instead of an error, and DiscardStream
// must not fail.
TEST(MCDeMuxerBase, NoInputGivesEmptyPackets) {
    MCDeMuxerBase demuxer;
    ff::PacketPtr packet = ff::MakePacket();
    EXPECT_EQ(demuxer.GetStreamPacket(packet.get()), 0);
    EXPECT_EQ(packet->size, 0);
    EXPECT_EQ(demuxer.GetAttachedPic(packet.get()), 0);
    EXPECT_EQ(packet->size, 0);
    demuxer.DiscardStream(0);
}

TEST(MCDeMuxerBase, AttachedPicture) {
    MCDeMuxerBase demuxer;
    ASSERT_EQ(demuxer.InitDeMuxer(Fixture("cover.mp3").c_str(), nullptr), 0);
    ff::PacketPtr packet = ff::MakePacket();
    ASSERT_EQ(demuxer.GetAttachedPic(packet.get()), 0);
    EXPECT_GT(packet->size, 0);
    // It is the PNG we attached.
    ASSERT_GE(packet->size, 8);
    // Bytes 1 and 2 of a PNG signature are 'P' and 'N'; a size of at least 8 covers the whole
    // signature.
    EXPECT_EQ(packet->data[1], 'P');
    EXPECT_EQ(packet->data[2], 'N');

    // The chosen video stream is 0; the only picture is in stream 2.
    std::string path = Fixture("cover2.mp4");
    // The picture is a second video stream at index 2, so GetAttachedPic must look beyond the
    // chosen video stream 0.
    EXPECT_EQ(Probe(path, "stream=index", "v:1")["index"], "2");
    MCDeMuxerBase later;
    ASSERT_EQ(later.InitDeMuxer(path.c_str(), nullptr), 0);
    EXPECT_EQ(later.videoStreamIndex, 0);
    ASSERT_EQ(later.GetAttachedPic(packet.get()), 0);
    ASSERT_GE(packet->size, 8);
    EXPECT_EQ(packet->stream_index, 2);
    EXPECT_EQ(packet->data[1], 'P');

    // A file with no attached picture yields 0 and an empty packet.
    MCDeMuxerBase plain;
    ASSERT_EQ(plain.InitDeMuxer(Fixture("av.mp4").c_str(), nullptr), 0);
    EXPECT_EQ(plain.GetAttachedPic(packet.get()), 0);
    EXPECT_EQ(packet->size, 0);
}

TEST(MCDeMuxerBase, TransportStreamNamesAreForced) {
    struct Case {
        const char* path;
        bool forced;
    } cases[] = {
        {"/v/movie.M2TS", true}, {"/v/clip.ts", true}, {"/v/x.ykv", true}, {"/v/x.YKV", false},
        {"/v/a.ts/clip", false}, {"/v/clip.mpegts", true}, {"/v/clip.mp4", false},
    };
    // The cases show that only the end of the path counts ("a.ts/clip" is not forced). Upper-case
    // M2TS is forced while upper-case YKV is not.
    for (const Case& c : cases) EXPECT_EQ(MCDeMuxerBase::ForcesMpegTs(c.path), c.forced) << c.path;

    // The MPEG-TS demuxer finds no packets in an MP4 named .ts; detection then opens it.
    std::string renamed = TempPath("really-mp4.ts");
    ASSERT_EQ(enginetest::Run("cp " + Quote(Fixture("av.mp4")) + " " + Quote(renamed)), 0);
    MCDeMuxerBase demuxer;
    ASSERT_EQ(demuxer.InitDeMuxer(renamed.c_str(), nullptr), 0);
    // Forcing MPEG-TS finds nothing in this MP4, so the open falls back to format detection, and
    // the detected name contains "mp4".
    EXPECT_NE(std::string(demuxer.inputContext->iformat->name).find("mp4"), std::string::npos);

    MCDeMuxerBase ts;
    ASSERT_EQ(ts.InitDeMuxer(Fixture("av.ts").c_str(), nullptr), 0);
    EXPECT_STREQ(ts.inputContext->iformat->name, "mpegts");
}

// For video streams with no codec id, the tags x265, X265 and HEVC become HEVC and H264 becomes
// H264. Lower-case h264 stays unknown, an audio stream is left alone, and an id already set
// (MPEG4) is not overwritten.
TEST(MCDeMuxerBase, CodecTagRepair) {
    AVFormatContext* ctx = avformat_alloc_context();
    ASSERT_NE(ctx, nullptr);
    struct Case {
        uint32_t tag;
        AVMediaType type;
        AVCodecID id;
        AVCodecID expected;
    } cases[] = {
        {MKTAG('x', '2', '6', '5'), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_NONE, AV_CODEC_ID_HEVC},
        {MKTAG('X', '2', '6', '5'), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_NONE, AV_CODEC_ID_HEVC},
        {MKTAG('H', 'E', 'V', 'C'), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_NONE, AV_CODEC_ID_HEVC},
        {MKTAG('H', '2', '6', '4'), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_NONE, AV_CODEC_ID_H264},
        {MKTAG('h', '2', '6', '4'), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE},
        {MKTAG('H', '2', '6', '4'), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE},
        {MKTAG('H', '2', '6', '4'), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MPEG4},
    };
    for (const Case& c : cases) {
        // Streams are appended in case order, so stream i is checked against case i.
        AVStream* stream = avformat_new_stream(ctx, nullptr);
        stream->codecpar->codec_type = c.type;
        stream->codecpar->codec_id = c.id;
        stream->codecpar->codec_tag = c.tag;
    }
    mc::RepairVideoCodecTags(ctx);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ctx->streams[i]->codecpar->codec_id, cases[i].expected) << i;
    avformat_free_context(ctx);
}

TEST(MCDeMuxerBase, CallerOptionsAreKept) {
    // A tiny probesize of the caller's stays; the open still works on this small file.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "probesize", "32", 0);
    MCDeMuxerBase demuxer;
    EXPECT_EQ(demuxer.InitDeMuxer(Fixture("a.wav").c_str(), options), 0);
    // The caller's probesize of 32 is kept; without options the demuxer uses 100,000,000.
    EXPECT_EQ(demuxer.inputContext->probesize, 32);
    MCDeMuxerBase plain;
    ASSERT_EQ(plain.InitDeMuxer(Fixture("a.wav").c_str(), nullptr), 0);
    EXPECT_EQ(plain.inputContext->probesize, 100 * 1000 * 1000);
}

TEST(MCDeMuxerBase, AbortStopsTheOpen) {
    std::atomic<bool> keepRunning{false};
    MCDeMuxerBase demuxer(&keepRunning);
    // InterruptCallback returns 1 while keepRunning is false and 0 once it is true. After
    // RequestAbort it returns 1 whatever the flag says, so the open stops with AVERROR_EXIT and a
    // fixed message.
    EXPECT_EQ(MCDeMuxerBase::InterruptCallback(&demuxer), 1);
    keepRunning = true;
    EXPECT_EQ(MCDeMuxerBase::InterruptCallback(&demuxer), 0);
    demuxer.RequestAbort();
    EXPECT_EQ(MCDeMuxerBase::InterruptCallback(&demuxer), 1);
    EXPECT_EQ(demuxer.InitDeMuxer(Fixture("av.mp4").c_str(), nullptr), AVERROR_EXIT);
    EXPECT_EQ(demuxer.error.message, "接收到退出请求");
}

namespace {

// A reader that fails as a disk does.
int FailingRead(void*, uint8_t*, int) { return AVERROR(EIO); }

// Reads to the end of the input (or 64 failures); the codes of the failed reads, in order.
std::vector<int> FailedReads(MCDeMuxerBase& demuxer) {
    ff::PacketPtr packet = ff::MakePacket();
    std::vector<int> failures;
    // The caps of 100000 reads and 64 failures end the loop when the reader fails on every call
    // and never reaches end of file.
    for (int i = 0; i < 100000 && failures.size() < 64; ++i) {
        const int rc = demuxer.GetStreamPacket(packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) failures.push_back(rc);
    }
    return failures;
}

}  // namespace

TEST(MCDeMuxerBase, AReadCutByTheEndOfTheFileIsInvalidDataAndAFailingReaderAnIOError) {
    // RealMedia's demuxer calls a packet that the end of the file cuts an I/O error.
    const std::string whole = Fixture("av.rm");
    const std::string head4k = TempPath("read-cut-4k.rm"), tenth = TempPath("read-cut-tenth.rm");
    ASSERT_EQ(enginetest::Run("head -c 4096 " + Quote(whole) + " > " + Quote(head4k)), 0);
    // The second copy keeps a tenth of the file; stat gives its size in bytes.
    ASSERT_EQ(enginetest::Run("head -c $(( $(stat -c %s " + Quote(whole) + ") / 10 )) " + Quote(whole) + " > " +
                              Quote(tenth)),
              0);
    struct Case {
        const char* name;
        std::string path;
        bool failingReader;
        int lastFailure;  // 0: the input reads to its end without one
        const char* message;
    };
    const Case cases[] = {
        {"cut at 4 KiB", head4k, false, AVERROR_INVALIDDATA, "检测到无效数据输入(检测输入文件)"},
        {"cut at a tenth", tenth, false, AVERROR_INVALIDDATA, "检测到无效数据输入(检测输入文件)"},
        {"whole, its reader failing", whole, true, AVERROR(EIO), "IO端口异常"},
        {"whole", whole, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MCDeMuxerBase demuxer;
        ASSERT_EQ(demuxer.InitDeMuxer(c.path.c_str(), nullptr), 0);
        ASSERT_NE(demuxer.inputContext->pb, nullptr);
        // Past what the open buffered, every read of the source fails.
        if (c.failingReader) demuxer.inputContext->pb->read_packet = &FailingRead;
        const std::vector<int> failures = FailedReads(demuxer);
        // ReaderFailed reports only the replaced reader, not failures caused by a truncated file.
        EXPECT_EQ(demuxer.ReaderFailed(), c.failingReader);
        if (c.lastFailure == 0) {
            EXPECT_TRUE(failures.empty());
            EXPECT_FALSE(demuxer.error.HasFailure());
            continue;
        }
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.back(), c.lastFailure);
        if (!c.failingReader) {
            // Even though RealMedia reports a cut packet as an I/O error, a truncated file must
            // never surface as AVERROR(EIO). Only a failing reader may produce that code.
            EXPECT_EQ(std::count(failures.begin(), failures.end(), AVERROR(EIO)), 0);
        }
        EXPECT_EQ(demuxer.error.message, c.message);
        EXPECT_EQ(demuxer.error.place, "MCDeMuxerBase::GetStreamPacket");
    }
}
