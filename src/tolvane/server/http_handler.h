// The coordination server's pages on the node's HTTP server: the status
// page ("/"), the master lookup and the lock-holder query (both answered
// with protobuf bodies), and closing the session of a client program that
// runs on this node ("/close_session").
//
// Every request is handled on the server's serial runner and dropped once
// the server mutes its callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "open_util/net/http_rpc.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/db/db.h"
#include "tolvane/server/stub/tolvane.pb.h"

namespace velantra::net {
class HttpServer;
}  // namespace velantra::net

namespace velantra::tolvane::server {

class Controller;

inline constexpr char kStatusPageUri[] = "/";
inline constexpr char kCloseSessionUri[] = "/close_session";

// What the pages read of and ask from the server they belong to. The
// controller's side implements it; tests use a fake.
class HttpHandlerHost {
 public:
  using MasterCb = std::function<void(ErrorProto::Type error, std::shared_ptr<std::string> detail,
                                      std::shared_ptr<const stub::GetMasterResult> result)>;

  virtual ~HttpHandlerHost() = default;

  virtual int64_t node_id() const = 0;
  // Wall-clock microseconds when the server started.
  virtual int64_t start_time_usecs() const = 0;
  // This node's coordination port (links point there).
  virtual int32_t tolvane_port() const = 0;
  virtual bool IsMaster() const = 0;
  virtual int64_t master_incarnation_id() const = 0;
  virtual std::shared_ptr<Db> db() const = 0;
  // The replica's latest view as one line; none in a server without Paxos.
  virtual std::optional<std::string> PaxosViewLine() const = 0;
  // Empty when the node has no address of its own.
  virtual std::string NonVipIpAddress() const = 0;
  // The serial runner every page runs on, and the server's muter.
  virtual const std::shared_ptr<thread::ClosureRunner>& runner() const = 0;
  virtual thread::CallbackMuter* callback_muter() = 0;

  // Where the master is: from the embedded client's view when it has one,
  // else by asking the local server. `done` runs exactly once, on any
  // thread.
  virtual void LocateMaster(MasterCb done) = 0;
  // The newest session registered by a program of this node.
  virtual std::optional<int64_t> ProgramSessionId(const std::string& program_name) const = 0;
  // Sends the close to the master without waiting for it; false when there
  // is no embedded client to send it through.
  virtual bool CloseSession(int64_t session_id) = 0;

  virtual int64_t WallNowUsecs() const;
};

// The host of a running server: what the controller exposes is read from
// it, the rest comes from whoever builds the controller's pieces.
class ControllerHttpHandlerHost : public HttpHandlerHost {
 public:
  struct Extras {
    // Empty: the embedded client's view of the master, else the local
    // server's answer through the embedded client's stub.
    std::function<void(MasterCb)> locate_master;
    // The programs that registered their sessions with this node; empty:
    // none.
    std::function<std::optional<int64_t>(const std::string&)> program_session_id;
    // Empty: a server without Paxos.
    std::function<std::optional<std::string>()> paxos_view_line;
    // Wall-clock microseconds; 0: when the host is built.
    int64_t start_time_usecs = 0;
  };

  ControllerHttpHandlerHost(Controller* controller, Extras extras);

  int64_t node_id() const override;
  int64_t start_time_usecs() const override { return start_time_usecs_; }
  int32_t tolvane_port() const override;
  bool IsMaster() const override;
  int64_t master_incarnation_id() const override;
  std::shared_ptr<Db> db() const override;
  std::optional<std::string> PaxosViewLine() const override;
  std::string NonVipIpAddress() const override;
  const std::shared_ptr<thread::ClosureRunner>& runner() const override;
  thread::CallbackMuter* callback_muter() override;
  void LocateMaster(MasterCb done) override;
  std::optional<int64_t> ProgramSessionId(const std::string& program_name) const override;
  // Refused in memory (there is no embedded client) and while the
  // embedded client is being replaced.
  bool CloseSession(int64_t session_id) override;

 private:
  Controller* const controller_;
  const Extras extras_;
  const int64_t start_time_usecs_;
};

class HttpHandler {
 public:
  // (request, master, error, detail): the master is null or empty when the
  // lookup failed.
  using MasterLocatedHandler =
      std::function<void(const net::HttpRpc::Ptr& rpc,
                         std::shared_ptr<const stub::GetMasterResult> master,
                         ErrorProto::Type error, std::shared_ptr<std::string> detail)>;

  // Registers the four paths at once; nothing unregisters them, so the
  // host's muter must be muted before the handler goes away. `server` is
  // not kept.
  HttpHandler(HttpHandlerHost* host, net::HttpServer* server);
  HttpHandler(const HttpHandler&) = delete;
  HttpHandler& operator=(const HttpHandler&) = delete;

  // Calls `handler` once with the lookup's outcome, on the host's runner.
  void InvokeHttpHandlerAfterLocatingMaster(const net::HttpRpc::Ptr& rpc,
                                            MasterLocatedHandler handler);

  void GetTolvaneMasterDetailsHandler(const net::HttpRpc::Ptr& rpc,
                                      std::shared_ptr<const stub::GetMasterResult> master,
                                      ErrorProto::Type error, std::shared_ptr<std::string> detail);
  void GetLockDetailsHttpHandler(const net::HttpRpc::Ptr& rpc,
                                 std::shared_ptr<const stub::GetMasterResult> master,
                                 ErrorProto::Type error, std::shared_ptr<std::string> detail);
  std::shared_ptr<stub::TolvaneLockInfoResp> GetLockInfoFromDb(
      const stub::TolvaneLockInfoReq& req) const;
  void CloseSessionHttpHandler(const net::HttpRpc::Ptr& rpc);
  // The status page (http_status_page.cc).
  void DefaultHandlerAfterMasterLocated(const net::HttpRpc::Ptr& rpc,
                                        std::shared_ptr<const stub::GetMasterResult> master,
                                        ErrorProto::Type error,
                                        std::shared_ptr<std::string> detail);

  // Whether a request may change this node's state: a peer on this node,
  // a POST, and not sent by another site's page in a browser. Answers the
  // refusal itself.
  static bool AllowStateChange(const net::HttpRpc::Ptr& rpc);
  // A plain-text reply that browsers do not sniff into HTML.
  static void SendText(const net::HttpRpc::Ptr& rpc, net::HttpRpc::Response::StatusCode code,
                       const std::string& text);

 private:
  // Wraps fn with the host's muter, then queues every call on its runner.
  template <typename... Args>
  std::function<void(Args...)> OnRunner(std::function<void(Args...)> fn) const;

  HttpHandlerHost* const host_;
};

}  // namespace velantra::tolvane::server
