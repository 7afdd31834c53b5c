#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/thread/spin_lock.h"
#include "util/net/curl/curl_http_rpc.h"

DECLARE_string(curl_http_default_ssl_ca_cert_file);
DECLARE_string(curl_http_default_connect_to);

namespace velantra::util::net {

// Entries "host:port:connect-host:connect-port" of a comma-separated list.
std::vector<std::string> ParseConnectToList(const std::string& list);

// The HTTP client of a connector context. Must be owned by a shared pointer
// before it creates calls; calls only hold weak links to it.
class CurlHttpClientInterface
    : public std::enable_shared_from_this<CurlHttpClientInterface> {
 public:
  struct Params {
    // CA bundle used to verify the server; wins over ssl_ca_cert_dir.
    std::string ssl_ca_cert_file = FLAGS_curl_http_default_ssl_ca_cert_file;
    std::string ssl_ca_cert_dir;
    // Client certificate and key as one PKCS#12 file; when set, the PEM
    // fields below are ignored.
    std::string pkcs12_file;
    std::string client_cert_file;
    std::string client_key_file;
    // Pass phrase of the PEM key or the PKCS#12 file. Never logged.
    std::string client_key_password;
    bool follow_redirects = false;
    // Verify the server's certificate and host name.
    bool verify_ssl = true;
    // Below 1: --curl_http_connection_timeout_msecs.
    int64_t connection_timeout_msecs = -1;
    // Above 0: the limit; 0: --curl_http_client_max_request_executors;
    // below 0: synchronous mode (calls run on the sending thread).
    int max_concurrent_requests = 0;
    // Empty: no proxy at all, none from the environment either.
    std::string proxy_host;
    int proxy_port = 80;
    std::string proxy_username;
    // Never logged.
    std::string proxy_password;
    // Where to connect instead, per host and port: entries
    // "host:port:connect-host:connect-port". The URL, the Host header and
    // the name the certificate is checked against stay as they are.
    std::vector<std::string> connect_to =
        ParseConnectToList(FLAGS_curl_http_default_connect_to);
  };

  struct RpcCallbackVal {
    std::function<void()> done_cb;
    CurlHttpRpc::Ptr rpc;
  };

  CurlHttpClientInterface() = default;
  virtual ~CurlHttpClientInterface();

  CurlHttpClientInterface(const CurlHttpClientInterface&) = delete;
  CurlHttpClientInterface& operator=(const CurlHttpClientInterface&) = delete;

  // A new call bound to this client. The argument is ignored.
  virtual CurlHttpRpc::Ptr CreateCurlHttpRpc(std::function<void()> unused) = 0;

  // Files `done_cb` under the call's id; an id already filed keeps its
  // entry.
  virtual void RegisterRpcCallback(const CurlHttpRpc::Ptr& rpc,
                                   std::function<void()> done_cb);

  // Removes the entry of `rpc_id` and returns its callback (empty when the
  // id is not filed).
  std::function<void()> PopCb(int64_t rpc_id);

  int64_t GetNewRpcId() { return rpc_id_counter_.fetch_add(1) + 1; }

 protected:
  std::unordered_map<int64_t, std::shared_ptr<RpcCallbackVal>>
      rpc_callback_map_;
  thread::SpinLock rpc_callback_map_sl_{"curl_rpc_callback_map"};

 private:
  std::atomic<int64_t> rpc_id_counter_{-1};
};

}  // namespace velantra::util::net
