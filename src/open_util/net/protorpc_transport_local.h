// In-process transport: a ProtoRPC client and server of one process
// exchange the very same request and response buffers, without sockets.
// Servers are found by name in a process-wide table; all work of a request
// runs on the client transport's event driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::thread {
class EventDriver;
}  // namespace velantra::thread

namespace velantra::net {

// (request buffer, response callback taking the response buffer).
using LocalServerFunc = std::function<void(
    std::shared_ptr<ZeroCopyBuffer>, std::function<void(std::shared_ptr<ZeroCopyBuffer>)>)>;

class ServerProtoRpcTransportLocal : public ProtoRpcServer::Transport {
 public:
  explicit ServerProtoRpcTransportLocal(std::string name);
  ~ServerProtoRpcTransportLocal() override;

  bool IsLocalClient() override { return true; }
  int32_t ListenPort() const override { return 0; }
  void RegisterRequestHandler(ProtoRpcServer::RequestHandler handler) override;
  // Makes the transport reachable under its name; call after the server
  // registered its handler.
  void Start();

 private:
  void HandleRequest(std::shared_ptr<ZeroCopyBuffer> request,
                     std::function<void(std::shared_ptr<ZeroCopyBuffer>)> response_cb);

  thread::CallbackMuter muter_;
  const std::string name_;
  ProtoRpcServer::RequestHandler request_handler_;
};

class ClientProtoRpcTransportLocal : public ProtoRpcClient::Transport {
 public:
  ClientProtoRpcTransportLocal(std::string server_name, std::shared_ptr<thread::EventDriver> ed);
  ~ClientProtoRpcTransportLocal() override;

  bool IsLocalServer() override { return true; }
  std::string ServerDescription() const override { return "local"; }
  bool IsTransportSecure(const std::string&, const std::string&) override { return true; }
  void SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t timeout_msecs,
                   bool retry_on_connection_termination, DoneCallback done, TraceCallback trace,
                   const std::string& service_name, const std::string& method_name) override;

 private:
  void HandleResponse(int64_t request_id, std::shared_ptr<ZeroCopyBuffer> response,
                      const DoneCallback& done, int64_t timer_id);

  thread::CallbackMuter muter_;
  const std::string server_name_;
  const std::shared_ptr<thread::EventDriver> ed_;
  thread::SpinLock lock_;
  int64_t next_request_id_ = 0;
  std::unordered_set<int64_t> request_id_set_;
  LocalServerFunc cached_server_func_;
  uint64_t cached_registry_version_ = 0;
};

}  // namespace velantra::net
