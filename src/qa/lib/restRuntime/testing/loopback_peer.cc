#include "qa/lib/restRuntime/testing/loopback_peer.h"

#include <chrono>
#include <thread>

#include <gflags/gflags.h>

#include "kavix/cloud/connectors/testing/stand_in_server.h"
#include "util/net/curl/curl_http_client_interface.h"

namespace velantra::qa::rest::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

LoopbackPeer::LoopbackPeer(std::vector<std::string> hosts)
    : ca_(std::make_unique<stand_in::StandInCa>()) {
  // No type of its own: a test decides whether a reply carries one.
  server_ = std::make_unique<stand_in::StandInServer>(ca_->ServerContext(hosts), "");
  connect_to_ = stand_in::ConnectToList(hosts, server_->port());
  const std::string dir = stand_in::MakeTempDir("rest_peer");
  ca_file_ = stand_in::WriteClientFiles(dir, ca_->CaPem(), connect_to_).first;
  server_->Start([this](const stand_in::StandInRequest& req) {
    SeenRequest seen{.method = req.method, .target = req.target, .headers = req.headers, .body = req.body};
    const size_t q = req.target.find('?');
    seen.path = req.target.substr(0, q);
    if (q != std::string::npos) seen.query = req.target.substr(q + 1);
    Scripted s;
    {
      std::lock_guard<std::mutex> l(mu_);
      seen_.push_back(seen);
      if (handler_) {
        s = handler_(seen);
      } else if (!script_.empty()) {
        s = script_.front();
        script_.pop_front();
      } else {
        s = fallback_;
      }
    }
    if (s.delay_msecs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_msecs));
    stand_in::StandInResponse r{.status = s.status, .body = s.body, .headers = s.headers, .drop = s.drop,
                                .body_delay_msecs = s.body_delay_msecs};
    bool typed = false;
    for (const auto& [k, v] : s.headers) typed |= stand_in::LowerText(k) == "content-type";
    if (!typed && !s.no_type && !s.body.empty()) r.headers.emplace_back("Content-Type", "application/json");
    return r;
  });
}

LoopbackPeer::~LoopbackPeer() { server_->Stop(); }

void LoopbackPeer::PointClients() const {
  FLAGS_curl_http_default_ssl_ca_cert_file = ca_file_;
  FLAGS_curl_http_default_connect_to = connect_to_;
}

void LoopbackPeer::Script(Scripted s) {
  std::lock_guard<std::mutex> l(mu_);
  script_.push_back(std::move(s));
}

void LoopbackPeer::SetFallback(Scripted s) {
  std::lock_guard<std::mutex> l(mu_);
  fallback_ = std::move(s);
}

void LoopbackPeer::SetHandler(std::function<Scripted(const SeenRequest&)> h) {
  std::lock_guard<std::mutex> l(mu_);
  handler_ = std::move(h);
}

std::vector<SeenRequest> LoopbackPeer::seen() const {
  std::lock_guard<std::mutex> l(mu_);
  return seen_;
}

int64_t LoopbackPeer::requests() const { return server_->requests(); }

void LoopbackPeer::Clear() {
  std::lock_guard<std::mutex> l(mu_);
  seen_.clear();
  script_.clear();
}

int LoopbackPeer::port() const { return server_->port(); }

}  // namespace velantra::qa::rest::testing
