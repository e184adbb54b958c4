// The start-up animation pipe's lines, with and without a reader.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "shell/startup_pipe.h"
#include "shell_env.h"
#include "win32/files.h"
#include "win32/unique_fd.h"

namespace {

class StartupPipeTest : public shelltest::ShellEnv {
 protected:
  // Opens a Unix stream socket to DefaultPath. A failed connect is only an EXPECT, so the fd is
  // still returned and the test goes on.
  win32::UniqueFd Connect() {
    win32::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string p = win32::PathToUtf8(StartupAnimationPipe::DefaultPath());
    // The copy takes the terminating zero too, so the path together with it must fit in sun_path.
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }
  static std::string ReadAll(int fd) {
    std::string text;
    char buffer[256];
    // Reads until read returns 0 at the end of the stream, or -1 on error.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
};

TEST_F(StartupPipeTest, ReaderGetsTheLines) {
  auto pipe = std::make_unique<StartupAnimationPipe>(StartupAnimationPipe::DefaultPath());
  ASSERT_TRUE(pipe->IsListening());
  win32::UniqueFd reader = Connect();
  pipe->WriteState("正在加载");
  // A negative value comes out as progress:0, as the expected text shows, while 100 passes as it
  // is.
  pipe->WriteProgress(-5);
  pipe->WriteProgress(100);
  pipe->Finish();
  pipe.reset();  // the reader sees the end
  EXPECT_EQ(ReadAll(reader.get()), "state:正在加载\nprogress:0\nprogress:100\nexit:\n");
}

TEST_F(StartupPipeTest, WithoutReaderNothingBlocksAndALateReaderGetsTheRest) {
  StartupAnimationPipe pipe(StartupAnimationPipe::DefaultPath());
  for (int i = 0; i < 5000; ++i) pipe.WriteProgress(i);  // lost, never blocking
  win32::UniqueFd reader = Connect();
  pipe.Finish();
  ::shutdown(reader.get(), SHUT_WR);
  char buffer[16] = {};
  ASSERT_EQ(::read(reader.get(), buffer, 6), 6);
  // The late reader gets only the exit line: none of the 5000 earlier progress lines reaches it.
  EXPECT_EQ(std::string(buffer, 6), "exit:\n");
}

TEST_F(StartupPipeTest, OneInstanceAndStaleSocketsReplaced) {
  {
    StartupAnimationPipe first(StartupAnimationPipe::DefaultPath());
    ASSERT_TRUE(first.IsListening());
    StartupAnimationPipe second(StartupAnimationPipe::DefaultPath());
    // While first holds the path, a second pipe does not listen and its write is dropped.
    EXPECT_FALSE(second.IsListening());
    second.WriteProgress(1);  // lost silently
  }
  // A socket file left by a process that ended.
  const std::string path = win32::PathToUtf8(StartupAnimationPipe::DefaultPath());
  {
    win32::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The ASSERT on bind shows the path is free once first and second have ended. Closing stale
    // then leaves a socket file with no listener behind, and third still listens.
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  StartupAnimationPipe third(StartupAnimationPipe::DefaultPath());
  EXPECT_TRUE(third.IsListening());
}

}  // namespace
