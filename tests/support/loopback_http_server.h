#pragma once
// A loopback HTTP server of the test's own. It keeps every request it received (head, body,
// path without the query) and answers each with what a responder makes of it: by default a
// fixed text body, or HTML pages made from the path and the number of earlier requests for it.
// A responder may also hang up without a word.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string head;
    std::string body;
    std::string path;  // query and fragment cut off
    int visit = 0;     // earlier requests for the same path
  };
  struct Reply {
    std::string body;
    std::string contentType = "text/plain";
    std::string status = "200 OK";
    bool hangUp = false;  // close the connection without an answer
  };
  using Responder = std::function<Reply(const Request&)>;
  using PageFn = std::function<std::string(const std::string& path, int visit)>;

  // A page callback's answer that closes the connection without a reply.
  static constexpr const char* kDrop = "<drop>";

  // Answers every request with the same text.
  explicit LoopbackHttpServer(std::string reply = "ok")
      : LoopbackHttpServer(Responder([reply = std::move(reply)](const Request&) { return Reply{reply}; })) {}

  explicit LoopbackHttpServer(Responder responder) : responder_(std::move(responder)) {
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
  ~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // HTML pages from a callback: an empty page is "404 Not Found", kDrop hangs up.
  static Responder HtmlPages(PageFn page) {
    return [page = std::move(page)](const Request& request) {
      Reply reply;
      reply.body = page(request.path, request.visit);
      if (reply.body == kDrop) {
        reply.hangUp = true;
        return reply;
      }
      reply.contentType = "text/html; charset=utf-8";
      if (reply.body.empty()) reply.status = "404 Not Found";
      return reply;
    };
  }

  int Port() const { return port_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> paths;
    for (const Request& r : requests_) paths.push_back(r.path);
    return paths;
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
    std::string data;
    char buffer[4096];
    std::size_t headEnd = std::string::npos, need = 0;
    for (;;) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = ::read(client, buffer, sizeof(buffer));
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
      if (headEnd == std::string::npos) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd == std::string::npos) continue;
        const auto at = Lower(data.substr(0, headEnd)).find("content-length:");
        if (at != std::string::npos) need = std::strtoul(data.c_str() + at + 15, nullptr, 10);
      }
      if (data.size() >= headEnd + 4 + need) break;
    }
    Request request{data.substr(0, headEnd), data.substr(headEnd + 4, need), {}, 0};
    const std::size_t sp1 = request.head.find(' '), sp2 = request.head.find(' ', sp1 + 1);
    if (sp1 != std::string::npos) request.path = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
    request.path = request.path.substr(0, request.path.find_first_of("?#"));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      request.visit = visits_[request.path]++;
      requests_.push_back(request);
    }
    const Reply reply = responder_(request);
    if (reply.hangUp) return;
    const std::string answer = "HTTP/1.1 " + reply.status + "\r\nContent-Type: " + reply.contentType +
                               "\r\nConnection: close\r\nContent-Length: " + std::to_string(reply.body.size()) +
                               "\r\n\r\n" + reply.body;
    (void)!::write(client, answer.data(), answer.size());
  }

  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  Responder responder_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::map<std::string, int> visits_;
};

}  // namespace testsupport
