// Sources checked before a module opens them: regular files go on, FIFOs, devices, folders and
// sockets are refused without being opened, a name that lost its bytes says so.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "foundation/source_check.h"
#include "support/hostile_sources.h"
#include "support/scratch_dir.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

TEST(SourceCheck, OnlyRegularFilesGoOnAndTheRestIsRefusedWithoutBlocking) {
  testsupport::ScratchDir dir("lp-source-");
  const fs::path root = dir.path();
  std::ofstream(root / "photo.jpg") << "x";
  ASSERT_TRUE(testsupport::MakeFifo(root / "pipe.jpg"));
  fs::create_symlink(root / "pipe.jpg", root / "link-to-pipe.mp4");
  fs::create_symlink(root / "photo.jpg", root / "link-to-photo.jpg");
  fs::create_directories(root / "folder.pdf");
  const fs::path socketPath = root / "sock.mp3";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const fs::path lost = testsupport::NonUtf8Name(root, "clip", "gif");
  std::ofstream(lost) << "GIF89a";
  // A name that really holds U+FFFD exists under it and is no lost name.
  const fs::path replacement = root / "a\xef\xbf\xbd.png";
  std::ofstream(replacement) << "x";

  struct Case {
    std::wstring path;
    std::wstring reason;
  };
  const Case cases[] = {
      {W(root / "photo.jpg"), L""},
      {W(root / "link-to-photo.jpg"), L""},
      {W(replacement), L""},
      {W(root / "missing.docx"), kSourceMissing},
      {W(root / "photo.jpg/inside.png"), kSourceMissing},  // a file taken for a folder
      {W(root / "pipe.jpg"), kSourceNotRegularFile},
      {W(root / "link-to-pipe.mp4"), kSourceNotRegularFile},
      {L"/dev/null", kSourceNotRegularFile},
      {W(root / "folder.pdf"), kSourceNotRegularFile},
      {W(socketPath), kSourceNotRegularFile},
      {testsupport::AsReceived(lost), kSourceNameNotUtf8},
  };
  // The checks run on a thread of their own. None may block: an open of the FIFO without a
  // writer would wait for ever. Past a limit far beyond what the checks take on any machine,
  // the FIFO is opened for writing, so a check stuck on it is let go and the test fails
  // instead of hanging.
  std::vector<std::wstring> reasons;
  std::atomic<bool> finished{false};
  std::thread checker([&] {
    for (const Case& c : cases) reasons.push_back(SourceRefusalReason(c.path));
    finished = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!finished && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool blocked = !finished;
  while (!finished) {
    const int writer = ::open((root / "pipe.jpg").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  checker.join();
  EXPECT_FALSE(blocked) << "a check blocked";
  ASSERT_EQ(reasons.size(), std::size(cases));
  for (std::size_t i = 0; i < reasons.size(); ++i)
    EXPECT_EQ(reasons[i], cases[i].reason) << win32::WideToUtf8Str(cases[i].path);
  EXPECT_TRUE(IsLostNonUtf8Name(testsupport::AsReceived(lost)));
  EXPECT_FALSE(IsLostNonUtf8Name(W(replacement)));
  EXPECT_FALSE(IsLostNonUtf8Name(W(root / "missing.docx")));
  ::close(sock);
}

TEST(SourceCheck, OpeningASourceNeverBlocksAndReadsARegularFileWhole) {
  testsupport::ScratchDir dir("lp-source-open-");
  const fs::path root = dir.path();
  ASSERT_TRUE(testsupport::MakeFifo(root / "pipe.pdf"));
  std::ofstream(root / "doc.pdf") << "%PDF-1.4";

  // No writer: a plain open of the FIFO would wait for ever.
  errno = 0;
  EXPECT_EQ(OpenSourceForReading((root / "pipe.pdf").string()), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(OpenSourceForReading(std::string("/dev/zero")), -1);
  EXPECT_EQ(OpenSourceForReading((root / "none.pdf").string()), -1);
  EXPECT_EQ(errno, ENOENT);

  const int fd = OpenSourceForReading(W(root / "doc.pdf"));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  char buf[16] = {};
  EXPECT_EQ(::read(fd, buf, sizeof buf), 8);
  ::close(fd);
}

}  // namespace
