#include "util/net/curl/curl_http_client_interface.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

DEFINE_string(curl_http_default_ssl_ca_cert_file, "",
              "CA bundle with which HTTP clients verify servers unless they "
              "name their own; empty: the system's.");
DEFINE_string(curl_http_default_connect_to, "",
              "Comma-separated host:port:connect-host:connect-port entries: "
              "HTTP clients connect to connect-host:connect-port for "
              "host:port, keeping the URL and the name checked in the "
              "server's certificate.");

namespace velantra::util::net {

std::vector<std::string> ParseConnectToList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    const size_t b = entry.find_first_not_of(" \t");
    const size_t e = entry.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(entry.substr(b, e - b + 1));
    start = end + 1;
  }
  return out;
}

CurlHttpClientInterface::~CurlHttpClientInterface() {
  CHECK(!rpc_callback_map_sl_.IsAcquired());
  // Calls still pending never reach the server now: they end as cancelled,
  // which the connectors do not retry.
  std::unordered_map<int64_t, std::shared_ptr<RpcCallbackVal>> pending;
  {
    thread::ScopedSpinLocker sl(&rpc_callback_map_sl_);
    pending.swap(rpc_callback_map_);
  }
  for (auto& [rpc_id, val] : pending) {
    LOG(INFO) << "Executing done_cb as client dies before response arrived "
                 "for rpc_id : "
              << rpc_id;
    CHECK(val);
    std::function<void()> done_cb = std::move(val->done_cb);
    CHECK(done_cb);
    val->rpc->set_status(kCancelled);
    val->rpc->response()->set_status_code(kUnknown);
    done_cb();
  }
}

void CurlHttpClientInterface::RegisterRpcCallback(
    const CurlHttpRpc::Ptr& rpc, std::function<void()> done_cb) {
  auto val = std::make_shared<RpcCallbackVal>();
  val->done_cb = std::move(done_cb);
  val->rpc = rpc;
  thread::ScopedSpinLocker sl(&rpc_callback_map_sl_);
  rpc_callback_map_.emplace(rpc->rpc_id(), std::move(val));
}

std::function<void()> CurlHttpClientInterface::PopCb(int64_t rpc_id) {
  std::shared_ptr<RpcCallbackVal> val;
  {
    thread::ScopedSpinLocker sl(&rpc_callback_map_sl_);
    auto it = rpc_callback_map_.find(rpc_id);
    if (it == rpc_callback_map_.end()) return {};
    val = std::move(it->second);
    rpc_callback_map_.erase(it);
  }
  return std::move(val->done_cb);
}

}  // namespace velantra::util::net
