#pragma once
// CCurlHttpBase performs one HTTP request with libcurl and keeps the body in memory;
// CCurlHttpQuery is the GET form, CCurlHttpPost the POST form. One object, one thread.
// Failures come back as false with the reason in the error text.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/curl_handles.h"
#include "foundation/unite_base.h"

class CCurlHttpBase : public CUniteBase {
 public:
  // The second argument is accepted and ignored, as the callers pass one.
  CCurlHttpBase(const char* url, int unused, std::uint32_t connectTimeoutMs, std::uint32_t timeoutMs);
  ~CCurlHttpBase() override;

  void Init() override;
  virtual bool Prepare();
  virtual bool Request();
  virtual bool Perform();
  virtual bool Cleanup(bool keep);
  virtual bool SetOptions();
  virtual bool SetMethodOptions() { return true; }
  virtual bool BeforeTransfer() { return true; }
  // Given libcurl's result; its result is the request's when the transfer itself succeeded.
  virtual bool AfterTransfer(CURLcode code);
  virtual void FreeHeaders();
  virtual bool AddHeader(const char* line);
  virtual void Reset();
  virtual bool initCurl();
  virtual bool AddDefaultHeaders();
  virtual std::size_t OnWrite(const void* data, std::size_t size, std::size_t count);

  // The body as received, NUL-terminated; its byte count in *count when given.
  const char* GetResponse(std::size_t* count = nullptr) const;
  // The HTTP status of the last transfer, 0 when none was received.
  long GetStatusCode() const { return status_; }

  // Process-wide: a PEM file of one more trusted CA (tests' own authority); the system store
  // stays trusted. Empty to trust the system store alone.
  static void SetExtraCaFile(const std::string& path);
  // Percent-encodes the URL for the request: escapes of safe characters stay as written, other
  // escapes are decoded and encoded again in upper case, non-ASCII bytes are escaped. '+' and %2B
  // stay as they are: in a query a plus is data, and turning it into a blank would change it.
  static std::string NormalizeUrl(const std::string& url);

 protected:
  bool Fail(CURLcode code);

  CurlEasyHandle handle_;
  CurlHeaderList headers_;
  std::uint32_t connectTimeoutMs_ = 0;
  std::uint32_t timeoutMs_ = 0;
  std::string url_;
  std::string response_;
  std::atomic<bool> busy_{false};
  long status_ = 0;

 private:
  static std::size_t WriteThunk(char* data, std::size_t size, std::size_t count, void* self);
};

class CCurlHttpQuery : public CCurlHttpBase {
 public:
  using CCurlHttpBase::CCurlHttpBase;
  ~CCurlHttpQuery() override = default;
};

class CCurlHttpPost : public CCurlHttpBase {
 public:
  using CCurlHttpBase::CCurlHttpBase;
  ~CCurlHttpPost() override = default;
  void SetPostData(const std::string& bytes) { postData_ = bytes; }
  bool SetMethodOptions() override;

 private:
  std::string postData_;
};
