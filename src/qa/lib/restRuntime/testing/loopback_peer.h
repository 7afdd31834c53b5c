// A scripted HTTPS peer on loopback, built on the stand-in base: a test CA
// with a certificate for the client's real host names, reached through the
// curl client's connect-to and CA-file flags with verification on. Replies
// are scripted per request; every request is kept as it arrived.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velantra::kavix::cloud::testing {
class StandInCa;
class StandInServer;
}  // namespace velantra::kavix::cloud::testing

namespace velantra::qa::rest::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // as sent: path and query, escaped
  std::string path;    // the target's path, still escaped
  std::string query;   // the raw query, "" without one
  std::map<std::string, std::string> headers;  // names lower case
  std::string body;
};

struct Scripted {
  int status = 200;
  std::string body = "{}";
  // "Content-Type" goes as given; without one, JSON (unless no_type).
  std::vector<std::pair<std::string, std::string>> headers;
  bool no_type = false;
  bool drop = false;
  int delay_msecs = 0;       // before the headers
  int body_delay_msecs = 0;  // between headers and body
};

class LoopbackPeer {
 public:
  // Certificates for `hosts`; the connect-to list sends each host's port
  // 443 here, and any other host too (so that it fails the name check).
  explicit LoopbackPeer(std::vector<std::string> hosts = {"localhost"});
  ~LoopbackPeer();

  // Points --curl_http_default_ssl_ca_cert_file and
  // --curl_http_default_connect_to here (a test keeps a FlagSaver).
  void PointClients() const;

  // The next replies, in order; once they are used up, `fallback`.
  void Script(Scripted s);
  void SetFallback(Scripted s);
  // A reply made from the request (wins over the script).
  void SetHandler(std::function<Scripted(const SeenRequest&)> h);

  std::vector<SeenRequest> seen() const;
  int64_t requests() const;
  void Clear();
  int port() const;
  const std::string& ca_file() const { return ca_file_; }
  const std::string& connect_to() const { return connect_to_; }

 private:
  std::unique_ptr<kavix::cloud::testing::StandInCa> ca_;
  std::unique_ptr<kavix::cloud::testing::StandInServer> server_;
  std::string ca_file_, connect_to_;
  mutable std::mutex mu_;
  std::deque<Scripted> script_;
  Scripted fallback_;
  std::function<Scripted(const SeenRequest&)> handler_;
  std::vector<SeenRequest> seen_;
};

}  // namespace velantra::qa::rest::testing
