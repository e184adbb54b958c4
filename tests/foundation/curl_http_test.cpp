/*
 * Tests CCurlHttpQuery and CCurlHttpPost against a Python server on a loopback port. They check
 * status handling, time-outs, the body and headers a POST sends, reuse of one object, and
 * concurrent use from several threads. URL normalization is checked from a table with no network.
 * TLS is checked against an authority generated with openssl for that one test. The fixture's
 * server lives from SetUpTestSuite to TearDownTestSuite, while the error, URL and TLS tests run
 * without it.
 */
#include "foundation/curl_http.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "win32/text.h"

namespace {

namespace fs = std::filesystem;

// The limits a query against the tests' own server gets: room for a slow machine that is busy
// besides (the TLS handshake and the trust store's load take seconds there). Passing queries
// end long before.
constexpr std::uint32_t kPatienceMs = 300000;

// LP_SOURCE_DIR wins when set; otherwise the root is found by taking three parent_path steps from
// this file's compile-time path.
std::string SourceDir() {
  const char* dir = std::getenv("LP_SOURCE_DIR");
  if (dir != nullptr) return dir;
  return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// Runs the loopback server script; it serves until its stdin closes.
class TestServer {
 public:
  // tlsArgs is appended unquoted to the shell command, so callers quote paths themselves, as the
  // TLS test does.
  explicit TestServer(const std::string& tlsArgs = {}) {
    const std::string cmd = "python3 " + SourceDir() + "/tests/foundation/http_test_server.py " + tlsArgs;
    // Our end of its stdin stays open for the server's life; it prints its port first.
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    // In the child, the pipe ends become stdin and stdout before exec through sh -c. _exit(127)
    // runs only if execl returns, and it skips the parent's atexit handlers and stdio buffers.
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    stdin_ = toChild[1];
    // The read end is wrapped only to fscanf the first integer the server prints, which blocks
    // until that line or EOF arrives. A missing port leaves port_ at 0, which the tests assert
    // against.
    FILE* out = fdopen(fromChild[0], "r");
    if (out != nullptr) {
      if (std::fscanf(out, "%d", &port_) != 1) port_ = 0;
      std::fclose(out);
    }
  }
  // Closing stdin lets the script stop by itself; SIGTERM follows in case it has not, and waitpid
  // reaps the child.
  ~TestServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// Building the string from the pointer and the length keeps any embedded bytes and needs no
// terminator.
std::string Body(const CCurlHttpBase& req) {
  std::size_t n = 0;
  const char* p = req.GetResponse(&n);
  return std::string(p, n);
}

class HttpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy from the environment must not take loopback requests.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    server_ = std::make_unique<TestServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }
  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
  }
  static inline std::unique_ptr<TestServer> server_;
};

TEST_F(HttpClient, StatusTable) {
  ASSERT_GT(server_->Port(), 0);
  struct Case { std::string path; bool ok; long status; std::string body; };
  const std::vector<Case> cases = {
      {"/ok", true, 200, "hello 你好"},
      {"/missing", false, 404, "no such page"},
      {"/moved", true, 302, "see elsewhere"},  // redirects are not followed
  };
  // Only the 404 case makes Request return false; the 302 counts as success and its own body comes
  // back.
  for (const auto& c : cases) {
    CCurlHttpQuery q(Url(c.path).c_str(), 0, kPatienceMs, kPatienceMs);
    EXPECT_EQ(q.Request(), c.ok) << c.path;
    EXPECT_EQ(q.GetStatusCode(), c.status) << c.path;
    EXPECT_EQ(Body(q), c.body) << c.path;
    if (!c.ok) {
      EXPECT_NE(std::wstring(q.GetErrorText()).find(L"404"), std::wstring::npos);
    }
  }
}

TEST_F(HttpClient, TimeOutFailsWithLibcurlsText) {
  // The /slow path must outlast these shorter limits, so Request fails and the error text carries
  // libcurl's timeout wording.
  CCurlHttpQuery q(Url("/slow").c_str(), 0, 1000, 300);
  EXPECT_FALSE(q.Request());
  EXPECT_NE(std::wstring(q.GetErrorText()).find(L"Timeout"), std::wstring::npos);
}

TEST_F(HttpClient, PostSendsBodyAndDefaultHeadersAndReusesTheObject) {
  // The echoed path must keep + and %2B exactly as sent, so the client must not re-encode the
  // query.
  CCurlHttpPost p(Url("/echo?a=1+2&b=%2B").c_str(), 0, 0, 0);
  p.SetPostData("exception=x&mcode=1");
  ASSERT_TRUE(p.Request());
  Json::Value v;
  Json::Reader().parse(Body(p), v);
  EXPECT_EQ(v["method"].asString(), "POST");
  EXPECT_EQ(v["body"].asString(), "exception=x&mcode=1");
  EXPECT_EQ(v["path"].asString(), "/echo?a=1+2&b=%2B");
  EXPECT_EQ(v["connection"].asString(), "keep-alive");
  EXPECT_EQ(v["cache"].asString(), "no-cache");
  // Performing again starts from an empty response.
  ASSERT_TRUE(p.Request());
  Json::Reader().parse(Body(p), v);
  EXPECT_EQ(v["body"].asString(), "exception=x&mcode=1");
}

TEST_F(HttpClient, ObjectsOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Six threads each run five queries on their own objects. A total of 30 means none failed or
  // read another's body.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        CCurlHttpQuery q(Url("/ok").c_str(), 0, kPatienceMs, kPatienceMs);
        if (q.Request() && Body(q) == "hello 你好") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 30);
}

TEST(HttpClientErrors, RefusedConnectionAndOtherSchemes) {
  // Nothing listens on port 1 on loopback, so the connection is refused and the error text must be
  // non-empty.
  CCurlHttpQuery refused("http://127.0.0.1:1/", 0, 500, 1000);
  EXPECT_FALSE(refused.Request());
  EXPECT_NE(std::wstring(refused.GetErrorText()), L"");
  CCurlHttpQuery file("file:///etc/hostname", 0, 0, 0);
  EXPECT_FALSE(file.Request());
  EXPECT_EQ(Body(file), "");
}

TEST(HttpClientUrl, NormalizeTable) {
  struct Case { const char* in; const char* out; };
  // A space becomes %20. In the path, %7e is uppercased and a bare ~ is escaped, while %2b in the
  // query stays lowercase. Raw UTF-8 is escaped byte by byte, a lone trailing % becomes %25, and #
  // is escaped rather than kept as a fragment.
  for (const Case& c : std::vector<Case>{
           {"http://h/a b", "http://h/a%20b"},
           {"http://h/q?x=1+2&y=%2B&z=%2b", "http://h/q?x=1+2&y=%2B&z=%2b"},
           {"http://h/%41%7e~", "http://h/%41%7E%7E"},
           {"http://h/\xE4\xB8\xAD", "http://h/%E4%B8%AD"},
           {"http://h/%E4%B8%AD", "http://h/%E4%B8%AD"},
           {"http://h/%2541", "http://h/%2541"},
           {"http://h/100%", "http://h/100%25"},
           {"http://h/a#f", "http://h/a%23f"},
       }) {
    EXPECT_EQ(CCurlHttpBase::NormalizeUrl(c.in), c.out) << c.in;
  }
}

// TLS against a server whose certificate our own test authority signed.
TEST(HttpClientTls, VerifiesAgainstTrustedAuthoritiesOnly) {
  // The process id in the directory name keeps concurrent runs from sharing key files.
  const fs::path dir = fs::temp_directory_path() / ("lp-tls-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  const std::string script =
      "cd '" + d + "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=LumapackTestCA "
      "-keyout ca.key -out ca.pem 2>/dev/null && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 "
      "-keyout srv.key -out srv.csr 2>/dev/null && "
      "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
      "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf "
      "-out srv.pem 2>/dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
  {
    // Paths are wrapped in single quotes because TestServer appends its argument to a shell
    // command.
    TestServer server("'" + d + "/srv.pem' '" + d + "/srv.key'");
    ASSERT_GT(server.Port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/ok";

    // The extra authority file is set through a static call, so it is set before each query and
    // set back afterwards for the tests that follow.
    CCurlHttpBase::SetExtraCaFile("");
    CCurlHttpQuery untrusted(url.c_str(), 0, kPatienceMs, kPatienceMs);
    EXPECT_FALSE(untrusted.Request());
    // Refused for its certificate, not for the clock.
    EXPECT_NE(std::wstring(untrusted.GetErrorText()).find(L"certificate"), std::wstring::npos)
        << win32::WideToUtf8Str(untrusted.GetErrorText());

    CCurlHttpBase::SetExtraCaFile(d + "/ca.pem");
    CCurlHttpQuery trusted(url.c_str(), 0, kPatienceMs, kPatienceMs);
    EXPECT_TRUE(trusted.Request()) << win32::WideToUtf8Str(trusted.GetErrorText());
    EXPECT_EQ(Body(trusted), "hello 你好");
    CCurlHttpBase::SetExtraCaFile("");
  }
  fs::remove_all(dir);
}

}  // namespace
