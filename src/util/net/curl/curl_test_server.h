/*
 * Records each request it can read in full and answers with whatever bytes the test's handler
 * returns. The server thread accepts a connection, parses the head and body, stores the request
 * under mu_ and only then calls the handler, while the test reads copies through requests(). Waits
 * for input last at most 20 ms at a time, so that stop_ is noticed soon after the destructor sets
 * it.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the client's tests: one thread,
// one connection at a time, every answer closes the connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glog/logging.h>

#include "open_util/net/http_test_util.h"

namespace velantra::util::net::testing {

struct ReceivedRequest {
  std::string request_line;
  std::vector<std::string> header_lines;
  std::string body;

  bool HasHeaderLine(const std::string& line) const {
    for (const auto& h : header_lines) {
      if (h == line) return true;
    }
    return false;
  }
  // Only the received name is lowercased, so the argument must already be in lower case. The first
  // match wins, and an absent header gives the same "" as an empty one.
  std::string Header(const std::string& lower_name) const {
    for (const auto& h : header_lines) {
      const size_t colon = h.find(':');
      std::string name = h.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(tolower(c));
      if (name == lower_name) {
        size_t v = colon + 1;
        while (v < h.size() && h[v] == ' ') ++v;
        return h.substr(v);
      }
    }
    return "";
  }
};

class TestHttpServer {
 public:
  // The handler returns the raw bytes to answer with; an empty answer
  // closes the connection without a response.
  using Handler = std::function<std::string(const ReceivedRequest&)>;

  explicit TestHttpServer(Handler handler) : handler_(std::move(handler)) {
    uint16_t port = 0;
    listen_fd_ = ::velantra::net::testing::ListenLoopback(&port);
    port_ = port;
    // Started last, since Serve reads listen_fd_ straight away.
    thread_ = std::thread([this] { Serve(); });
  }

  ~TestHttpServer() {
    // The socket is closed only after the join, because Serve polls it until it sees stop_. A
    // handler that never returns would block the join.
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }

  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }

  static std::string Response(int status, const std::string& reason,
                              const std::string& body,
                              const std::string& extra_headers = "") {
    // extra_headers goes right before the blank line, so each header in it must bring its own
    // "\r\n".
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      HandleConnection(fd);
      close(fd);
    }
  }

  // Reads until `pred` holds on the data or the peer or the server stops.
  bool ReadMore(int fd, std::string* data) {
    // One successful read is enough for true, so callers loop on their own condition. False means
    // the peer closed, an error occurred or the server is stopping.
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      const int r = poll(&p, 1, 20);
      if (r < 0) return false;
      if (r == 0) continue;
      char buf[65536];
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) return false;
      data->append(buf, n);
      return true;
    }
    return false;
  }

  void HandleConnection(int fd) {
    std::string data;
    size_t header_end;
    // The head may arrive in several pieces, and bytes read past it are kept as the start of the
    // body.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(fd, &data)) return;
    }
    ReceivedRequest req;
    const std::string head = data.substr(0, header_end);
    size_t pos = 0;
    bool first = true;
    // The last line has no "\r\n" of its own. For "GET / HTTP/1.1\r\nHost: a", 23 bytes long, the
    // first eol is 14 and pos becomes 16; the second eol is 23 and pos becomes 25, which ends the
    // loop.
    while (pos <= head.size()) {
      size_t eol = head.find("\r\n", pos);
      if (eol == std::string::npos) eol = head.size();
      const std::string line = head.substr(pos, eol - pos);
      if (first) {
        req.request_line = line;
        first = false;
      } else {
        req.header_lines.push_back(line);
      }
      pos = eol + 2;
    }
    std::string rest = data.substr(header_end + 4);
    // A client that sent this header may hold its body back until the interim answer arrives.
    if (req.Header("expect") == "100-continue") {
      const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)!write(fd, cont.data(), cont.size());
    }
    const std::string length = req.Header("content-length");
    if (!length.empty()) {
      const size_t want = std::stoul(length);
      while (rest.size() < want) {
        if (!ReadMore(fd, &rest)) return;
      }
      req.body = rest.substr(0, want);
    } else if (req.Header("transfer-encoding") == "chunked") {
      // Decode chunks until the last (zero-sized) one.
      for (;;) {
        size_t eol;
        while ((eol = rest.find("\r\n")) == std::string::npos) {
          if (!ReadMore(fd, &rest)) return;
        }
        const size_t chunk = std::stoul(rest.substr(0, eol), nullptr, 16);
        // A whole chunk is the size line, its "\r\n", the data and another "\r\n". For
        // "5\r\nhello\r\n" eol is 1, so 1 + 2 + 5 + 2 = 10 bytes are needed and the data starts at
        // 3.
        while (rest.size() < eol + 2 + chunk + 2) {
          if (!ReadMore(fd, &rest)) return;
        }
        req.body += rest.substr(eol + 2, chunk);
        rest.erase(0, eol + 2 + chunk + 2);
        if (chunk == 0) break;
      }
    }
    {
      // Stored before the handler runs, so a test can see a request whose answer is still held
      // back. The lock is dropped first, so a slow handler does not block requests().
      std::lock_guard<std::mutex> l(mu_);
      requests_.push_back(req);
    }
    const std::string answer = handler_(req);
    size_t off = 0;
    while (off < answer.size()) {
      // A client that gave up on the reply must not end the test process.
      const ssize_t n = send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      // send may take only part of the answer; the loop goes on from there.
      off += n;
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace velantra::util::net::testing
