#pragma once
// A loopback HTTP server of the test's own: answers every request with a fixed body and
// keeps the request lines and bodies it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
 public:
  struct Request {
    std::string head;
    std::string body;
  };

  explicit LoopbackHttpServer(std::string reply = "ok") : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Value-initialisation leaves sin_port at 0, which is what makes bind pick a free port.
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
  // The socket is closed only after the join, so Serve never polls a closed descriptor.
  ~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int Port() const { return port_; }
  // The URL ends in '/', and the tests append paths to it.
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long the destructor waits for stop_ to be seen.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Handle(client);
      ::close(client);
    }
  }

  // Reads until the blank line after the head and then Content-Length more bytes. On 5 s of
  // silence, end of stream or a read error it returns without recording anything or replying.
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
        // 15 is the length of "content-length:". The head is lowercased so any case matches, and
        // strtoul skips the blanks before the digits. Without the header, need stays 0.
        if (at != std::string::npos) need = std::strtoul(data.c_str() + at + 15, nullptr, 10);
      }
      // Example: with the head ending at 100 and Content-Length 20, reading stops once 124 bytes
      // have arrived.
      if (data.size() >= headEnd + 4 + need) break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Bytes past the announced length are dropped.
      requests_.push_back({data.substr(0, headEnd), data.substr(headEnd + 4, need)});
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(reply_.size()) + "\r\n\r\n" + reply_;
    (void)!::write(client, answer.data(), answer.size());
  }

  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};
