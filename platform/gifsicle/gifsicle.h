#pragma once
// RunGifsicle: one gifsicle run with an argument vector, on the caller's thread. The work is
// done by the gifsicle program in a child process, so every call starts from a fresh state,
// a crash of gifsicle ends only that run, and a stop ends the child at once.
#include <cstdint>
#include <string>
#include <vector>

// Progress callback: done <= total, total never 0; a non-zero answer stops the run.
using GifsicleProgressFn = int (*)(void* context, std::uint64_t done, std::uint64_t total);

// types holds one 's' per following const char* argument (at most 100); the first argument
// is the program name. Returns 0 when gifsicle exited with 0 and the output named after
// "-o" is a whole GIF (CountWholeGifFrames); 1 for any other outcome, a stop included.
// The child ends with the thread that started it, even when this process is killed. The
// callback gets a final 1/1 call in every case.
int RunGifsicle(void* context, GifsicleProgressFn progress, const char* types, ...);
// The same with the arguments as a vector (argv[0] is the program name).
int RunGifsicleArgs(void* context, GifsicleProgressFn progress, const std::vector<std::string>& argv);

// The number of images of a whole GIF file: its blocks read back from the header to the
// trailer (0x3B), which must be the file's last byte. -1 for a file that is not whole (cut
// short by a full disk, for one) or not a GIF.
std::int64_t CountWholeGifFrames(const std::string& path);

// The program that is run: "gifsicle" from PATH unless a test names another one.
void SetGifsicleProgram(const std::string& path);
std::string GetGifsicleProgram();
// What the last run on this thread wrote to its standard error (for the log).
std::string GetGifsicleLastErrorOutput();
