#pragma once
// Usage reporting: the one place usage events leave the program. Events come from the
// foundation (batches started and ended) and from the web layer (pages that failed to load).
// They are posted to the host named by services.ini ([Usage] Url) on a thread of their own;
// without that address nothing is queued and nothing is sent.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CUsageReporter {
 public:
  // Delivers one form body to the address; the default posts it with libcurl.
  using Poster = std::function<bool(const std::string& url, const std::string& body)>;

  explicit CUsageReporter(const std::wstring& url, Poster poster = {});
  // Stops the sender; events still waiting are dropped.
  ~CUsageReporter();
  CUsageReporter(const CUsageReporter&) = delete;
  CUsageReporter& operator=(const CUsageReporter&) = delete;

  bool Enabled() const { return !url_.empty(); }
  // Queues one event: form fields "type" and "data" (the record's JSON), percent-encoded.
  // False, and nothing queued, without an address or when too many events are waiting.
  bool Send(const std::wstring& eventType, const std::wstring& json);
  // The form body of one event.
  static std::string BuildBody(const std::wstring& eventType, const std::wstring& json);

 private:
  void Run();

  std::string url_;
  Poster poster_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::thread thread_;  // started with the first event
};

// Start-up: sends the foundation's and the web layer's usage events to a reporter for this
// address (empty: events are dropped). Replaces an earlier installation.
void InstallUsageReporting(const std::wstring& url, CUsageReporter::Poster poster = {});
// End of the program: removes both sinks and stops the reporter.
void RemoveUsageReporting();
