// Stand-ins and a harness for tests of the RPC framework: a notification
// service that records what it is asked to send, fakes of the key locator,
// the auth-token getter and validator and the encryption-pair getter, an
// echo service, and transports that look remote while running in process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "open_util/base/aes_encryptor_interface.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/notification_service/notification_service.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_testing.pb.h"
#include "open_util/net/protorpc_transport_local.h"
#include "open_util/storage/binary_log.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"

// The pieces form one in-process call path: a stub call enters the RPC client, may pass a wrapper
// that looks remote, crosses the local transport to the server and reaches the echo service, whose
// done closure leads back to a waiter. The key locator and the encryption-pair getter share one
// key and one locator string, so the server can look up what the client used. LocalHarness
// assembles this path, while DirectServerTransport takes the client's place when a test hands
// frames to the server itself. The binary log helper changes process-wide state, so two instances
// must not overlap.
DECLARE_int32(binary_log_protorpc_verbosity);

namespace velantra::net::testing {

// A fixed 32-byte AES key for tests only.
inline const std::string kTestKey = "0123456789abcdef0123456789abcdef";
// Ties the two key fakes together: FakeEncryptionPairGetter puts it in the pair, and
// FakeKeyLocator answers null for any other string.
inline const std::string kTestKeyLocator = "test-key-1";

inline std::shared_ptr<const AESEncryptorInterface> TestEncryptor() {
  // Built on the first call, with the thread-safe initialization of a static local; later callers
  // share the same object.
  static auto encryptor = AESEncryptorInterface::CreatePtr(kTestKey);
  return encryptor;
}

// Keeps sends and registrations under one mutex and runs matching callbacks on the sender's own
// thread, so a test sees their effects as soon as SendNotification returns.
class FakeNotificationService : public notification_service::NotificationServiceInterface {
 public:
  struct Sent {
    notification_service::EntityIdProto entity;
    std::string destination;  // empty for a null endpoint
  };
  explicit FakeNotificationService(int32_t port) : port_(port) {}

  void SendNotification(const notification_service::EntityIdProto& entity,
                        const std::shared_ptr<const TcpEndpoint>& endpoint,
                        const std::shared_ptr<void>&, std::function<void()> done) override {
    // Callbacks are copied out under the lock and run after it is released. The mutex is not
    // recursive, so a callback that registers, unregisters or reads sent() would otherwise
    // deadlock. The price is that a copied callback can still run just after another thread has
    // unregistered it.
    std::vector<std::function<void(std::shared_ptr<const ZeroCopyBuffer>)>> cbs;
    {
      std::lock_guard<std::mutex> l(mu_);
      sent_.push_back({entity, endpoint ? endpoint->ToString() : std::string()});
      for (auto& [id, reg] : registrations_) {
        // Entities match when their serialized bytes are equal, and two registrations of the same
        // entity are both notified.
        if (reg.first.SerializeAsString() == entity.SerializeAsString()) cbs.push_back(reg.second);
      }
    }
    // Each callback gets an empty buffer, not a null pointer, and done follows once they have all
    // returned.
    for (auto& cb : cbs) cb(std::make_shared<const ZeroCopyBuffer>());
    if (done) done();
  }
  int32_t GetListenPort() const override { return port_; }
  int64_t RegisterEntity(const notification_service::EntityIdProto& entity,
                         std::function<void(std::shared_ptr<const ZeroCopyBuffer>)> cb) override {
    std::lock_guard<std::mutex> l(mu_);
    // Ids start at 1 and are not reused, so a stale id cannot remove a later registration.
    registrations_[next_id_] = {entity, std::move(cb)};
    return next_id_++;
  }
  void UnregisterEntity(int64_t id) override {
    std::lock_guard<std::mutex> l(mu_);
    registrations_.erase(id);
    // Counts calls, not removals: unregistering id 1 twice erases one entry but adds 2 here.
    ++unregistered_;
  }
  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> l(mu_);
    return sent_;
  }
  size_t registrations() const {
    std::lock_guard<std::mutex> l(mu_);
    return registrations_.size();
  }
  int unregistered() const {
    std::lock_guard<std::mutex> l(mu_);
    return unregistered_;
  }

 private:
  const int32_t port_;
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
  std::map<int64_t, std::pair<notification_service::EntityIdProto,
                              std::function<void(std::shared_ptr<const ZeroCopyBuffer>)>>>
      registrations_;
  int64_t next_id_ = 1;
  int unregistered_ = 0;
};

// Knows kTestKeyLocator only.
inline ProtoRpcServer::KeyLocator FakeKeyLocator(std::atomic<int>* calls = nullptr) {
  // The counter is captured as a raw pointer and must outlive the returned locator. The answer is
  // given before the locator returns, and an unknown locator yields a null encryptor, not an
  // error.
  return [calls](std::string locator,
                 std::function<void(std::shared_ptr<const AESEncryptorInterface>)> done) {
    if (calls) ++*calls;
    done(locator == kTestKeyLocator ? TestEncryptor() : nullptr);
  };
}

inline ProtoRpcClient::EncryptionPairGetter FakeEncryptionPairGetter() {
  return []() {
    // Each call makes a fresh pair, so a caller that changes its pair does not affect the next
    // one; the encryptor inside is shared.
    auto pair = std::make_shared<EncryptionPair>();
    pair->key_locator = kTestKeyLocator;
    pair->encryptor = TestEncryptor();
    return pair;
  };
}

inline ProtoRpcClient::AuthTokenGetter FakeAuthTokenGetter(std::string token) {
  // The token is copied into the closure, and the callback runs inline, before the getter returns.
  return [token](std::function<void(std::string)> cb) { cb(token); };
}

// Accepts "good-token" only.
inline ProtoRpcServer::AuthTokenValidator FakeAuthTokenValidator() {
  return [](const std::string& token, std::function<void(bool, std::shared_ptr<std::string>)> done) {
    if (token == "good-token") {
      done(true, nullptr);
    } else {
      done(false, std::make_shared<std::string>("unknown token"));
    }
  };
}

// Runs the outcome the argument asks for.
class TestEchoService : public EchoService {
 public:
  // Fills the result first and then applies the outcome, so even the failing outcomes start from a
  // populated result. The argument's outcome selects the ending; values without a case, such as 0,
  // finish normally.
  void Echo(google::protobuf::RpcController* controller, const EchoArg* arg, EchoResult* result,
            google::protobuf::Closure* done) override {
    auto* rpc = static_cast<ProtoRpc*>(controller);
    ++calls_;
    result->set_data(arg->data());
    result->set_authenticated(rpc->request()->authenticated());
    // Without a request payload the size field is left unset, which lets a test tell a missing
    // payload from one that was measured.
    if (rpc->request()->arg_payload()) {
      result->set_arg_payload_size(static_cast<int32_t>(rpc->request()->arg_payload()->size()));
    }
    // -1 hands back the request's own payload, shared and not copied, and possibly null. A
    // positive number builds that many bytes, so 3 gives "rrr". With 0 or a value below -1 no
    // payload is set.
    if (arg->result_payload() == -1) {
      rpc->mutable_response()->set_result_payload(rpc->request()->arg_payload());
    } else if (arg->result_payload() > 0) {
      auto payload = std::make_shared<ZeroCopyBuffer>();
      payload->Append(std::string(arg->result_payload(), 'r'));
      rpc->mutable_response()->set_result_payload(payload);
    }
    switch (arg->outcome()) {
      case 1:
        rpc->mutable_response()->SetAppError(arg->app_error());
        break;
      case 2:
        // Same error as outcome 1, but the response is also flagged to carry the result along with
        // it.
        rpc->mutable_response()->SetAppError(arg->app_error());
        rpc->mutable_response()->set_result_with_app_error(true);
        break;
      case 3:
        rpc->SetFailed("failed on purpose");
        break;
      case 4:
        rpc->mutable_response()->SetMethodErrorReason(ProtoRpcStatus::kEncryptionKeyNotFound);
        break;
      case 6:
        rpc->mutable_response()->SetMethodErrorReason(ProtoRpcStatus::kMethodNotFound);
        break;
      // Returns without running done, so the call stays open until ReleaseHeld() or the destructor
      // runs the closure. The stored rpc pointer is not owned and is good only as long as the
      // call's object lives.
      case 5: {
        std::lock_guard<std::mutex> l(mu_);
        held_.push_back(done);
        last_rpc_ = rpc;
        return;
      }
      default:
        break;
    }
    done->Run();
  }
  void StrictEcho(google::protobuf::RpcController*, const Strict* arg, EchoResult* result,
                  google::protobuf::Closure* done) override {
    ++calls_;
    result->set_data(std::to_string(arg->value()));
    done->Run();
  }
  // Parks the closure as outcome 5 of Echo does, but leaves last_rpc() unchanged and the result
  // untouched.
  void Hang(google::protobuf::RpcController*, const EchoArg*, EchoResult*,
            google::protobuf::Closure* done) override {
    ++calls_;
    std::lock_guard<std::mutex> l(mu_);
    held_.push_back(done);
  }
  // Ends the calls that are still held, so that no closure is dropped. It takes no lock, which
  // relies on no handler running at this point.
  ~TestEchoService() override {
    for (auto* d : held_) d->Run();
  }
  int calls() const { return calls_.load(); }
  // Runs the done closures of held calls.
  void ReleaseHeld() {
    // The list is swapped out under the lock and run outside it, because a finished call may lead
    // to a new one that needs the same mutex. A second release finds an empty list and does not
    // run a closure twice.
    std::vector<google::protobuf::Closure*> held;
    {
      std::lock_guard<std::mutex> l(mu_);
      held.swap(held_);
    }
    for (auto* d : held) d->Run();
  }
  // Null until a call with outcome 5 has arrived.
  ProtoRpc* last_rpc() {
    std::lock_guard<std::mutex> l(mu_);
    return last_rpc_;
  }

 private:
  std::atomic<int> calls_{0};
  std::mutex mu_;
  std::vector<google::protobuf::Closure*> held_;
  ProtoRpc* last_rpc_ = nullptr;
};

// A local client transport that reports a remote, insecure server, so that
// the client compresses and encrypts.
class RemoteLookingClientTransport : public ProtoRpcClient::Transport {
 public:
  explicit RemoteLookingClientTransport(std::shared_ptr<ProtoRpcClient::Transport> inner)
      : inner_(std::move(inner)) {}
  // Together with IsTransportSecure() this makes the local path look like a plain network
  // connection; the frames still travel through the inner transport.
  bool IsLocalServer() override { return false; }
  std::string ServerDescription() const override { return "remote-looking"; }
  bool IsTransportSecure(const std::string&, const std::string&) override { return false; }
  void SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t timeout_msecs, bool retry,
                   DoneCallback done, TraceCallback trace, const std::string& service,
                   const std::string& method) override {
    ++sends_;
    timeouts_.push_back(timeout_msecs);
    // The copy has to be taken before the request is moved on, and it keeps the frame as the
    // client produced it whatever the receiving side does to the buffer.
    last_request_ = request->MakeDeepCopy();
    inner_->SendRequest(std::move(request), timeout_msecs, retry, std::move(done),
                        std::move(trace), service, method);
  }
  std::atomic<int> sends_{0};
  std::vector<int32_t> timeouts_;
  std::shared_ptr<ZeroCopyBuffer> last_request_;

 private:
  std::shared_ptr<ProtoRpcClient::Transport> inner_;
};

// A server transport that delivers what a test hands it and reports its
// clients as remote.
class DirectServerTransport : public ProtoRpcServer::Transport {
 public:
  explicit DirectServerTransport(bool local = false, int32_t port = 0)
      : local_(local), port_(port) {}
  bool IsLocalClient() override { return local_; }
  int32_t ListenPort() const override { return port_; }
  void RegisterRequestHandler(ProtoRpcServer::RequestHandler handler) override {
    // Has to happen before Deliver(): calling an empty std::function throws.
    handler_ = std::move(handler);
  }
  // Delivers 'frame' and returns the response frame, or null when none
  // arrived by the time the handler returned.
  std::shared_ptr<ZeroCopyBuffer> Deliver(std::shared_ptr<ZeroCopyBuffer> frame,
                                          std::shared_ptr<const TcpConnectionHandle> conn = nullptr,
                                          const ProtoRpcServer::RpcFilterInterface* filter = nullptr) {
    // The slot lives on the heap and is shared with the callback, so a response that comes after
    // Deliver() has returned writes to live memory, not to a dead stack frame. Such a late
    // response is not seen by the caller.
    auto response = std::make_shared<std::shared_ptr<ZeroCopyBuffer>>();
    handler_(std::move(frame), std::move(conn),
             [response](std::shared_ptr<ZeroCopyBuffer> r, std::function<void()> sent) {
               *response = std::move(r);
               // Reports the response as sent at once, since no real write has to finish first.
               if (sent) sent();
             },
             filter);
    return *response;
  }

 private:
  const bool local_;
  const int32_t port_;
  ProtoRpcServer::RequestHandler handler_;
};

// Waits for one call's done closure.
class CallWaiter {
 public:
  // A protobuf NewCallback closure deletes itself after one Run(), so take a new one for each
  // call. It points at this object, which must outlive the call.
  google::protobuf::Closure* closure() {
    return google::protobuf::NewCallback(this, &CallWaiter::Done);
  }
  // Every call ends by its own time-out well before this bound; past it
  // the call was lost, and the test stops with a message instead of hanging.
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate covers both a call that finished before Wait() began and spurious wake-ups.
    CHECK(cv_.wait_for(l, std::chrono::seconds(120), [this] { return done_ > 0; }))
        << "CallWaiter: the call did not complete within 120 s";
  }
  // Lets a test check that a closure ran exactly once, which Wait() does not tell, as it accepts
  // any count above 0.
  int done_count() {
    std::lock_guard<std::mutex> l(mu_);
    return done_;
  }

 private:
  void Done() {
    std::lock_guard<std::mutex> l(mu_);
    ++done_;
    // Notifying with the mutex held keeps the waiter from leaving Wait() before the notification
    // is made, which matters where the CallWaiter sits on the waiting thread's stack.
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int done_ = 0;
};

// Installs a global binary log writer in a temporary directory with the
// protorpc verbosity at 1; Finish() uninstalls it and reads the records.
class ScopedRpcBinaryLog {
 public:
  ScopedRpcBinaryLog() {
    storage::BinaryLog::Writer::Params params;
    params.log_file_path_prefix = dir_.path() + "/rpc";
    params.host_name = "host";
    params.user_name = "user";
    writer_ = std::make_unique<storage::BinaryLog::Writer>(params);
    // The global is a plain pointer and ownership stays with writer_. It is set before the
    // verbosity goes up, so logging is not switched on without a writer; Finish() undoes the two
    // in reverse.
    storage::BinaryLog::global_writer_ = writer_.get();
    FLAGS_binary_log_protorpc_verbosity = 1;
  }
  ~ScopedRpcBinaryLog() {
    // Finish() empties writer_, so a test that already called it does not run it again here.
    // Finish() itself uses writer_ unchecked and may be called once only.
    if (writer_) Finish();
  }
  std::vector<storage::BinaryLog::Record::PtrConst> Finish() {
    FLAGS_binary_log_protorpc_verbosity = 0;
    storage::BinaryLog::global_writer_ = nullptr;
    // The path has to be taken while the writer exists, and the writer is destroyed before the
    // reader opens the file.
    const std::string path = writer_->current_log_file_path();
    writer_.reset();
    storage::BinaryLog::Reader::Params params;
    params.log_file_path = path;
    // The generated pool holds the message types compiled into the test binary, which the reader
    // can use to interpret the records.
    params.descriptor_pool = google::protobuf::DescriptorPool::generated_pool();
    storage::BinaryLog::Reader reader(params);
    std::vector<storage::BinaryLog::Record::PtrConst> records;
    while (auto r = reader.Read()) records.push_back(r);
    return records;
  }

 private:
  // Declared before writer_ and so destroyed after it, which keeps the directory in place while
  // the writer is alive.
  storage::TempDir dir_;
  std::unique_ptr<storage::BinaryLog::Writer> writer_;
};

// A server with the echo service over a local transport, and a client.
struct LocalHarness {
  // Function and runner fields left unset are passed on empty to the server or client.
  struct Options {
    bool remote_looking = true;
    std::shared_ptr<thread::ClosureRunner> client_runner;
    std::shared_ptr<thread::ClosureRunner> crypto_runner;
    ProtoRpcServer::KeyLocator key_locator;
    ProtoRpcClient::EncryptionPairGetter pair_getter;
    ProtoRpcClient::AuthTokenGetter token_getter;
    ProtoRpcServer::AuthTokenValidator validator;
    bool encryption_required = false;
  };

  explicit LocalHarness(Options opts) {
    // The local transport finds servers by name in a process-wide registry, so each harness takes
    // its own: "protorpc_test_0", then "protorpc_test_1".
    static std::atomic<int> counter{0};
    name = "protorpc_test_" + std::to_string(counter++);
    ed = std::make_shared<thread::EventDriver>(2, name);
    server_transport = std::make_shared<ServerProtoRpcTransportLocal>(name);
    server = std::make_unique<ProtoRpcServer>(server_transport, opts.crypto_runner, nullptr,
                                              opts.key_locator, opts.encryption_required,
                                              opts.validator);
    service = std::make_shared<TestEchoService>();
    server->ExportService(service);
    // Comes after the export because Start() publishes the name, and from then on requests can
    // arrive.
    server_transport->Start();
    auto local = std::make_shared<ClientProtoRpcTransportLocal>(name, ed);
    if (opts.remote_looking) {
      // remote stays null when remote_looking is false, so only tests with the wrapper may read
      // its counters.
      remote = std::make_shared<RemoteLookingClientTransport>(local);
      client_transport = remote;
    } else {
      client_transport = local;
    }
    client = std::make_unique<ProtoRpcClient>(client_transport, -1, -1, opts.client_runner, -1,
                                              opts.pair_getter, opts.token_getter);
    stub = std::make_unique<EchoService::Stub>(client.get());
  }
  ~LocalHarness() {
    // Users go before what they use: the stub holds a raw pointer to the client, and the client
    // ends before the server. The client transport is still held by client_transport and has its
    // own reference to the event driver, so ed.reset() drops only this one.
    stub.reset();
    client.reset();
    server.reset();
    server_transport.reset();
    ed.reset();
  }

  // Calls Echo and waits for its end.
  ProtoRpc::Ptr Echo(const EchoArg& arg, EchoResult* result,
                     const std::function<void(ProtoRpc*)>& setup = nullptr) {
    auto rpc = ProtoRpc::CreatePtr(false);
    if (setup) setup(rpc.get());
    // The waiter, arg and result are borrowed by the call, and blocking until done keeps them
    // valid. With outcome 5 this blocks until another thread releases the call or it times out.
    CallWaiter waiter;
    stub->Echo(rpc.get(), &arg, result, waiter.closure());
    waiter.Wait();
    return rpc;
  }

  std::string name;
  std::shared_ptr<thread::EventDriver> ed;
  std::shared_ptr<ServerProtoRpcTransportLocal> server_transport;
  std::unique_ptr<ProtoRpcServer> server;
  std::shared_ptr<TestEchoService> service;
  std::shared_ptr<RemoteLookingClientTransport> remote;
  std::shared_ptr<ProtoRpcClient::Transport> client_transport;
  std::unique_ptr<ProtoRpcClient> client;
  std::unique_ptr<EchoService::Stub> stub;
};

}  // namespace velantra::net::testing
