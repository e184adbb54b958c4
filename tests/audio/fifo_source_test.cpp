// The source analysers never wait on a FIFO at a source's name, whenever it was put there:
// each one, opened on a FIFO nobody writes to (or on a real file a FIFO then replaced), ends by
// itself and converts nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "audio_fixtures.h"
#include "modules/audio/analysers/analysis.h"
#include "modules/audio/analysers/analysis_ape.h"
#include "modules/audio/analysers/analysis_cda.h"
#include "modules/audio/analysers/analysis_midi.h"
#include "support/hostile_sources.h"
#include "support/scratch_dir.h"
#if __has_include("modules/audio/analysers/silk/analysis_silkv3.h")
#include "modules/audio/analysers/silk/analysis_silkv3.h"
#define LP_TEST_HAVE_SILK 1
#endif

namespace fs = std::filesystem;

namespace {

struct AnalyserCase {
  const char* name;
  const char* source;
  std::function<std::unique_ptr<ISAAnalysis>()> make;
  // Writes the real file the analyser opens and probes before a FIFO replaces it; null: the
  // FIFO is there from the start.
  std::function<void(const std::string& path)> file;
};

void PrintTo(const AnalyserCase& c, std::ostream* os) { *os << c.name; }

const AnalyserCase kAnalysers[] = {
    {"Midi", "song.mid", [] { return std::make_unique<CAnalysisMidi>(); }, nullptr},
    {"MidiReplaced", "song.mid", [] { return std::make_unique<CAnalysisMidi>(); },
     [](const std::string& path) { audiotest::MakeMidi(path, 2); }},
    {"Ape", "album.ape", [] { return std::make_unique<CAnalysisApe>(); }, nullptr},
    {"CdTrack", "Track01.cda", [] { return std::make_unique<CAnalysisCda>(); }, nullptr},
#ifdef LP_TEST_HAVE_SILK
    {"Silk", "voice.silk", [] { return std::make_unique<CAnalysisSilkv3>(); }, nullptr},
#endif
};

class AudioFifoSourceTest : public ::testing::TestWithParam<AnalyserCase> {};

TEST_P(AudioFifoSourceTest, ConvertsNothingWithoutAWriter) {
  const AnalyserCase& c = GetParam();
  testsupport::ScratchDir dir("lp-audio-fifo-");
  const std::string source = dir / c.source, out = dir / "out.wav";
  std::unique_ptr<ISAAnalysis> analyser = c.make();
  if (c.file) {
    c.file(source);
    ASSERT_EQ(analyser->Open(source.c_str()), 0);
    if (analyser->GetType() == kAnalyserMidi) analyser->SetAuxPath(MidiSoundFontPath().c_str());
    ASSERT_EQ(analyser->Probe(), 0);
    fs::remove(source);
  }
  ASSERT_TRUE(testsupport::MakeFifo(source));
  bool converted = true;
  EXPECT_TRUE(testsupport::EndsWithoutAWriter(
      [&] {
        if (!c.file) {
          analyser->Open(source.c_str());
          analyser->Probe();
        }
        converted = analyser->Convert(out.c_str());
      },
      {fs::path(source)}));
  EXPECT_FALSE(converted);
}

INSTANTIATE_TEST_SUITE_P(Analysers, AudioFifoSourceTest, ::testing::ValuesIn(kAnalysers),
                         [](const ::testing::TestParamInfo<AnalyserCase>& info) { return std::string(info.param.name); });

}  // namespace
