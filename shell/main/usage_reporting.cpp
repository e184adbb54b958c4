/*
 * Turns usage events into percent-encoded form bodies, queues them, and posts them from one
 * background thread to the address the reporter was built with. The thread starts with the first
 * accepted event. Send, Run and the destructor share the queue, the stop flag and the condition
 * variable under one mutex. InstallUsageReporting keeps one process-wide reporter and points both
 * sinks at it. RemoveUsageReporting clears both sinks before it destroys that reporter.
 */
#include "shell/main/usage_reporting.h"

#include <map>
#include <memory>

#include "foundation/curl_http.h"
#include "foundation/encoders.h"
#include "foundation/json_record.h"
#include "shell/webdlg/web_pages.h"
#include "win32/text.h"

namespace {

// Events are small; a host that does not answer must not make them pile up.
constexpr std::size_t kMaxWaitingEvents = 256;

bool PostWithCurl(const std::string& url, const std::string& body) {
  CCurlHttpPost post(url.c_str(), 0, 5000, 15000);
  post.SetPostData(body);
  return post.Request();
}

std::unique_ptr<CUsageReporter>& Current() {
  static std::unique_ptr<CUsageReporter> reporter;
  return reporter;
}

}  // namespace

// An address that IsWebAddress rejects leaves url_ empty, which makes Send refuse every event. A
// null poster falls back to PostWithCurl.
CUsageReporter::CUsageReporter(const std::wstring& url, Poster poster)
    : url_(IsWebAddress(url) ? win32::WideToUtf8Str(url) : std::string()),
      poster_(poster ? std::move(poster) : Poster(PostWithCurl)) {}

CUsageReporter::~CUsageReporter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string CUsageReporter::BuildBody(const std::wstring& eventType, const std::wstring& json) {
  return JoinRequestParams({{"data", PercentEncode(win32::WideToUtf8Str(json))},
                            {"type", PercentEncode(win32::WideToUtf8Str(eventType))}});
}

bool CUsageReporter::Send(const std::wstring& eventType, const std::wstring& json) {
  if (url_.empty()) return false;
  std::string body = BuildBody(eventType, json);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || queue_.size() >= kMaxWaitingEvents) return false;
    queue_.push_back(std::move(body));
    // The thread is started while the lock is held, so two concurrent first Sends cannot both
    // start one.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
  return true;
}

void CUsageReporter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    // Stop is tested before the queue, so events still waiting at destruction are never posted.
    if (stop_) return;
    std::string body = std::move(queue_.front());
    queue_.pop_front();
    // The lock is dropped during the post, so Send is not blocked for the request's timeouts.
    lock.unlock();
    poster_(url_, body);  // a lost event is not worth a retry
    lock.lock();
  }
}

void InstallUsageReporting(const std::wstring& url, CUsageReporter::Poster poster) {
  RemoveUsageReporting();
  Current() = std::make_unique<CUsageReporter>(url, std::move(poster));
  CUsageReporter* reporter = Current().get();
  auto sink = [reporter](const std::wstring& type, const std::wstring& json) { reporter->Send(type, json); };
  SetUsageEventSink(sink);
  SetWebUsageSink(sink);
}

void RemoveUsageReporting() {
  SetUsageEventSink({});
  SetWebUsageSink(nullptr);
  Current().reset();
}
