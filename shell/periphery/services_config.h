#pragma once
// services.ini: the read-only file beside the program that names every outside service the
// program may talk to. Every host is empty and every switch off when the file or a key is
// missing, so a default install sends nothing anywhere.
#include <string>
#include <vector>

struct CServicesConfig {
  std::wstring mainBase;        // [Web] MainBase
  std::wstring feedbackBase;    // [Web] FeedbackBase
  std::wstring feedbackKey;     // [Web] FeedbackKey
  std::wstring helpPage;        // [Web] HelpPage: the picture page's help for exam photos
  bool adEnabled = false;       // [Advertise] Enabled
  std::wstring adBase;          // [Advertise] BaseUrl
  std::wstring updateInfoUrl;   // [Update] InfoUrl
  std::wstring updateBase;      // [Update] BaseUrl
  bool allowForcedUpdate = false;  // [Update] AllowForcedUpdate
  bool crashUpload = false;     // [Crash] Upload
  std::wstring crashUrl;        // [Crash] Url
  std::wstring usageUrl;        // [Usage] Url: where usage events are posted

  // The crash upload needs both the switch and an address.
  bool CrashUploadEnabled() const { return crashUpload && !crashUrl.empty(); }

  // Reads one file; false (and all defaults) when it does not exist.
  bool LoadFile(const std::wstring& path);

  // The places looked at, in order: the program's folder, then the installed data folder
  // (<prefix>/share/lumapack for a program in <prefix>/bin).
  static std::vector<std::wstring> SearchPaths(const std::wstring& programFolder);
  // The first file of SearchPaths that exists; defaults when none does.
  static CServicesConfig Load(const std::wstring& programFolder);
  // Load for the running program, read once.
  static const CServicesConfig& Instance();
};

// Addresses from the file must be http or https; anything else counts as not configured.
bool IsWebAddress(const std::wstring& url);

// "scheme://host:port" of an http or https address, lower case, with the default port
// written out; empty when the address has none or carries a user name.
std::wstring WebOrigin(const std::wstring& url);
// Whether a page comes from one of the configured web services (main, feedback or banner
// host): script functions answer only such pages.
bool IsConfiguredServicePage(const std::wstring& url, const CServicesConfig& config);
