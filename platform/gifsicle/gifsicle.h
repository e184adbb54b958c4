#pragma once
// RunGifsicle: one gifsicle run with an argument vector, on the caller's thread. The work is
// done by the gifsicle program in a child process, so every call starts from a fresh state,
// a crash of gifsicle ends only that run, and a stop ends the child at once.
#include <cstdint>
#include <string>
#include <vector>

// Progress callback: done <= total, total never 0; a non-zero answer stops the run.
using GifsicleProgressFn = int (*)(void* context, std::uint64_t done, std::uint64_t total);

// The bounds of one run, so that no input can take the machine's memory or hold a core for
// long. The address space: room for the frames gifsicle keeps (about the size of the input)
// and a few full canvases beside them; at most kGifsicleMaxAddressSpaceBytes. The CPU time: a
// base, which covers a small file and the full frames "-U" makes; more for every MiB of input,
// since the work on detailed frames grows with their bytes; and more for the pixels the
// frames state, each frame's bounded by what its LZW data can decode (GifGeometry::workPixels),
// since flat frames are many pixels in few bytes, and a few bytes must not claim a long run.
// Each share gives three times and more what Debian's gifsicle needs for honest GIFs (the
// most a byte: noise; the most a pixel: flat colour frames). A run past either ends and fails.
inline constexpr std::uint64_t kGifsicleAddressSpaceBaseBytes = 768ull << 20;
inline constexpr std::uint64_t kGifsicleMaxAddressSpaceBytes = 4ull << 30;
inline constexpr unsigned kGifsicleCpuSecondsBase = 18;
inline constexpr unsigned kGifsicleCpuSecondsPerMiB = 3;
inline constexpr std::uint64_t kGifsiclePixelsPerCpuSecond = 8'000'000;
// The caps for an input of inputBytes whose GIFs state workPixels.
std::uint64_t GifsicleAddressSpaceBytes(std::uint64_t inputBytes);
unsigned GifsicleCpuSeconds(std::uint64_t inputBytes, std::uint64_t workPixels);

// types holds one 's' per following const char* argument (at most 100); the first argument
// is the program name. Returns 0 when gifsicle exited with 0 and the output named after
// "-o" is a whole GIF (CountWholeGifFrames); 1 for any other outcome, a stop included.
// The child ends with the thread that started it, even when this process is killed. The
// callback gets a final 1/1 call in every case.
int RunGifsicle(void* context, GifsicleProgressFn progress, const char* types, ...);
// The same with the arguments as a vector (argv[0] is the program name).
int RunGifsicleArgs(void* context, GifsicleProgressFn progress, const std::vector<std::string>& argv);

// True when the last run on this thread failed because gifsicle ran past its address space
// or its CPU time.
bool GifsicleLastRunOverLimit();
// The errno gifsicle named when the last run on this thread could not open its output for
// a permission (EACCES, EPERM or EROFS: "gifsicle:NAME: REASON" on its standard error); 0
// otherwise.
int GifsicleLastOutputError();

// gifsicle skips up to this many bytes that introduce no block in a stream, and ends it at
// the next one.
inline constexpr std::uint32_t kGifMaxJunkBytes = 20;

// What a GIF states, read from its blocks without decoding any image, as gifsicle reads them:
// the logical screen, the canvas that the screen and every frame (position plus size) cover,
// which is what gifsicle allocates, and the work of its frames.
struct GifGeometry {
  std::uint32_t screenWidth = 0;
  std::uint32_t screenHeight = 0;
  std::uint32_t canvasWidth = 0;
  std::uint32_t canvasHeight = 0;
  std::int64_t frames = 0;
  // The pixels of every frame, each frame's at most what its LZW data can decode.
  std::uint64_t workPixels = 0;
  // Bytes that introduce no block, skipped.
  std::uint32_t junkBytes = 0;
  bool whole = false;  // the walk reached the trailer
  std::uint64_t trailerEnd = 0;  // when whole: the offset just past the trailer
};
// Walks the blocks of the regular file at path (never waiting on a FIFO), skipping the image
// data, as gifsicle's reader does: a byte past the end reads as 0, a side of 0 is the screen's,
// a frame reaching past 65535 is one pixel, a byte that introduces no block is skipped up to
// kGifMaxJunkBytes, the first sub-block of a graphic control or an application extension is
// read even when its size is 0 (the chain follows it); the walk ends at the trailer, at the
// end of the file or at one junk byte too many. False when the file cannot be read or does
// not begin as a GIF.
bool ReadGifGeometry(const std::string& path, GifGeometry& geometry);
// The same over the bytes of an open descriptor (read with pread, its offset unchanged).
bool ReadGifGeometryFd(int fd, GifGeometry& geometry);

// The number of images of a whole GIF file: its blocks read back from the header to the
// trailer (0x3B), which must be the file's last byte, with no junk byte between. -1 for a file
// that is not whole (cut short by a full disk, for one) or not a GIF.
std::int64_t CountWholeGifFrames(const std::string& path);

// The program that is run: "gifsicle" from PATH unless a test names another one.
void SetGifsicleProgram(const std::string& path);
std::string GetGifsicleProgram();
// What the last run on this thread wrote to its standard error (for the log).
std::string GetGifsicleLastErrorOutput();
