// The gifsicle entry and the GIF mission's argument vector.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "gifsicle/gifsicle.h"
#include "modules/videogif/gif_mission.h"
#include "support/scratch_dir.h"
#include "vg_fixtures.h"

namespace {

// Filled by Record from the progress calls of one run, so a test can check afterwards that the
// progress stayed within its total, never had a total of 0 and never went backwards.
struct Ticks {
  std::uint64_t calls = 0;
  std::uint64_t lastDone = 0, lastTotal = 0;
  bool overTotal = false, zeroTotal = false, fell = false;
  int stopAfter = -1;  // answer 1 from this call on
};

// Progress callback for RunGifsicle and RunGifsicleArgs. The context is a Ticks. It sets a flag
// for each broken rule, then remembers the last pair and asks for a stop by returning 1. With
// stopAfter 2, calls 1 and 2 answer 0 and call 3 answers 1; the default of -1 never asks.
int Record(void* ctx, std::uint64_t done, std::uint64_t total) {
  auto* t = static_cast<Ticks*>(ctx);
  if (done > total) t->overTotal = true;
  if (total == 0) t->zeroTotal = true;
  // A fall counts only while the total is unchanged, so a call that brings a new total starts the
  // comparison over.
  if (total == t->lastTotal && done < t->lastDone) t->fell = true;
  t->lastDone = done;
  t->lastTotal = total;
  ++t->calls;
  return t->stopAfter >= 0 && static_cast<int>(t->calls) > t->stopAfter ? 1 : 0;
}

// Each test gets its own scratch folder. TearDown passes an empty program name, so a test that
// wants a fake gifsicle script sets it itself.
class GifsicleEntry : public ::testing::Test {
 protected:
  void TearDown() override { SetGifsicleProgram(""); }
  testsupport::ScratchDir dir{"lp-vg-gifsicle-"};
};

}  // namespace

// "-U" appears only while frames×width×height×4 stays under 1 GiB. "--colors" appears only when
// GifColourCount gives a nonzero count, so level 3, or 4 bits at any level, adds no colour option.
TEST(GifsicleOptions, VectorsForTheMissionCases) {
  struct Case {
    std::int64_t frames;
    int w, h, tw, th, level, bits;
    std::vector<std::string> expected;
  };
  const std::wstring src = L"/d/a b.gif", out = L"/o/a b.gif";
  const std::vector<Case> cases = {
      {10, 400, 300, 200, 150, 1, 7, {"gifsicle", "-U", "--resize", "200x150", "/d/a b.gif", "--colors=64", "-O3", "-o", "/o/a b.gif"}},
      {10, 60, 40, 1, 1, 3, 7, {"gifsicle", "-U", "--resize", "1x1", "/d/a b.gif", "-O3", "-o", "/o/a b.gif"}},
      {10, 60, 40, 30, 20, 0, 4, {"gifsicle", "-U", "--resize", "30x20", "/d/a b.gif", "-O3", "-o", "/o/a b.gif"}},
      // 1000 x 500 x 500 x 4 = 1,000,000,000 bytes stays below 1 GiB; 1074 frames do not.
      {1000, 500, 500, 250, 250, 0, 7, {"gifsicle", "-U", "--resize", "250x250", "/d/a b.gif", "--colors=32", "-O3", "-o", "/o/a b.gif"}},
      {1074, 500, 500, 250, 250, 2, 7, {"gifsicle", "--resize", "250x250", "/d/a b.gif", "--colors=128", "-O3", "-o", "/o/a b.gif"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildGifsicleOptions(c.frames, c.w, c.h, c.tw, c.th, c.level, c.bits, src, out), c.expected);
  // Relative names cannot be read as options, frame selections or stdin.
  const auto rel = BuildGifsicleOptions(1, 10, 10, 5, 5, 3, 7, L"-x.gif", L"#1.gif");
  // With one 10x10 frame (400 bytes) "-U" is present, so index 4 is the source name, given a "./"
  // prefix because it starts with '-'.
  EXPECT_EQ(rel[4], "./-x.gif");
  EXPECT_EQ(rel.back(), "./#1.gif");
}

TEST(GifsicleOptions, ColourCounts) {
  // Rows are picked by 7 - bits, so 7 bits reads row 0. Lower bit depths lower the counts but
  // never go under 32, and level 3 gives 0 in every row.
  const int expected[3][4] = {{32, 64, 128, 0}, {32, 32, 64, 0}, {32, 32, 32, 0}};  // bits 7, 6, 5
  for (int bits = 7; bits >= 5; --bits)
    for (int level = 0; level <= 3; ++level) EXPECT_EQ(GifColourCount(level, bits), expected[7 - bits][level]) << bits << level;
  for (int level = 0; level <= 3; ++level) EXPECT_EQ(GifColourCount(level, 4), 0);
}

TEST_F(GifsicleEntry, RealRunWritesASmallerGifAndEndsAtOneOfOne) {
  const std::string in = dir / "in.gif", out = dir / "out.gif";
  ASSERT_TRUE(vgtest::MakeGif(in, 160, 120, 8));
  Ticks t;
  // The format string has one 's' for each of the seven C strings that follow it.
  EXPECT_EQ(RunGifsicle(&t, &Record, "sssssss", "gifsicle", "--resize", "80x60", in.c_str(), "-O3", "-o", out.c_str()), 0);
  EXPECT_EQ(t.lastDone, 1u);
  EXPECT_EQ(t.lastTotal, 1u);
  EXPECT_FALSE(t.overTotal);
  EXPECT_FALSE(t.zeroTotal);
  // The first line of "--sinfo" must name 8 images, so the resize kept every frame.
  EXPECT_EQ(vgtest::Capture("gifsicle --sinfo " + vgtest::Quote(out) + " | head -1").find("8 images") != std::string::npos, true);
  EXPECT_LT(vgtest::FileSize(out), vgtest::FileSize(in));
}

TEST_F(GifsicleEntry, HeaderOnlyAndCutGifsAreFailures) {
  const std::string in = dir / "in.gif", head = dir / "head.gif", cut = dir / "cut.gif";
  ASSERT_TRUE(vgtest::MakeGif(in, 64, 64, 4));
  // 13 bytes is the GIF header and logical screen descriptor alone, with no image.
  ASSERT_EQ(vgtest::Run("head -c 13 " + vgtest::Quote(in) + " > " + vgtest::Quote(head)), 0);
  ASSERT_EQ(vgtest::Run("head -c " + std::to_string(vgtest::FileSize(in) / 2) + " " + vgtest::Quote(in) + " > " + vgtest::Quote(cut)), 0);
  for (const std::string& src : {head, cut}) {
    const std::string out = src + ".out.gif";
    Ticks t;
    // A failed run still closes its progress with a total of 1.
    EXPECT_EQ(RunGifsicleArgs(&t, &Record, {"gifsicle", src, "-O3", "-o", out}), 1) << src;
    EXPECT_EQ(t.lastTotal, 1u);
  }
}

TEST_F(GifsicleEntry, ChildSeesTheExactVectorWithNothingInherited) {
  const std::string script = dir / "fake", log = dir / "args", fds = dir / "fds", out = dir / "o.gif";
  const std::string whole = dir / "whole.gif";
  ASSERT_TRUE(vgtest::MakeGif(whole, 4, 4, 1));
  // The fake records each argument on its own line and records whether descriptor 200 is open. It
  // copies a real GIF to $6, the output here, and writes "warn" to stderr.
  ASSERT_TRUE(vgtest::WriteScript(script, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + vgtest::Quote(log) +
                                              "\nls /proc/$$/fd/ | grep -x 200 > " + vgtest::Quote(fds) +
                                              "\ncat " + vgtest::Quote(whole) + " > \"$6\"\necho warn >&2\nexit 0"));
  SetGifsicleProgram(script);
  // A descriptor of ours that is not marked close-on-exec must still not reach the child.
  const int leak = ::dup2(::open("/dev/null", O_RDONLY), 200);
  ASSERT_EQ(leak, 200);
  Ticks t;
  // A leading '-' and the characters '?' and '#' must reach the child as one unchanged argument.
  const std::string odd = dir / "-1 ?#.gif";
  EXPECT_EQ(RunGifsicleArgs(&t, &Record, {"gifsicle", "--resize", "1x1", odd, "-O3", "-o", out}), 0);
  std::ifstream in(log);
  std::vector<std::string> seen;
  for (std::string l; std::getline(in, l);) seen.push_back(l);
  // "$@" leaves out argv[0], so the first entry of the vector is not logged.
  EXPECT_EQ(seen, (std::vector<std::string>{"--resize", "1x1", odd, "-O3", "-o", out}));
  ::close(leak);
  EXPECT_EQ(vgtest::FileSize(fds), 0u);
  EXPECT_EQ(GetGifsicleLastErrorOutput(), "warn\n");
}

TEST_F(GifsicleEntry, ExitZeroWithoutAGifIsAFailure) {
  const std::string script = dir / "fake", out = dir / "o.gif";
  // The exit status is 0, but the output starts with "PNG", so the run must fail. The second
  // script writes no output at all.
  ASSERT_TRUE(vgtest::WriteScript(script, "printf 'PNG' > \"$3\"\nexit 0"));
  SetGifsicleProgram(script);
  EXPECT_EQ(RunGifsicleArgs(nullptr, nullptr, {"gifsicle", "x", "-o", out}), 1);
  ASSERT_TRUE(vgtest::WriteScript(script, "exit 0"));
  EXPECT_EQ(RunGifsicleArgs(nullptr, nullptr, {"gifsicle", "x", "-o", out + "2"}), 1);
}

TEST_F(GifsicleEntry, CrashOfTheChildIsAFailureAndTheCallerGoesOn) {
  const std::string script = dir / "fake", out = dir / "o.gif";
  // The output already starts like a GIF, yet the signal makes the run a failure, and progress
  // still reaches 1.
  ASSERT_TRUE(vgtest::WriteScript(script, "printf 'GIF89a' > \"$3\"\nkill -SEGV $$"));
  SetGifsicleProgram(script);
  Ticks t;
  EXPECT_EQ(RunGifsicleArgs(&t, &Record, {"gifsicle", "x", "-o", out}), 1);
  EXPECT_EQ(t.lastDone, 1u);
  // A program that cannot be started is a failure of the same kind.
  SetGifsicleProgram(dir / "missing-program");
  EXPECT_EQ(RunGifsicleArgs(&t, &Record, {"gifsicle", "x", "-o", out}), 1);
}

TEST_F(GifsicleEntry, StopGoesOnToKillAChildThatIgnoresTheTerm) {
  const std::string script = dir / "fake", pidFile = dir / "pid", out = dir / "o.gif";
  // The child ignores SIGTERM and never ends by itself, so only the stop's SIGKILL ends it;
  // it writes its pid once the trap is set, and the stop is asked for from then on.
  ASSERT_TRUE(vgtest::WriteScript(script, "trap '' TERM\nprintf 'GIF89a' > \"$3\"\necho $$ > " + vgtest::Quote(pidFile) +
                                              ".tmp\nmv " + vgtest::Quote(pidFile + ".tmp") + " " + vgtest::Quote(pidFile) +
                                              "\nwhile :; do sleep 0.05; done"));
  SetGifsicleProgram(script);
  struct Ctx {
    Ticks t;
    std::string pidFile;
    std::atomic<int> pid{0};
  } ctx;
  ctx.pidFile = pidFile;
  // The callback answers 1 only once the pid file exists. At that point the TERM trap is already
  // set, so SIGTERM alone cannot end the child.
  auto cb = [](void* c, std::uint64_t done, std::uint64_t total) -> int {
    auto* x = static_cast<Ctx*>(c);
    Record(&x->t, done, total);
    std::ifstream p(x->pidFile);
    int pid = 0;
    if (p >> pid && pid > 0) x->pid = pid;
    return x->pid.load() > 0 ? 1 : 0;
  };
  // Should the stop never reach the child, the run would not end.
  vgtest::Watchdog watchdog(std::chrono::seconds(300), [&] {
    // This kills the child only if the stop fails, so the test still ends and the Disarm check
    // reports it.
    if (ctx.pid.load() > 0) ::kill(ctx.pid.load(), SIGKILL);
  });
  const int r = RunGifsicleArgs(&ctx, cb, {"gifsicle", "x", "-o", out});
  EXPECT_TRUE(watchdog.Disarm()) << "the stop did not end the child";
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(ctx.t.fell);
  ASSERT_GT(ctx.pid.load(), 0);
  // Reaped: the process no longer exists at all (no zombie left behind).
  EXPECT_NE(::kill(ctx.pid.load(), 0), 0);
}
