/*
 * Tests CServicesConfig: the shipped file and an absent file leave every service off, values are
 * read with non-web addresses refused, the program folder is searched before the shared folder,
 * and service pages are matched by origin. ExpectAllOff checks every field, including the derived
 * CrashUploadEnabled, so both the file case and the no-file case are held to the same all-off
 * state.
 */
#include "shell/periphery/services_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "periphery_env.h"
#include "win32/text.h"

using periphery_test::TempDir;
using periphery_test::WriteFile;

namespace {

void ExpectAllOff(const CServicesConfig& c) {
  EXPECT_EQ(c.mainBase, L"");
  EXPECT_EQ(c.feedbackBase, L"");
  EXPECT_EQ(c.feedbackKey, L"");
  EXPECT_FALSE(c.adEnabled);
  EXPECT_EQ(c.adBase, L"");
  EXPECT_EQ(c.updateInfoUrl, L"");
  EXPECT_EQ(c.updateBase, L"");
  EXPECT_FALSE(c.allowForcedUpdate);
  EXPECT_FALSE(c.crashUpload);
  EXPECT_EQ(c.crashUrl, L"");
  EXPECT_FALSE(c.CrashUploadEnabled());
}

}  // namespace

TEST(ServicesConfig, ShippedFileAndMissingFileSendNothing) {
  CServicesConfig shipped;
  ASSERT_TRUE(shipped.LoadFile(win32::Utf8ToWideStr(periphery_test::SourceDir() + "/resources/services.ini")));
  ExpectAllOff(shipped);
  // The copy beside the built program is the same.
  ExpectAllOff(CServicesConfig::Load(win32::Utf8ToWideStr(periphery_test::ProgramFolder())));
  TempDir empty;
  CServicesConfig none;
  // A missing file makes LoadFile return false, and Load on that folder still yields an all-off
  // config.
  EXPECT_FALSE(none.LoadFile(win32::Utf8ToWideStr(empty / "services.ini")));
  ExpectAllOff(CServicesConfig::Load(win32::Utf8ToWideStr(empty.path())));
}

TEST(ServicesConfig, ReadsValuesAndRefusesOtherSchemes) {
  TempDir dir;
  WriteFile(dir / "services.ini",
            "[Web]\nMainBase=https://www.example/\nFeedbackBase=file:///etc/passwd\nFeedbackKey= k28 \n"
            "[Advertise]\nEnabled=1\nBaseUrl=javascript:alert(1)\n"
            "[Update]\nInfoUrl=http://up.example/info\nBaseUrl=https://up.example/\nAllowForcedUpdate=yes\n"
            "[Crash]\nUpload=1\nUrl=http://127.0.0.1:9/\n");
  CServicesConfig c;
  ASSERT_TRUE(c.LoadFile(win32::Utf8ToWideStr(dir / "services.ini")));
  // The file: and javascript: addresses read back as empty, while the http and https ones are
  // kept. FeedbackKey loses its surrounding blanks.
  EXPECT_EQ(c.mainBase, L"https://www.example/");
  EXPECT_EQ(c.feedbackBase, L"");
  EXPECT_EQ(c.feedbackKey, L"k28");
  EXPECT_TRUE(c.adEnabled);
  EXPECT_EQ(c.adBase, L"");
  EXPECT_EQ(c.updateInfoUrl, L"http://up.example/info");
  EXPECT_EQ(c.updateBase, L"https://up.example/");
  EXPECT_FALSE(c.allowForcedUpdate);  // only "1" switches on
  // Upload=1 with an http address is enough to enable crash upload.
  EXPECT_TRUE(c.CrashUploadEnabled());
}

TEST(ServicesConfig, ProgramFolderFirstThenShare) {
  TempDir root;
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "share/lumapack");
  WriteFile(root / "share/lumapack/services.ini", "[Web]\nMainBase=https://share.example/\n");
  // With no file in bin, Load falls back to ../share/lumapack under the bin folder's parent.
  EXPECT_EQ(CServicesConfig::Load(win32::Utf8ToWideStr(root / "bin")).mainBase, L"https://share.example/");
  WriteFile(root / "bin/services.ini", "[Web]\nMainBase=https://bin.example/\n");
  // Once bin has its own file, that file wins, and a trailing '/' on the folder is accepted.
  EXPECT_EQ(CServicesConfig::Load(win32::Utf8ToWideStr(root / "bin/")).mainBase, L"https://bin.example/");
  // A scheme without a host, or a host with a blank, is not a web address. The scheme itself
  // matches in any case.
  EXPECT_FALSE(IsWebAddress(L"https://"));
  EXPECT_FALSE(IsWebAddress(L"https://a b/"));
  EXPECT_TRUE(IsWebAddress(L"HTTPS://a.example/"));
}

TEST(ServicesConfig, PagesOfTheConfiguredHostsOnly) {
  struct Case {
    const wchar_t* url;
    const wchar_t* origin;
  };
  // Expected origins: scheme plus lowercased host plus port, with 443 or 80 filled in, the path
  // and query dropped, and an IPv6 host kept in brackets. User info, a non-numeric port or a
  // non-http scheme gives an empty origin.
  const Case origins[] = {
      {L"https://www.Example.com/Index/x?a=1", L"https://www.example.com:443"},
      {L"http://a.example:8080", L"http://a.example:8080"},
      {L"http://[::1]/p", L"http://[::1]:80"},
      {L"https://user@a.example/", L""},
      {L"https://a.example:x/", L""},
      {L"file:///etc/passwd", L""},
      {L"javascript:alert(1)", L""},
  };
  for (const Case& c : origins) EXPECT_EQ(WebOrigin(c.url), c.origin) << win32::WideToUtf8Str(c.url);

  CServicesConfig config;
  // An empty config matches no page.
  EXPECT_FALSE(IsConfiguredServicePage(L"https://www.example.com/", config));  // nothing configured
  config.mainBase = L"https://www.example.com/app/";
  config.feedbackBase = L"https://fb.example.com:8443/";
  // Only the origin is compared: the base's /app/ path does not restrict the page, and host case
  // and an explicit :443 don't matter.
  EXPECT_TRUE(IsConfiguredServicePage(L"https://WWW.example.com:443/Index/UserLogin/About?x", config));
  EXPECT_TRUE(IsConfiguredServicePage(L"https://fb.example.com:8443/QuestionAdvice/questionAdvice?", config));
  EXPECT_FALSE(IsConfiguredServicePage(L"http://www.example.com/", config));  // other scheme
  // A longer host and a user-info prefix both give a different origin, so they don't match.
  EXPECT_FALSE(IsConfiguredServicePage(L"https://www.example.com.evil.test/", config));
  EXPECT_FALSE(IsConfiguredServicePage(L"https://www.example.com@evil.test/", config));
  EXPECT_FALSE(IsConfiguredServicePage(L"https://fb.example.com/", config));  // other port
}
