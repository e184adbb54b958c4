// The media engine's readers never wait on a FIFO at a source's name: each one, called on a
// FIFO nobody writes to, ends by itself and reports that it read nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/mc_demuxer.h"
#include "engine/mc_fmt_bugfixer.h"
#include "engine/mc_media_probe.h"
#include "engine/mc_mediainfo.h"
#include "engine/mc_text.h"
#include "foundation/source_check.h"
#include "support/hostile_sources.h"
#include "support/scratch_dir.h"

extern "C" {
#include <libavutil/error.h>
}

namespace fs = std::filesystem;

namespace {

struct ReaderCase {
  const char* name;
  const char* source;  // the FIFO's name
  // True when the reader refused the source as it should.
  std::function<bool(const std::string& source)> refused;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

const ReaderCase kReaders[] = {
    // Not regular: the demuxer refuses before FFmpeg opens anything, with the engine's own code
    // for it and the reason adding gives, at the usual place.
    {"Demuxer", "clip.mp4",
     [](const std::string& source) {
       MCDeMuxerBase demuxer;
       const int rc = demuxer.InitDeMuxer(source.c_str(), nullptr);
       EXPECT_EQ(demuxer.error.code, kMCErrorSourceNotRegularFile);
       EXPECT_EQ(demuxer.error.place, "MCDeMuxerBase::InitDeMuxer");
       EXPECT_EQ(mc::Utf8ToWide(demuxer.error.message), kSourceNotRegularFile);
       return rc == kMCErrorSourceNotRegularFile;
     }},
    {"MediaProbe", "clip.ts",
     [](const std::string& source) {
       MCMediaProbe probe;
       return probe.Open(source.c_str()) == nullptr;
     }},
    // The helper answers at once that it opened nothing: no time limit ran out.
    {"MediaInfoHelper", "song.m4a",
     [](const std::string& source) {
       mc::MediaInfoValues values;
       return mc::QueryMediaInfo(mc::Utf8ToWide(source), values) == mc::MediaInfoStatus::kNoAnswer;
     }},
    {"AdtsWalk", "song.aac", [](const std::string& source) { return mc::WalkAdtsFile(source).frames == 0; }},
    {"ByteSize", "clip.mkv", [](const std::string& source) { return mc::GetFileByteSize(mc::Utf8ToWide(source)) == 0; }},
};

class EngineFifoSourceTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(EngineFifoSourceTest, RefusedWithoutAWriter) {
  const ReaderCase& c = GetParam();
  testsupport::ScratchDir dir("lp-engine-fifo-");
  const fs::path source = fs::path(dir.path()) / c.source;
  ASSERT_TRUE(testsupport::MakeFifo(source));
  bool refused = false;
  EXPECT_TRUE(testsupport::EndsWithoutAWriter([&] { refused = c.refused(source.string()); }, {source}));
  EXPECT_TRUE(refused);
}

INSTANTIATE_TEST_SUITE_P(Readers, EngineFifoSourceTest, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

}  // namespace
