#ifndef OPEN_UTIL_NET_HTTP_SERVER_H_
#define OPEN_UTIL_NET_HTTP_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "open_util/base/acm_random.h"
#include "open_util/net/connection_handle.h"
#include "open_util/net/http_connection.h"
#include "open_util/net/http_rpc.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::thread {
class EventDriver;
}  // namespace velantra::thread

namespace velantra::net {

// Embedded HTTP/1.1 server: connections are spread over shards, each a
// serial component of the event driver; requests go to the handler
// registered for their path, or to the built-in pages.
class HttpServer : public thread::CallbackMuter {
 public:
  using Handler = std::function<void(HttpRpc::Ptr)>;
  // Returns (reject?, text for the 403 body).
  using RequestFilter = std::function<std::pair<bool, std::string>(const HttpRpc&)>;
  using ConnectionTerminatedCallback = std::function<void(
      HttpConnection::TerminateReason::Type,
      std::shared_ptr<const TcpConnectionHandle>)>;

  struct Params {
    ConnectionTerminatedCallback connection_terminated_cb;
    bool run_terminated_cb_async = false;
    int32_t idle_timeout_secs = 60;
    int32_t max_unresponded_requests_per_connection = 512;
    bool use_ephemeral_port = false;
  };

  class HttpDefaultHandlers;
  class ShardServer;

  static constexpr const char* kInitializedzHandlerURI = "/initializedz";

  HttpServer(std::shared_ptr<thread::EventDriver> ed, uint16_t port,
             int num_shards, const Params& params);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void StartListening();
  void StopListening();
  // Hands over an accepted IPv6-family socket. False when the server refused
  // it (the socket is then closed).
  bool AddConnection(int fd);

  void RegisterHandler(const std::string& path, Handler handler,
                       std::string help, bool log_requests);
  void UnregisterHandler(const std::string& path);
  void RegisterRequestFilter(RequestFilter filter);
  void RegisterAllRespondedNotifier(std::function<void()> notifier);
  void RegisterInitializedzHandler();

  uint16_t port() const { return port_; }
  int num_shards() const { return static_cast<int>(shards_.size()); }
  int64_t num_connections() const { return num_connections_.load(); }
  int64_t buffered_body_bytes() const { return buffered_body_bytes_.load(); }
  const std::shared_ptr<thread::EventDriver>& ed() const { return ed_; }
  const Params& params() const { return params_; }
  const RequestFilter& request_filter() const { return request_filter_; }

 private:
  friend class ShardServer;

  void AcceptConnection(uint32_t events);
  bool AddConnectionHelper(int fd, std::shared_ptr<const TcpEndpoint> remote);
  void ResumeAccepting();
  void ShardAllResponded();

  std::shared_ptr<thread::EventDriver> ed_;
  uint16_t port_;
  Params params_;
  int listen_sock_ = -1;
  std::atomic<int64_t> next_connection_id_{0};
  std::atomic<int64_t> num_connections_{0};
  // Request body bytes held over all connections.
  std::atomic<int64_t> buffered_body_bytes_{0};
  std::vector<std::shared_ptr<ShardServer>> shards_;
  ACMRandom random_;
  std::function<void()> all_responded_notifier_;
  std::atomic<int32_t> num_shards_monitoring_{0};
  RequestFilter request_filter_;
};

}  // namespace velantra::net

#endif  // OPEN_UTIL_NET_HTTP_SERVER_H_
