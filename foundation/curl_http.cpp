/*
 * Runs one HTTP transfer per Perform call on a libcurl easy handle that is kept between requests.
 * Prepare clears the last result and creates the handle and default headers when missing.
 * SetOptions and the subclass's SetMethodOptions then configure the transfer, and the write
 * callback appends the body to response_. libcurl's global set-up runs once per process under one
 * lock, and the extra CA file path is shared by all objects under another.
 */
#include "foundation/curl_http.h"

#include <cstring>
#include <mutex>

#include "win32/text.h"

namespace {

std::mutex g_curlInitLock;
bool g_curlInitialised = false;

std::mutex& CaLock() {
  static std::mutex m;
  return m;
}
std::string& ExtraCaFile() {
  static std::string path;
  return path;
}

// Where Debian keeps the system's trusted authorities, one file per certificate.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool IsAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters whose escapes stay encoded while decoding. '%' is one of them, so that an escaped
// percent sign is not decoded into the start of a new escape.
bool StaysEncoded(unsigned char v) {
  if (IsAlnum(v)) return true;
  // strchr also finds the string's terminating NUL, so a decoded zero byte has to be excluded
  // explicitly.
  return std::strchr("!$&'()*,-./:;=?@_%", v) != nullptr && v != 0;
}

std::string Decode(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // Example: "%7e" decodes to '~', which Encode escapes again as "%7E"; "%41" ('A') and "%2B"
    // ('+') are copied unchanged.
    if (c == '%' && i + 2 < in.size() && IsHex(in[i + 1]) && IsHex(in[i + 2])) {
      const auto v = static_cast<unsigned char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
      if (StaysEncoded(v) || v == '+') {
        out.append(in, i, 3);
      } else {
        out.push_back(static_cast<char>(v));
      }
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Encode(const std::string& in) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size() * 3);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == ' ') {
      out += "%20";
    } else if (c == '%' && i + 2 < in.size() && IsHex(in[i + 1]) && IsHex(in[i + 2])) {
      // An escape already present, including one Decode kept, is copied verbatim instead of having
      // its '%' escaped.
      out.append(in, i, 3);
      i += 2;
    } else if (IsAlnum(c) || std::strchr("&/:=?*-._+", c) != nullptr) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Any other byte, including each byte of 0x80 and above, becomes %XX in upper-case hex, e.g.
      // 0xC3 becomes "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string CCurlHttpBase::NormalizeUrl(const std::string& url) {
  // Decoded bytes that are not UTF-8 are escaped byte by byte as they are.
  return Encode(Decode(url));
}

void CCurlHttpBase::SetExtraCaFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(CaLock());
  ExtraCaFile() = path;
}

CCurlHttpBase::CCurlHttpBase(const char* url, int /*unused*/, std::uint32_t connectTimeoutMs, std::uint32_t timeoutMs) {
  // Init zeroes the timeouts, so they are stored only after it runs.
  CCurlHttpBase::Init();
  url_ = url ? url : "";
  connectTimeoutMs_ = connectTimeoutMs;
  timeoutMs_ = timeoutMs;
}

CCurlHttpBase::~CCurlHttpBase() {
  FreeHeaders();
  handle_.reset();
}

void CCurlHttpBase::Init() {
  {
    std::lock_guard<std::mutex> guard(g_curlInitLock);
    // A failure is not reported; the next object tries again. Global cleanup is never called.
    if (!g_curlInitialised && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) g_curlInitialised = true;
  }
  handle_.reset();
  headers_.reset();
  connectTimeoutMs_ = 0;
  timeoutMs_ = 0;
  busy_ = false;
}

bool CCurlHttpBase::Prepare() {
  // Reset calls Cleanup(true), which keeps the handle and header list, so a later request reuses
  // them; initCurl and AddDefaultHeaders create only what is missing.
  Reset();
  if (!initCurl()) return false;
  return AddDefaultHeaders();
}

bool CCurlHttpBase::Request() { return Perform(); }

bool CCurlHttpBase::Perform() {
  // While a transfer is under way on this object, a further call returns true without starting
  // another.
  if (busy_.load()) return true;
  if (!Prepare()) return false;
  if (!SetOptions() || !SetMethodOptions() || !BeforeTransfer()) return false;
  busy_ = true;
  const CURLcode code = curl_easy_perform(handle_.get());
  long status = 0;
  // status_ stays 0, as set by Reset, when libcurl reports no response code.
  if (curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) status_ = status;
  // AfterTransfer runs while busy_ is still set; its false decides the result only when the
  // transfer itself succeeded.
  const bool after = AfterTransfer(code);
  busy_ = false;
  if (code != CURLE_OK) {
    const std::wstring message = win32::Utf8ToWideStr(curl_easy_strerror(code));
    const std::wstring current = GetErrorText();
    // libcurl's message is joined on a new line after any error text already set.
    SetErrorText(current.empty() ? message : current + L"\r\n" + message);
    return false;
  }
  return after;
}

bool CCurlHttpBase::AfterTransfer(CURLcode code) {
  // A status of 400 or more is an error page, not the resource; the body stays readable.
  if (code == CURLE_OK && status_ >= 400) {
    SetErrorText(L"HTTP " + std::to_wstring(status_) + L" 服务器返回错误");
    return false;
  }
  return true;
}

bool CCurlHttpBase::Cleanup(bool keep) {
  if (keep) return true;
  FreeHeaders();
  handle_.reset();
  return true;
}

void CCurlHttpBase::Reset() {
  ClearErrorText();
  Cleanup(true);
  response_.clear();
  status_ = 0;
  busy_ = false;
}

bool CCurlHttpBase::initCurl() {
  if (handle_) return true;
  handle_.reset(curl_easy_init());
  if (!handle_) {
    SetErrorText(L"Error:无法初始化curl,CCurlHttpBase::initCurl");
    return false;
  }
  return true;
}

void CCurlHttpBase::FreeHeaders() { headers_.reset(); }

bool CCurlHttpBase::AddHeader(const char* line) {
  curl_slist* grown = curl_slist_append(headers_.get(), line);
  if (grown == nullptr) return false;
  // curl_slist_append returns the list's head, which is the same pointer once the list is
  // non-empty. Resetting a unique_ptr to its own pointer would free it, so ownership is released
  // first.
  headers_.release();
  headers_.reset(grown);
  return true;
}

bool CCurlHttpBase::AddDefaultHeaders() {
  // Defaults are added only to an empty list, so repeated Prepare calls do not duplicate them.
  if (!headers_) {
    AddHeader("Connection: keep-alive");
    AddHeader("Cache-Control: no-cache");
  }
  return true;
}

bool CCurlHttpBase::Fail(CURLcode code) {
  SetErrorText(win32::Utf8ToWideStr(curl_easy_strerror(code)));
  return false;
}

bool CCurlHttpBase::SetOptions() {
  CURL* h = handle_.get();
  CURLcode rc = CURLE_OK;
  const std::string url = NormalizeUrl(url_);
  std::string extraCa;
  {
    std::lock_guard<std::mutex> guard(CaLock());
    extraCa = ExtraCaFile();
  }
// Fail records libcurl's message and returns false, so any failing option ends SetOptions with
// false.
#define LP_CURL_SET(opt, value)                                   \
  if ((rc = curl_easy_setopt(h, opt, value)) != CURLE_OK) return Fail(rc)
  LP_CURL_SET(CURLOPT_PROXY, static_cast<const char*>(nullptr));
  LP_CURL_SET(CURLOPT_VERBOSE, 0L);
  LP_CURL_SET(CURLOPT_DEBUGFUNCTION, static_cast<curl_debug_callback>(nullptr));
  LP_CURL_SET(CURLOPT_DEBUGDATA, static_cast<void*>(nullptr));
  LP_CURL_SET(CURLOPT_URL, url.c_str());
  // Only web addresses: a URL taken from a page must not read local files or other schemes.
  LP_CURL_SET(CURLOPT_PROTOCOLS_STR, "http,https");
  LP_CURL_SET(CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr));
  LP_CURL_SET(CURLOPT_WRITEFUNCTION, &CCurlHttpBase::WriteThunk);
  LP_CURL_SET(CURLOPT_WRITEDATA, static_cast<void*>(this));
  // Certificates are verified against the system's authorities (and the extra one, if set).
  LP_CURL_SET(CURLOPT_SSL_VERIFYPEER, 1L);
  LP_CURL_SET(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!extraCa.empty()) {
    LP_CURL_SET(CURLOPT_CAINFO, extraCa.c_str());
    // Naming a CA file replaces libcurl's default bundle, so the system directory is named as well
    // to keep its authorities trusted.
    LP_CURL_SET(CURLOPT_CAPATH, kSystemCaPath);
  }
  // libcurl is kept from using signals, which it may otherwise use to time out name lookups;
  // signals do not mix with a program's other threads.
  LP_CURL_SET(CURLOPT_NOSIGNAL, 1L);
  // A timeout of 0 leaves libcurl's own default in place.
  if (connectTimeoutMs_ != 0) LP_CURL_SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs_));
  if (timeoutMs_ != 0) LP_CURL_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs_));
  if (headers_) LP_CURL_SET(CURLOPT_HTTPHEADER, headers_.get());
#undef LP_CURL_SET
  return true;
}

std::size_t CCurlHttpBase::WriteThunk(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<CCurlHttpBase*>(self)->OnWrite(data, size, count);
}

std::size_t CCurlHttpBase::OnWrite(const void* data, std::size_t size, std::size_t count) {
  // Any return other than size * count makes libcurl abort the transfer with a write error; a null
  // or empty chunk is answered that way.
  if (data == nullptr || size == 0 || count == 0) return static_cast<std::size_t>(-1);
  response_.append(static_cast<const char*>(data), size * count);
  return size * count;
}

const char* CCurlHttpBase::GetResponse(std::size_t* count) const {
  if (count) *count = response_.size();
  // The pointer stays valid only until response_ changes, that is until the next Reset or
  // transfer.
  return response_.c_str();
}

bool CCurlHttpPost::SetMethodOptions() {
  CURL* h = handle_.get();
  // libcurl does not copy POSTFIELDS data, so postData_ must stay unchanged until the transfer
  // ends.
  CURLcode rc = curl_easy_setopt(h, CURLOPT_POST, 1L);
  if (rc != CURLE_OK) return Fail(rc);
  // The data is text: libcurl reads it up to its first NUL.
  rc = curl_easy_setopt(h, CURLOPT_POSTFIELDS, postData_.c_str());
  if (rc != CURLE_OK) return Fail(rc);
  return true;
}
