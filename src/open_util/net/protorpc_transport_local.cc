/*
 * Connects RPC clients and servers in one process through a registry that maps a server name to a
 * function. Start() publishes a function that leads to the server's request handler; SendRequest()
 * looks it up, records a request id, arms an optional timer and posts the call to the event
 * driver. Response and time-out both end in HandleResponse(), where removing the id decides which
 * of them reports to the caller. Each side wraps the callbacks that use its object in a muter,
 * which its destructor mutes and waits for.
 */
#include "open_util/net/protorpc_transport_local.h"

#include <atomic>
#include <unordered_map>

#include <glog/logging.h>

#include "open_util/thread/event_driver.h"

namespace velantra::net {

namespace {

class ServerFuncRegistry {
 public:
  static ServerFuncRegistry* Singleton() {
    // Never deleted, so transports destroyed during process shutdown can still remove their names.
    static ServerFuncRegistry* registry = new ServerFuncRegistry();
    return registry;
  }

  void Register(const std::string& name, LocalServerFunc func) {
    lock_.ExclusiveAcquire();
    // A second registration under the same name replaces the first, and removal goes by name
    // alone, so live servers need distinct names.
    func_map_[name] = std::move(func);
    // Raised while the lock is held, so Lookup() cannot pair a new function with an old version.
    // The change tells clients to drop their cached function.
    version_.fetch_add(1);
    lock_.Release();
  }
  void Remove(const std::string& name) {
    lock_.ExclusiveAcquire();
    // Removing an unknown name leaves the version alone and so causes no needless lookups.
    if (func_map_.erase(name) > 0) version_.fetch_add(1);
    lock_.Release();
  }
  // (function or empty, version read with it).
  std::pair<LocalServerFunc, uint64_t> Lookup(const std::string& name) {
    lock_.SharedAcquire();
    auto it = func_map_.find(name);
    std::pair<LocalServerFunc, uint64_t> result(it == func_map_.end() ? nullptr : it->second,
                                                version_.load());
    lock_.Release();
    return result;
  }
  // Read without the lock, which keeps the check on each send cheap.
  uint64_t version() const { return version_.load(); }

 private:
  thread::SpinLock lock_;
  std::unordered_map<std::string, LocalServerFunc> func_map_;
  std::atomic<uint64_t> version_{0};
};

}  // namespace

ServerProtoRpcTransportLocal::ServerProtoRpcTransportLocal(std::string name)
    : name_(std::move(name)) {}

ServerProtoRpcTransportLocal::~ServerProtoRpcTransportLocal() {
  // The published function captures this object, so callbacks are muted and running ones waited
  // for before the members go away.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  ServerFuncRegistry::Singleton()->Remove(name_);
}

void ServerProtoRpcTransportLocal::RegisterRequestHandler(ProtoRpcServer::RequestHandler handler) {
  request_handler_ = std::move(handler);
}

void ServerProtoRpcTransportLocal::Start() {
  std::function<void(std::shared_ptr<ZeroCopyBuffer>,
                     std::function<void(std::shared_ptr<ZeroCopyBuffer>)>)>
      func = [this](std::shared_ptr<ZeroCopyBuffer> request,
                    std::function<void(std::shared_ptr<ZeroCopyBuffer>)> response_cb) {
        HandleRequest(std::move(request), std::move(response_cb));
      };
  // Must precede the registration, since a client can call the function as soon as it is
  // published.
  muter_.Wrap(&func);
  ServerFuncRegistry::Singleton()->Register(name_, std::move(func));
}

void ServerProtoRpcTransportLocal::HandleRequest(
    std::shared_ptr<ZeroCopyBuffer> request,
    std::function<void(std::shared_ptr<ZeroCopyBuffer>)> response_cb) {
  // A request that arrives before RegisterRequestHandler() ends the process.
  CHECK(request_handler_);
  // Copies of a std::function would each carry their own client callback; the shared holder gives
  // them a single one, so using it through one copy uses it up for all. It is set to null
  // explicitly because a moved-from std::function has an unspecified state.
  auto holder = std::make_shared<std::function<void(std::shared_ptr<ZeroCopyBuffer>)>>(
      std::move(response_cb));
  ProtoRpcServer::ResponseCallback cb = [holder](std::shared_ptr<ZeroCopyBuffer> response,
                                                 std::function<void()> sent) {
    // Handed on at the first call only.
    auto client_cb = std::move(*holder);
    *holder = nullptr;
    if (client_cb) client_cb(std::move(response));
    // Runs on repeated calls too, even though the client gets nothing more.
    if (sent) sent();
  };
  muter_.Wrap(&cb);
  // There is no TCP connection behind a local call, so the connection is null, as is the filter.
  request_handler_(std::move(request), nullptr, std::move(cb), nullptr);
}

ClientProtoRpcTransportLocal::ClientProtoRpcTransportLocal(std::string server_name,
                                                           std::shared_ptr<thread::EventDriver> ed)
    : server_name_(std::move(server_name)), ed_(std::move(ed)) {}

ClientProtoRpcTransportLocal::~ClientProtoRpcTransportLocal() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ClientProtoRpcTransportLocal::SendRequest(std::shared_ptr<ZeroCopyBuffer> request,
                                               int32_t timeout_msecs,
                                               bool /*retry_on_connection_termination*/,
                                               DoneCallback done, TraceCallback trace,
                                               const std::string& /*service_name*/,
                                               const std::string& /*method_name*/) {
  auto* registry = ServerFuncRegistry::Singleton();
  lock_.ExclusiveAcquire();
  // With version 3 cached, a server restart moves the registry on and forces a new lookup. An
  // empty result is looked up again on the next send even if the version stands still.
  if (!cached_server_func_ || cached_registry_version_ != registry->version()) {
    std::tie(cached_server_func_, cached_registry_version_) = registry->Lookup(server_name_);
  }
  LocalServerFunc func = cached_server_func_;
  if (!func) {
    lock_.Release();
    if (trace) trace("Local transport not found");
    // The failure is posted, so done does not run inside SendRequest(). The closure carries its
    // own text and does not touch this object.
    ed_->Add([done = std::move(done), detail = "Server local transport " + server_name_ +
                                               " not found"]() {
      done(ProtoRpcStatus::kTransportError, detail, nullptr, nullptr);
    });
    return;
  }
  const int64_t request_id = next_request_id_++;
  // The id is recorded before the timer or the request is posted, so whichever ends first will
  // find it.
  CHECK(request_id_set_.insert(request_id).second);
  lock_.Release();

  // -1 stands for no timer; a time-out of 0 or less leaves the call without a limit.
  int64_t timer_id = -1;
  if (timeout_msecs > 0) {
    std::function<void()> on_timeout = [this, request_id, done]() {
      // A null response marks the time-out, and -1 is passed because a timer that has fired needs
      // no cancelling.
      HandleResponse(request_id, nullptr, done, -1);
    };
    muter_.Wrap(&on_timeout);
    timer_id = ed_->Add(std::move(on_timeout), timeout_msecs);
  }
  std::function<void(std::shared_ptr<ZeroCopyBuffer>)> response_cb =
      [this, request_id, done, timer_id](std::shared_ptr<ZeroCopyBuffer> response) {
        HandleResponse(request_id, std::move(response), done, timer_id);
      };
  muter_.Wrap(&response_cb);
  ed_->Wrap(&response_cb, false, true, true);
  ed_->Add([func = std::move(func), request = std::move(request),
            response_cb = std::move(response_cb)]() mutable {
    func(std::move(request), std::move(response_cb));
  });
}

void ClientProtoRpcTransportLocal::HandleResponse(int64_t request_id,
                                                  std::shared_ptr<ZeroCopyBuffer> response,
                                                  const DoneCallback& done, int64_t timer_id) {
  lock_.ExclusiveAcquire();
  // Only the first of response and time-out finds the id. If the response to request 5 removes it,
  // a timer already firing gets 0 here and returns, so done runs once.
  if (request_id_set_.erase(request_id) == 0) {
    lock_.Release();
    return;
  }
  lock_.Release();
  if (timer_id >= 0) {
    ed_->Cancel(timer_id);
    // Only the response path passes a real timer id, so a null response here is an error and not a
    // time-out.
    CHECK(response);
  }
  if (response) {
    done(ProtoRpcStatus::kNoError, std::string(), nullptr, std::move(response));
  } else {
    done(ProtoRpcStatus::kTimeout, "Request timed out", nullptr, nullptr);
  }
}

}  // namespace velantra::net
