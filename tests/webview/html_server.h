#pragma once
// A loopback HTTP server of the test's own that answers each GET with the HTML page a
// callback makes from the path (query cut off) and the number of earlier requests for it,
// or closes the connection without a word.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HtmlServer {
 public:
  using PageFn = std::function<std::string(const std::string& path, int visit)>;
  // A page callback's answer that closes the connection without a reply.
  static constexpr const char* kDrop = "<drop>";

  explicit HtmlServer(PageFn page) : page_(std::move(page)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 16);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HtmlServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::wstring BaseUrl() const { return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/"; }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Handle(client);
      ::close(client);
    }
  }

  void Handle(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = ::read(client, buffer, sizeof(buffer));
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    path = path.substr(0, path.find_first_of("?#"));
    int visit = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(path);
      visit = visits_[path]++;
    }
    const std::string body = page_(path, visit);
    if (body == kDrop) return;  // closed without an answer
    const std::string status = body.empty() ? "404 Not Found" : "200 OK";
    const std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::write(client, answer.data(), answer.size());
  }

  PageFn page_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
  std::map<std::string, int> visits_;
};
