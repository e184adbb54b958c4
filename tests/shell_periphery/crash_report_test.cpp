/*
 * Tests the crash reporter from its pieces up to a real crash: the exception line and the sorted,
 * form-encoded body, a post to a loopback server with every message box captured, loading the
 * dumpwarden module by folder, and child processes that really crash. FormDecode, ParseForm and
 * FieldNames undo the form encoding so that checks compare field values and name order rather than
 * encoded bytes. Boxes routes message boxes into a list for its own lifetime. The child-crash test
 * passes its settings through environment variables that the child reads, runs this program again
 * in a named mode, and then inspects the server's requests and the file that the child's box hook
 * appended to.
 */
#include "shell/periphery/crash_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "foundation/single_instance.h"
#include "foundation/text_conv.h"
#include "periphery_env.h"
#include "support/loopback_http_server.h"
#include "win32/text.h"
#include "win32/window.h"

using periphery_test::ReadFile;
using testsupport::LoopbackHttpServer;
using periphery_test::TempDir;

namespace {

// Form decoding as a server does it: '+' is a blank, %XX a byte.
std::string FormDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') out += ' ';
    else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Together with the loop's ++i, this skips both hex digits.
      i += 2;
    } else out += text[i];
  }
  return out;
}

std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  // The <= lets an empty body or a trailing '&' still run one pass, which yields an empty piece
  // without '=' that is skipped. Example: "a=1&b" gives {a:1}. A repeated name keeps its last
  // value.
  while (at <= body.size()) {
    std::size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(at, end - at);
    const auto eq = pair.find('=');
    if (eq != std::string::npos) fields[FormDecode(pair.substr(0, eq))] = FormDecode(pair.substr(eq + 1));
    at = end + 1;
  }
  return fields;
}

// Returns the raw, undecoded names in body order, so the test can check the order that the map in
// ParseForm would lose. Each pair is expected to contain '='.
std::vector<std::string> FieldNames(const std::string& body) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    names.push_back(body.substr(at, body.find('=', at) - at));
    at = end + 1;
  }
  return names;
}

struct Boxes {
  Boxes() {
    // The hook captures this, so a Boxes must stay where it is and outlive every box shown while
    // it is installed. Each box is recorded as "caption:text" and answered IDOK.
    win32::SetMessageBoxHook([this](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
      shown.push_back(win32::WideToUtf8Str(caption) + ":" + win32::WideToUtf8Str(text));
      return IDOK;
    });
  }
  // Clearing the hook keeps later boxes from writing into a destroyed object.
  ~Boxes() { win32::SetMessageBoxHook(nullptr); }
  std::vector<std::string> shown;
};

CrashReportSettings Settings(const std::string& url) {
  CrashReportSettings s;
  s.enabled = true;
  s.url = url;
  // Each value holds a blank, '&' or '=', so the post test shows that they survive form encoding.
  s.mcode = "m c";
  s.uid = "u&1";
  s.vform = "3.5.5=x";
  return s;
}

}  // namespace

TEST(CrashReport, ExceptionLineAndEscapedFormInNameOrder) {
  EXCEPTION_RECORD record;
  record.ExceptionCode = 0xC0000005;
  record.ExceptionFlags = 1;
  record.ExceptionAddress = reinterpret_cast<void*>(0x1234abcdULL);
  record.NumberParameters = 2;
  // The code is printed in lowercase hex, the address as 16 uppercase digits, and the line ends in
  // three newlines.
  EXPECT_EQ(FormatExceptionLine(&record, "Debian"),
            "ExceptionCode:0xc0000005,ExceptionFlags:0x00000001,SysName:Debian,ExceptionAddress:0x000000001234ABCD,"
            "NumberParameters:0x00000002\n\n\n");
  EXPECT_EQ(FormatExceptionLine(nullptr, "Debian"), "");
  const std::string body = BuildCrashReportBody({{"vform", "a&b=c"}, {"exception", "x y\n%"}, {"uid", ""}, {"mcode", "中"}});
  EXPECT_EQ(FieldNames(body), (std::vector<std::string>{"exception", "mcode", "uid", "vform"}));
  const auto fields = ParseForm(body);
  EXPECT_EQ(fields.at("vform"), "a&b=c");
  EXPECT_EQ(fields.at("exception"), "x y\n%");
  EXPECT_EQ(fields.at("mcode"), "中");
  // No raw blank remains, so the blank in "x y\n%" was encoded, yet it still decodes back exactly.
  EXPECT_EQ(body.find(' '), std::string::npos);
}

TEST(CrashReport, PostShowsTheAnswerOrTheError) {
  Boxes boxes;
  LoopbackHttpServer server("thanks 谢谢");
  // With a null record, the exception field is the catcher text alone.
  EXPECT_TRUE(PostCrashReport(Settings(server.BaseUrl()), nullptr, "catcher text"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request path is DoLoadLog.php under the base URL, sent with POST.
  EXPECT_EQ(requests[0].head.rfind("POST /DoLoadLog.php ", 0), 0u) << requests[0].head;
  const auto fields = ParseForm(requests[0].body);
  EXPECT_EQ(fields.at("exception"), "catcher text");  // no record: the text alone
  EXPECT_EQ(fields.at("uid"), "u&1");
  EXPECT_EQ(fields.at("mcode"), "m c");
  EXPECT_EQ(fields.at("vform"), "3.5.5=x");
  ASSERT_EQ(boxes.shown.size(), 1u);
  // The server's reply becomes the text of one box with the caption 提示.
  EXPECT_EQ(boxes.shown[0], "提示:thanks 谢谢");

  // A service nobody listens on: the error box with libcurl's reason.
  int port;
  {
    // The server is destroyed when the block ends and its destructor closes the socket, so the
    // port is left with no listener.
    LoopbackHttpServer gone;
    port = gone.Port();
  }
  EXPECT_FALSE(PostCrashReport(Settings("http://127.0.0.1:" + std::to_string(port)), nullptr, "x"));
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].rfind("错误:", 0), 0u);
  // Only the 错误 caption is fixed. The error text after it just has to be non-empty.
  EXPECT_GT(boxes.shown[1].size(), std::string("错误:").size());

  // Switched off: nothing is sent.
  CrashReportSettings off = Settings(server.BaseUrl());
  off.enabled = false;
  EXPECT_FALSE(PostCrashReport(off, nullptr, "x"));
  // A disabled reporter returns false and sends nothing: the count is still the single earlier
  // request.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(CrashReport, DumpwardenLoadsByAbsolutePathOrSaysWhy) {
  Boxes boxes;
  CDumpwardenDll dll;
  // Init returns 0 before any folder is set. Load then succeeds from the program folder without a
  // box, and Release clears Interface.
  EXPECT_EQ(dll.Init(), 0);
  dll.SetModuleFolder(win32::Utf8ToWideStr(periphery_test::ProgramFolder()));
  EXPECT_TRUE(dll.Load());
  ASSERT_NE(dll.Interface(), nullptr);
  EXPECT_NE(dll.Interface()->GetDumpCatch(), nullptr);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(dll.Release());
  EXPECT_EQ(dll.Interface(), nullptr);

  TempDir empty;
  dll.SetModuleFolder(win32::Utf8ToWideStr(empty.path()));
  // A folder without the module makes Load fail and shows one box naming the module. FreeModule
  // still returns true afterwards.
  EXPECT_FALSE(dll.Load());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0], "提示:无法加载DLL,dumpwarden.dll");
  EXPECT_TRUE(dll.FreeModule());
}

namespace {

struct CrashCase {
  const char* mode;
  bool enabled;
  // Expected exit code, in RunChild's form: the plain code, or 128 + signal when the child is
  // killed.
  int exitCode;
  const char* code;  // expected exception code in the report
  // The prefix that the exception field must start with. Null only where no request is expected.
  const char* text;
};

}  // namespace

// A child process crashes for real; the helper it forked at start-up posts the report.
TEST(CrashReport, ChildCrashPostsExactlyOneReportWhenEnabled) {
  // For crash-second-upload, the child calls Upload twice and exits 0 only if UploadCount reports
  // 2. Even so, exactly one request, starting with "by hand", may reach the server.
  const CrashCase cases[] = {
      {"crash-segv", true, 128 + SIGSEGV, "ExceptionCode:0xc0000005", "crash: SIGSEGV"},
      {"crash-segv", false, 128 + SIGSEGV, nullptr, nullptr},
      {"crash-two-threads", true, 128 + SIGSEGV, "ExceptionCode:0xc0000005", "crash: SIGSEGV"},
      {"crash-abort", true, 128 + SIGABRT, "ExceptionCode:0x40000015", "crash: SIGABRT"},
      {"crash-terminate", true, 128 + SIGABRT, "ExceptionCode:0xe06d7363", "crash: unhandled C++ exception"},
      {"crash-second-upload", true, 0, nullptr, "by hand"},
      // A helper forked after the display opened would hang on its box: there is none, the
      // crash ends the program at once and nothing is posted.
      {"crash-after-display", true, 128 + SIGSEGV, nullptr, nullptr},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.enabled ? " enabled" : " disabled"));
    LoopbackHttpServer server;
    TempDir dir;
    ::setenv("LP_CHILD_OUT", (dir / "out").c_str(), 1);
    ::setenv("LP_CRASH_URL", server.BaseUrl().c_str(), 1);
    ::setenv("LP_CRASH_ENABLED", c.enabled ? "1" : "0", 1);
    EXPECT_EQ(periphery_test::RunChild(c.mode), c.exitCode);
    const auto requests = server.Requests();
    if (!c.enabled || std::string(c.mode) == "crash-after-display") {
      EXPECT_TRUE(requests.empty());
      // A file that was never created also reads as empty, so this means no box was recorded.
      EXPECT_EQ(ReadFile(dir / "out"), "");
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    const auto fields = ParseForm(requests[0].body);
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(fields.at("exception").rfind(c.text, 0), 0u) << fields.at("exception");
    if (c.code) {
      EXPECT_NE(fields.at("exception").find(c.code), std::string::npos) << fields.at("exception");
      // The SysName part must carry this platform's version name.
      EXPECT_NE(fields.at("exception").find("SysName:" + win32::WideToUtf8Str(GetWindowsVersionName())),
                std::string::npos);
    }
    // The child builds its settings from DefaultCrashReportSettings and overrides only enabled and
    // url, so vform is the default and not the value from Settings.
    EXPECT_EQ(fields.at("vform"), "3.5.5");
    // Exactly one box, with the server's default reply "ok" and the caption 提示, in the child
    // hook's text|caption order.
    EXPECT_EQ(ReadFile(dir / "out"), "box:ok|提示\n");
  }
  ::unsetenv("LP_CRASH_URL");
  ::unsetenv("LP_CRASH_ENABLED");
}
