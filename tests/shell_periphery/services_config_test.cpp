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
  EXPECT_EQ(c.mainBase, L"https://www.example/");
  EXPECT_EQ(c.feedbackBase, L"");
  EXPECT_EQ(c.feedbackKey, L"k28");
  EXPECT_TRUE(c.adEnabled);
  EXPECT_EQ(c.adBase, L"");
  EXPECT_EQ(c.updateInfoUrl, L"http://up.example/info");
  EXPECT_EQ(c.updateBase, L"https://up.example/");
  EXPECT_FALSE(c.allowForcedUpdate);  // only "1" switches on
  EXPECT_TRUE(c.CrashUploadEnabled());
}

TEST(ServicesConfig, ProgramFolderFirstThenShare) {
  TempDir root;
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "share/lumapack");
  WriteFile(root / "share/lumapack/services.ini", "[Web]\nMainBase=https://share.example/\n");
  EXPECT_EQ(CServicesConfig::Load(win32::Utf8ToWideStr(root / "bin")).mainBase, L"https://share.example/");
  WriteFile(root / "bin/services.ini", "[Web]\nMainBase=https://bin.example/\n");
  EXPECT_EQ(CServicesConfig::Load(win32::Utf8ToWideStr(root / "bin/")).mainBase, L"https://bin.example/");
  EXPECT_FALSE(IsWebAddress(L"https://"));
  EXPECT_FALSE(IsWebAddress(L"https://a b/"));
  EXPECT_TRUE(IsWebAddress(L"HTTPS://a.example/"));
}
