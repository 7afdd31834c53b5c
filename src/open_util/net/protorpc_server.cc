/*
 * Turns framed protobuf requests into calls on registered services and sends the replies. A
 * request moves through a chain of stages that share one Pending object: header decoding, token
 * check, key lookup, decryption, then decompression, argument parsing and dispatch. Token, key and
 * crypto steps finish through callbacks, so a later stage may run on another thread and long after
 * the earlier one returned. A stage that cannot go on answers with a header-only error and ends
 * the chain, while a finished method runs a closure that serializes, compresses, encrypts and
 * frames the result. One lock guards the services and transports, another the usage counters, and
 * callbacks that capture the server are wrapped by its muter so that destruction can cut them off.
 */
#include "open_util/net/protorpc_server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>

#include "open_util/base/aes_encryptor_interface.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/notification_service/notification_service.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/storage/binary_log.h"
#include "open_util/thread/closure_runner.h"

DEFINE_bool(protorpc_enable_oom_debug, false,
            "If set to true, server will perform expensive operations for memory "
            "accounting. Useful for debugging OOM issues.");
DEFINE_bool(protorpc_server_fatal_on_uncompress_failures, false,
            "If set, server can crash on failures while handling request "
            "uncompression.");
// The flag can change while calls are in flight: the code that subtracts a count is attached to a
// call only when that call was counted, so the totals stay balanced.
DEFINE_bool(protorpc_server_track_memory_usage, false,
            "If set to true, protorpc server will track the memory usage of "
            "unresponded requests.");
DEFINE_bool(protorpc_server_allow_missing_required_fields_in_result, false,
            "If set, allows missing required fields in the result. Error checks "
            "will be performed on the client side.");
// Used here as the upper bound both for a decompressed request body and for parsing the argument
// message.
DECLARE_int32(sunrpc_max_message_size);

namespace velantra::net {

using google::protobuf::Message;
using notification_service::NotificationServiceSingleton;
using storage::BinaryLog;

namespace {

bool BinaryLogOn() {
  return BinaryLog::global_writer_ != nullptr && FLAGS_binary_log_protorpc_verbosity > 0;
}

std::string MethodKey(const ProtoRpcRequestHeader& h) {
  return h.service_name() + "." + h.method_name();
}

// Key for the per-connection call counts, in the form remote->local. An endpoint that is not
// available leaves its side empty, and a null connection gets one shared key.
std::string ConnectionKey(const std::shared_ptr<const TcpConnectionHandle>& conn) {
  if (!conn) return "local_transport";
  auto remote = conn->remote_endpoint();
  auto local = conn->local_endpoint();
  return (remote ? remote->ToString() : std::string()) + "->" +
         (local ? local->ToString() : std::string());
}

// The done closure handed to a method: runs its function once and frees
// itself.
class ExecuteFunctor : public google::protobuf::Closure {
 public:
  explicit ExecuteFunctor(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override {
    // The function is moved to the stack first because the next statement destroys fn_. The object
    // is freed before the function runs, so nothing after that may touch a member.
    auto fn = std::move(fn_);
    delete this;
    fn();
  }

 private:
  std::function<void()> fn_;
};

// Microseconds of a progress interval, clamped to what a 32-bit value holds.
int32_t IntervalUsecs(int32_t secs) {
  // The product is computed in 64 bits because it can exceed 32: 3000 seconds is 3,000,000,000
  // microseconds, which is clamped to 2,147,483,647, or about 35.8 minutes.
  const int64_t usecs = static_cast<int64_t>(secs) * 1000000;
  return static_cast<int32_t>(std::clamp<int64_t>(usecs, INT32_MIN, INT32_MAX));
}

}  // namespace

std::atomic<int64_t> ProtoRpcServer::invalid_token_count_{0};

// The slicer is built from the member crypto_runner_, not from the parameter, which has been moved
// from by then; this relies on crypto_runner_ being declared before slicer_. Transports are added
// in the body, once the members are ready, because a request may arrive as soon as a handler is
// registered.
ProtoRpcServer::ProtoRpcServer(const std::vector<Transport::Ptr>& transports,
                               std::shared_ptr<thread::ClosureRunner> crypto_runner,
                               std::shared_ptr<thread::ClosureRunner> request_runner,
                               KeyLocator key_locator, bool encryption_required,
                               AuthTokenValidator auth_validator)
    : crypto_runner_(std::move(crypto_runner)),
      request_runner_(std::move(request_runner)),
      key_locator_(std::move(key_locator)),
      encryption_required_(encryption_required),
      auth_validator_(std::move(auth_validator)),
      slicer_(std::make_shared<ProtoRPCEncryptionSlicer>(crypto_runner_)) {
  for (const auto& t : transports) AddTransport(t);
}

ProtoRpcServer::ProtoRpcServer(Transport::Ptr transport,
                               std::shared_ptr<thread::ClosureRunner> crypto_runner,
                               std::shared_ptr<thread::ClosureRunner> request_runner,
                               KeyLocator key_locator, bool encryption_required,
                               AuthTokenValidator auth_validator)
    : ProtoRpcServer(std::vector<Transport::Ptr>{std::move(transport)}, std::move(crypto_runner),
                     std::move(request_runner), std::move(key_locator), encryption_required,
                     std::move(auth_validator)) {}

ProtoRpcServer::~ProtoRpcServer() {
  // Muting comes first so that no further callback can enter the server, then the wait lets those
  // already running finish. In the reverse order a callback could start after the wait and use
  // members that are being destroyed.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ProtoRpcServer::AddTransport(Transport::Ptr transport) {
  registry_lock_.ExclusiveAcquire();
  transports_.push_back(transport);
  // Taken under the lock, so that the last element is still the one just added. A list iterator
  // stays valid when other transports are appended, which lets the handler keep it.
  TransportPos pos = std::prev(transports_.end());
  registry_lock_.Release();
  RequestHandler handler = [this, pos](std::shared_ptr<ZeroCopyBuffer> frame,
                                       std::shared_ptr<const TcpConnectionHandle> conn,
                                       ResponseCallback response_cb,
                                       const RpcFilterInterface* filter) {
    HandleRequest(pos, std::move(frame), std::move(conn), std::move(response_cb), filter);
  };
  muter_.Wrap(&handler);
  // The muter wraps the inner function and the runner the outer one, so the muter is consulted
  // when the queued work runs and not when it is queued. Local transports skip the runner and are
  // handled on the calling thread.
  if (!transport->IsLocalClient() && request_runner_) {
    request_runner_->Wrap(&handler, false, false, true);
  }
  // Registered after the lock is released, since a request delivered right away needs the registry
  // lock in its later stages.
  transport->RegisterRequestHandler(std::move(handler));
}

void ProtoRpcServer::ExportService(std::shared_ptr<google::protobuf::Service> service,
                                   thread::CallbackMuter* muter, KeyLocator key_locator,
                                   ExportOptions options) {
  // The name is read before the service pointer is moved into the entry. It is the full name with
  // its package, and requests must carry exactly this string in their header.
  const std::string name = service->GetDescriptor()->full_name();
  registry_lock_.ExclusiveAcquire();
  // The entry keeps the service alive but holds the muter as a plain pointer, so the muter must
  // outlive the export.
  registry_[name] = Entry{std::move(service), muter, std::move(key_locator), options};
  registry_lock_.Release();
}

// Exclusive access has to wait for dispatches that hold the lock shared, so on return no
// CallMethod made through the erased entry is still on the stack. Methods that answer later may
// still be pending. An unknown name changes nothing.
void ProtoRpcServer::UnexportService(const std::string& full_service_name) {
  registry_lock_.ExclusiveAcquire();
  registry_.erase(full_service_name);
  registry_lock_.Release();
}

std::vector<uint16_t> ProtoRpcServer::GetListenPorts() const {
  std::vector<uint16_t> ports;
  registry_lock_.SharedAcquire();
  for (const auto& t : transports_) {
    const auto port = static_cast<uint16_t>(t->ListenPort());
    if (port != 0) ports.push_back(port);
  }
  registry_lock_.Release();
  return ports;
}

// Returns a snapshot copied under the lock. Finished calls bring a count down to 0 but leave its
// key in the map.
ProtoRpcServer::ActiveRpcCountMap ProtoRpcServer::active_rpc_count_map() const {
  accounting_lock_.SharedAcquire();
  auto copy = active_rpc_counts_;
  accounting_lock_.Release();
  return copy;
}

ProtoRpcServer::UsageBytesMap ProtoRpcServer::method_to_usage_bytes_map() const {
  accounting_lock_.SharedAcquire();
  auto copy = method_usage_bytes_;
  accounting_lock_.Release();
  return copy;
}

//-----------------------------------------------------------------------------
// Request pipeline

void ProtoRpcServer::Fail(const PendingPtr& p, ProtoRpcStatus::Type status,
                          const std::string& text,
                          std::optional<ProtoRpcStatus::MethodErrorReason> reason) {
  // Reads the callback from p at the time of the call, so once AccountRequest has replaced it, an
  // error reply also takes the request out of the counters. Callers return straight afterwards, as
  // a request gets a single answer.
  RespondWithError(p->local, p->rpc->connection_handle(), status, reason, text, p->sequence_id,
                   p->response_cb);
}

// A caller that receives an entry must release the lock on each way out, and does so before
// calling Fail, so the response callback does not run under the registry lock on those error
// paths.
ProtoRpcServer::Registry::iterator ProtoRpcServer::FindServiceShared(const PendingPtr& p) {
  const std::string& name = p->rpc->request()->header().service_name();
  registry_lock_.SharedAcquire();
  auto it = registry_.find(name);
  if (it == registry_.end()) {
    registry_lock_.Release();
    Fail(p, ProtoRpcStatus::kServiceError, "Service " + name + " not found.");
  }
  return it;
}

void ProtoRpcServer::HandleRequest(TransportPos transport, std::shared_ptr<ZeroCopyBuffer> frame,
                                   std::shared_ptr<const TcpConnectionHandle> conn,
                                   ResponseCallback response_cb,
                                   const RpcFilterInterface* filter) {
  // The number is taken before any check, so a malformed frame also has an id for its error reply
  // in the binary log. The first request gets 1.
  const int64_t sequence_id = request_counter_.fetch_add(1) + 1;
  const bool local = (*transport)->IsLocalClient();
  if (FLAGS_protorpc_enable_oom_debug) frame = frame->MakeDeepCopy();
  auto fail = [&](const char* text) {
    RespondWithError(local, conn, ProtoRpcStatus::kTransportError, std::nullopt, text,
                     sequence_id, response_cb);
  };
  if (frame->size() < 4) return fail("Request buffer is smaller than 4 bytes.");
  // Measured before the prefix is removed, so the reported request size covers prefix, header and
  // body.
  const int64_t frame_size = frame->size();
  uint32_t raw = 0;
  frame->CopyToBuffer(reinterpret_cast<char*>(&raw), 0, 4);
  frame->Erase(0, 4);
  // The frame starts with the header length as 4 bytes in network order. In a 100-byte frame with
  // prefix 00 00 00 1E, 96 bytes remain after the prefix, the header takes 30 and the body is the
  // other 66. A prefix with its top bit set turns negative here and is refused, which keeps the
  // later comparison and the parser within range.
  const int32_t header_size = static_cast<int32_t>(ntohl(raw));
  if (header_size < 0) return fail("Request header size is negative.");
  if (header_size > frame->size()) return fail("Request header size is larger than request buffer.");

  auto p = std::make_shared<Pending>();
  p->rpc = ProtoRpc::CreatePtr(true);
  p->rpc->set_connection_handle(conn);
  p->rpc->mutable_request()->set_request_size_bytes(
      static_cast<int32_t>(std::min<int64_t>(frame_size, INT32_MAX)));
  p->rpc->mutable_request()->set_server_recv_time_usecs(WallTime::NowUsecs());
  p->sequence_id = sequence_id;
  p->transport = transport;
  p->local = local;
  p->response_cb = std::move(response_cb);
  ProtoRpcRequestHeader* header = p->rpc->mutable_request()->mutable_header();
  if (!header->ParseFromZeroCopyStream(frame->MakeProtoParser(0, header_size).get())) {
    return Fail(p, ProtoRpcStatus::kTransportError, "Parsing of request header failed.");
  }
  // The names are known only after the header is parsed, and the check comes before token, key or
  // body work is spent on a call this transport may not carry.
  if (filter && !filter->IsApiAllowed(header->service_name(), header->method_name())) {
    return Fail(p, ProtoRpcStatus::kTransportError, "Unexpected api on transport.");
  }
  // Must follow the setting of the receive time, which serves as the starting point for spacing
  // out notifications.
  InstallProgressNotifier(p->rpc);
  frame->Erase(0, header_size);
  p->body = std::move(frame);
  HandleRequestAuthentication(std::move(p));
}

void ProtoRpcServer::HandleRequestAuthentication(PendingPtr p) {
  const auto& header = p->rpc->request()->header();
  // A request without a token, or a server without a validator, goes on unauthenticated. The
  // refusal comes at dispatch, and only for services exported with require_authentication.
  if (!header.has_auth_token() || !auth_validator_) {
    HandleRequestCompressionAndEncryption(std::move(p));
    return;
  }
  std::function<void(bool, std::shared_ptr<std::string>)> done =
      [this, p](bool valid, std::shared_ptr<std::string> reason) {
        if (valid) {
          // A rejected token does not stop the request; it only leaves the authenticated mark
          // unset. fetch_add returns the count before the increment, so the values 0, 10, 20 are
          // the ones that log.
          p->rpc->mutable_request()->set_authenticated(true);
        } else if (invalid_token_count_.fetch_add(1) % 10 == 0) {
          LOG(ERROR) << "Invalid request auth token" << " reason: " << (reason ? *reason : "");
        }
        HandleRequestCompressionAndEncryption(p);
      };
  muter_.Wrap(&done);
  auth_validator_(header.auth_token(), std::move(done));
}

void ProtoRpcServer::HandleRequestCompressionAndEncryption(PendingPtr p) {
  const auto& header = p->rpc->request()->header();
  // Plain requests continue on the current thread and avoid the hop to the crypto runner.
  if (!header.has_encryption_key_locator() && !header.has_compression_type()) {
    HandleRemainingRequest(std::move(p));
    return;
  }
  KeyLocator locator = key_locator_;
  if (header.has_encryption_key_locator()) {
    // A locator given at export takes precedence over the server's own. It is copied under the
    // lock and called after the release, because it may take long or run its continuation at once,
    // and that continuation takes the same lock again.
    auto it = FindServiceShared(p);
    if (it == registry_.end()) return;
    if (it->second.key_locator) locator = it->second.key_locator;
    registry_lock_.Release();
  }
  std::function<void(std::shared_ptr<const AESEncryptorInterface>)> cont =
      [this, p](std::shared_ptr<const AESEncryptorInterface> encryptor) {
        p->rpc->mutable_request()->set_encryptor(std::move(encryptor));
        HandleRemainingRequest(p);
      };
  muter_.Wrap(&cont);
  if (crypto_runner_) crypto_runner_->Wrap(&cont, false, true, true);
  // Without a locator the encryptor is null. An encrypted request is then answered with
  // kEncryptionKeyNotFound in the next stage, while one that is only compressed carries on.
  if (!locator) {
    cont(nullptr);
  } else {
    locator(header.encryption_key_locator(), std::move(cont));
  }
}

void ProtoRpcServer::HandleRemainingRequest(PendingPtr p) {
  const auto& header = p->rpc->request()->header();
  if (!header.has_encryption_key_locator()) {
    // Local callers are exempt from the encryption requirement because their requests do not leave
    // the process.
    if (encryption_required_ && !p->local) {
      return Fail(p, ProtoRpcStatus::kMethodError, "Encryption key not found",
                  ProtoRpcStatus::kEncryptionKeyNotFound);
    }
    HandleRemainingRequestAfterDecryption(std::move(p), std::nullopt);
    return;
  }
  if (!p->rpc->request()->encryptor()) {
    return Fail(p, ProtoRpcStatus::kMethodError, "Encryption key not found",
                ProtoRpcStatus::kEncryptionKeyNotFound);
  }
  std::function<void(int, std::shared_ptr<ZeroCopyBuffer>)> done =
      [this, p](int mode, std::shared_ptr<ZeroCopyBuffer> plain) {
        // Failure is signalled by mode -1 or by a missing buffer. Otherwise the mode is kept with
        // the call, so the response is encrypted with the same mode the request used.
        if (mode == -1 || !plain) {
          return Fail(p, ProtoRpcStatus::kTransportError, "Unable to decrypt request");
        }
        p->body = std::move(plain);
        HandleRemainingRequestAfterDecryption(p, static_cast<AESEncryptorMode>(mode));
      };
  muter_.Wrap(&done);
  // The encrypted body is moved out of the shared state, so p does not keep it alive during
  // decryption; the callback puts the plain body in its place.
  auto body = std::move(p->body);
  slicer_->Decrypt(p->rpc, std::move(body), true, std::move(done));
}

void ProtoRpcServer::HandleRemainingRequestAfterDecryption(PendingPtr p,
                                                           std::optional<AESEncryptorMode> mode) {
  ProtoRpc::Ptr rpc = p->rpc;
  const auto& header = rpc->request()->header();
  // Decompression follows decryption because the body was compressed before it was encrypted, the
  // same order the response path uses.
  if (header.has_compression_type()) {
    // The output is bounded by the largest message we accept, and a body
    // that does not decompress is answered, never fatal: any peer could
    // otherwise end the server.
    auto plain = p->body->UnCompress(header.compression_type(), false,
                                     FLAGS_sunrpc_max_message_size);
    if (!plain) {
      if (FLAGS_protorpc_server_fatal_on_uncompress_failures) {
        LOG(ERROR) << "Uncompression of request failed for " << MethodKey(header);
      }
      return Fail(p, ProtoRpcStatus::kTransportError, "Unable to uncompress request");
    }
    p->body = std::move(plain);
  }

  // Looked up afresh even if an earlier stage found the service, since the lock was not held in
  // between and the service may have been unexported or replaced. From here the lock stays held
  // until dispatch returns.
  auto it = FindServiceShared(p);
  if (it == registry_.end()) return;
  const Entry& entry = it->second;
  google::protobuf::Service* service = entry.service.get();
  const auto* method = service->GetDescriptor()->FindMethodByName(header.method_name());
  if (!method) {
    registry_lock_.Release();
    return Fail(p, ProtoRpcStatus::kMethodError, "Method " + header.method_name() + " not found.",
                ProtoRpcStatus::kMethodNotFound);
  }
  if (entry.options.require_authentication && !rpc->request()->authenticated()) {
    registry_lock_.Release();
    return Fail(p, ProtoRpcStatus::kMethodError, "Request is not authenticated.");
  }
  // The prototypes supply messages of the method's own types, so arguments can be parsed and
  // results filled without this code knowing those types.
  Message* arg = service->GetRequestPrototype(method).New();
  Message* result = service->GetResponsePrototype(method).New();
  rpc->mutable_request()->set_arg_proto(arg);
  rpc->mutable_response()->set_result_proto(result);

  const int32_t arg_size = header.arg_proto_size();
  // The size comes from the peer and is checked before it bounds the parser.
  if (arg_size < 0 || arg_size > p->body->size()) {
    registry_lock_.Release();
    return Fail(p, ProtoRpcStatus::kTransportError, "Argument protobuf size is incorrect.");
  }
  {
    auto parser = p->body->MakeProtoParser(0, arg_size);
    google::protobuf::io::CodedInputStream coded(parser.get());
    coded.SetTotalBytesLimit(FLAGS_sunrpc_max_message_size);
    // Parsing must succeed and also end exactly at the declared size; a message that stops early
    // is refused, since the payload is located by that size.
    const bool parsed = arg->ParseFromCodedStream(&coded) && coded.ConsumedEntireMessage() &&
                        coded.CurrentPosition() == arg_size;
    if (!parsed) {
      registry_lock_.Release();
      return Fail(p, ProtoRpcStatus::kTransportError, "Parsing of argument protobuf failed.");
    }
  }
  p->body->Erase(0, arg_size);
  // What is left after the argument has to match the declared payload. With a 100-byte body and an
  // argument of 40, only a payload size of 60 passes.
  if (p->body->size() != header.arg_payload_size()) {
    registry_lock_.Release();
    return Fail(p, ProtoRpcStatus::kTransportError, "Incorrect payload size.");
  }
  // A payload declared with size 0 is still handed over, as an empty buffer, so a method can tell
  // it from one that was not declared.
  if (header.has_arg_payload_size()) rpc->mutable_request()->set_arg_payload(std::move(p->body));
  p->body.reset();

  if (BinaryLogOn()) {
    auto record = std::make_shared<BinaryLog::Record>();
    const int64_t recv = rpc->request()->server_recv_time_usecs();
    record->time_usecs = recv < 0 ? WallTime::ApproxNowUsecs() : recv;
    record->AppendElement(MakeBinaryLogHeader(rpc->connection_handle(), p->local, p->sequence_id));
    record->AppendElement(RequestHeaderForLog(header));
    // Bodies of encrypted calls stay out of the log.
    if (!header.has_encryption_key_locator()) record->AppendElement(*arg);
    // The pointer is read once into a local so that the test and the call use the same value. The
    // record is written before dispatch, while the argument is still untouched by the method.
    if (BinaryLog::Writer* writer = BinaryLog::global_writer_) writer->Write(record);
  }
  // Has to come before response_cb is copied below, because it swaps in the wrapper that undoes
  // the counts.
  if (FLAGS_protorpc_server_track_memory_usage) AccountRequest(p);

  const int64_t dispatch_usecs = WallTime::NowUsecs();
  const TransportPos transport = p->transport;
  const bool local = p->local;
  const int64_t sequence_id = p->sequence_id;
  ResponseCallback response_cb = p->response_cb;
  // Captures the few values the reply needs instead of p. The mode is empty for requests that came
  // unencrypted.
  std::function<void()> send = [this, transport, local, rpc, response_cb, sequence_id,
                                dispatch_usecs, mode]() {
    SendResponse(transport, local, rpc, response_cb, sequence_id, dispatch_usecs, mode);
  };
  muter_.Wrap(&send);
  auto* done = new ExecuteFunctor(std::move(send));

  bool dispatched = false;
  std::function<void()> dispatch = [&dispatched, service, method, rpc, arg, result, done]() {
    // Set before the call, so it says whether the method was entered, not whether it has finished.
    // The reference to the local is valid because dispatch runs within this function.
    dispatched = true;
    service->CallMethod(method, rpc.get(), arg, result, done);
  };
  if (entry.muter) entry.muter->Wrap(&dispatch);
  // The shared lock is held across the call, which keeps the service and its muter registered
  // while the method is being entered.
  dispatch();
  registry_lock_.Release();
  // The service's muter suppressed the call, so nobody will run the closure that would have freed
  // itself. It is deleted here and the caller is told the service is gone.
  if (!dispatched) {
    delete done;
    Fail(p, ProtoRpcStatus::kServiceError, "Service " + header.service_name() + " not found.");
  }
}

//-----------------------------------------------------------------------------
// Responses

void ProtoRpcServer::SendResponse(TransportPos /*transport*/, bool local,
                                  const ProtoRpc::Ptr& rpc, ResponseCallback response_cb,
                                  int64_t sequence_id, int64_t dispatch_usecs,
                                  std::optional<AESEncryptorMode> mode) {
  ProtoRpc::Response* resp = rpc->mutable_response();
  const auto status = resp->Status();
  // A method error carries no result, so it takes the header-only error path and skips
  // serialization, compression and encryption.
  if (status == ProtoRpcStatus::kMethodError) {
    std::optional<ProtoRpcStatus::MethodErrorReason> reason;
    if (resp->HasMethodErrorReason()) reason = resp->MethodErrorReason();
    RespondWithError(local, rpc->connection_handle(), status, reason, resp->ErrorDetail(),
                     sequence_id, response_cb);
    return;
  }
  // A method may finish with no error, an application error or a method error; any other status
  // ends the process here.
  CHECK(status == ProtoRpcStatus::kNoError || status == ProtoRpcStatus::kAppError)
      << "Unexpected status " << ProtoRpcStatus::Type_Name(status);
  auto result = std::make_shared<ZeroCopyBuffer>();
  ProtoRpcResponseHeader* header = resp->mutable_header();
  // An application error sends the result only when the method asked for it. Otherwise no sizes
  // are set here, and the task below uses their presence to decide what goes into the body.
  if (status == ProtoRpcStatus::kNoError || resp->result_with_app_error()) {
    if (FLAGS_protorpc_server_allow_missing_required_fields_in_result) {
      // The partial form skips the check for unset required fields. With either form, a failed
      // serialization ends the process.
      CHECK(rpc->response()->result_proto()->SerializePartialToZeroCopyStream(
          result->MakeProtoSerializer().get()));
    } else {
      CHECK(rpc->response()->result_proto()->SerializeToZeroCopyStream(
          result->MakeProtoSerializer().get()));
    }
    header->set_result_proto_size(static_cast<int32_t>(result->size()));
    if (resp->result_payload()) {
      header->set_result_payload_size(static_cast<int32_t>(resp->result_payload()->size()));
    }
  }
  header->set_app_exec_time_usecs(WallTime::NowUsecs() - dispatch_usecs);
  header->set_server_recv_time_usecs(dispatch_usecs);

  if (BinaryLogOn()) {
    auto record = std::make_shared<BinaryLog::Record>();
    record->time_usecs = WallTime::NowUsecs();
    record->AppendElement(MakeBinaryLogHeader(rpc->connection_handle(), local, sequence_id));
    record->AppendElement(*header);
    if (!rpc->request()->header().has_encryption_key_locator() && header->has_result_proto_size()) {
      record->AppendElement(*resp->result_proto());
    }
    if (BinaryLog::Writer* writer = BinaryLog::global_writer_) writer->Write(record);
  }

  // Holding rpc keeps the request header, encryptor and result payload alive until the response
  // has gone out, whichever thread does the work.
  std::function<void()> task = [this, local, rpc, response_cb, result, mode]() {
    auto body = std::make_shared<ZeroCopyBuffer>();
    const auto& h = rpc->response()->header();
    if (h.has_result_proto_size()) body->Append(*result);
    if (h.has_result_payload_size()) body->Append(*rpc->response()->result_payload());
    const auto& req_header = rpc->request()->header();
    // The reply uses the compression type of the request, and compression precedes encryption
    // because encrypted bytes hardly compress.
    if (req_header.has_compression_type()) body = body->Compress(req_header.compression_type(), -1);
    if (!rpc->request()->encryptor()) {
      SendResponseAfterCompressionAndEncryption(local, rpc, response_cb, std::move(body));
      return;
    }
    std::function<void(std::shared_ptr<ZeroCopyBuffer>)> done =
        [this, local, rpc, response_cb](std::shared_ptr<ZeroCopyBuffer> encrypted) {
          SendResponseAfterCompressionAndEncryption(local, rpc, response_cb, std::move(encrypted));
        };
    muter_.Wrap(&done);
    slicer_->Encrypt(rpc, std::move(body), false, mode, std::move(done));
  };
  const auto& req_header = rpc->request()->header();
  // Only compressed or encrypted calls are moved to the crypto runner. Others run inline on the
  // thread that completed the method, already inside the muted send closure, so they need no
  // further wrapping.
  if (crypto_runner_ &&
      (req_header.has_encryption_key_locator() || req_header.has_compression_type())) {
    muter_.Wrap(&task);
    crypto_runner_->Wrap(&task, false, true, true);
  }
  task();
}

void ProtoRpcServer::SendResponseAfterCompressionAndEncryption(bool local,
                                                               const ProtoRpc::Ptr& rpc,
                                                               ResponseCallback response_cb,
                                                               std::shared_ptr<ZeroCopyBuffer> body) {
  auto frame = FrameProtoRpcHeader(rpc->response()->header());
  frame->Append(std::move(*body));
  const int32_t frame_size = static_cast<int32_t>(std::min<int64_t>(frame->size(), INT32_MAX));
  rpc->mutable_response()->set_response_size_bytes(frame_size);
  // Called only for successful calls. It is moved out and cleared first, so it runs at most once
  // and releases what it captured.
  if (rpc->response()->Status() == ProtoRpcStatus::kNoError && *rpc->mutable_rpc_size_cb()) {
    auto cb = std::move(*rpc->mutable_rpc_size_cb());
    *rpc->mutable_rpc_size_cb() = nullptr;
    cb(rpc->request()->request_size_bytes(), frame_size);
  }
  std::function<void()> sent;
  // Response bytes count as in use from here until the transport runs the sent callback. With
  // replies of 300 and 500 bytes outstanding the total and the maximum are both 800; once the
  // first is sent the total drops to 500 and the maximum stays.
  if (FLAGS_protorpc_server_track_memory_usage && !local) {
    const std::string key = MethodKey(rpc->request()->header());
    accounting_lock_.ExclusiveAcquire();
    UsageBytes& usage = method_usage_bytes_[key];
    usage.response_bytes += frame_size;
    usage.max_response_bytes = std::max(usage.max_response_bytes, usage.response_bytes);
    // Released before response_cb is called, since the wrapper made by AccountRequest takes this
    // same lock.
    accounting_lock_.Release();
    sent = [this, key, frame_size]() {
      accounting_lock_.ExclusiveAcquire();
      method_usage_bytes_[key].response_bytes -= frame_size;
      accounting_lock_.Release();
    };
    muter_.Wrap(&sent);
  }
  response_cb(std::move(frame), std::move(sent));
}

void ProtoRpcServer::RespondWithError(bool local,
                                      const std::shared_ptr<const TcpConnectionHandle>& conn,
                                      ProtoRpcStatus::Type status,
                                      std::optional<ProtoRpcStatus::MethodErrorReason> reason,
                                      const std::string& text, int64_t sequence_id,
                                      const ResponseCallback& response_cb) {
  // The reply consists of a header alone and needs neither key nor codec, so it can also answer
  // requests that could not be decrypted or even parsed. It takes plain values instead of a
  // Pending because HandleRequest uses it before one exists.
  ProtoRpcResponseHeader header;
  header.set_status(status);
  if (reason) header.set_method_error_reason(*reason);
  if (!text.empty()) {
    LOG(WARNING) << text;
    header.set_error_detail(text);
  }
  auto frame = FrameProtoRpcHeader(header);
  if (BinaryLogOn()) {
    if (BinaryLog::Writer* writer = BinaryLog::global_writer_) {
      writer->Write(WallTime::NowUsecs(), MakeBinaryLogHeader(conn, local, sequence_id), header);
    }
  }
  response_cb(std::move(frame), nullptr);
}

//-----------------------------------------------------------------------------
// Accounting, binary logging, progress notifications

ProtoRpcBinaryLogHeader ProtoRpcServer::MakeBinaryLogHeader(
    const std::shared_ptr<const TcpConnectionHandle>& conn, bool local,
    int64_t sequence_id) const {
  ProtoRpcBinaryLogHeader h;
  h.set_server_sequence_id(sequence_id);
  if (conn) {
    if (auto remote = conn->remote_endpoint()) h.set_peer_transport_endpoint(remote->ToString());
    if (auto l = conn->local_endpoint()) h.set_local_transport_endpoint(l->ToString());
  } else if (local) {
    h.set_peer_transport_endpoint("local");
  }
  return h;
}

void ProtoRpcServer::AccountRequest(const PendingPtr& p) {
  const auto& header = p->rpc->request()->header();
  const std::string method_key = MethodKey(header);
  const std::string conn_key = ConnectionKey(p->rpc->connection_handle());
  // A negative declared size counts as 0. The value is captured below, so exactly the amount added
  // is subtracted later.
  const int64_t payload = std::max<int32_t>(header.arg_payload_size(), 0);
  accounting_lock_.ExclusiveAcquire();
  ++active_rpc_counts_[conn_key][method_key];
  if (payload > 0) {
    UsageBytes& usage = method_usage_bytes_[method_key];
    usage.request_bytes += payload;
    usage.max_request_bytes = std::max(usage.max_request_bytes, usage.request_bytes);
  }
  accounting_lock_.Release();
  ResponseCallback inner = std::move(p->response_cb);
  // Wraps the original callback, so success and error replies alike undo the counts. The lock is
  // dropped before the inner callback runs, which keeps transport code outside it.
  ResponseCallback wrapper = [this, method_key, conn_key, payload, inner](
                                 std::shared_ptr<ZeroCopyBuffer> frame, std::function<void()> sent) {
    accounting_lock_.ExclusiveAcquire();
    --active_rpc_counts_[conn_key][method_key];
    if (payload > 0) method_usage_bytes_[method_key].request_bytes -= payload;
    accounting_lock_.Release();
    inner(std::move(frame), std::move(sent));
  };
  muter_.Wrap(&wrapper);
  p->response_cb = std::move(wrapper);
}

void ProtoRpcServer::InstallProgressNotifier(const ProtoRpc::Ptr& rpc) {
  auto* service = NotificationServiceSingleton::notification_service_;
  const auto& header = rpc->request()->header();
  if (!FLAGS_protorpc_enable_progress_notification || !service ||
      !header.has_notification_listen_port()) {
    return;
  }
  notification_service::EntityIdProto entity;
  *entity.mutable_protorpc_id() = header.protorpc_id();
  // Notifications go to the address the request came from, but at the port named in its header.
  // Without a connection the destination stays null.
  std::shared_ptr<const TcpEndpoint> destination;
  if (const auto& conn = rpc->connection_handle()) {
    if (auto remote = conn->remote_endpoint()) {
      destination = std::make_shared<const TcpEndpoint>(
          remote->ip(), static_cast<uint16_t>(header.notification_listen_port()));
    }
  }
  const int32_t interval = IntervalUsecs(rpc->request()->MinProgressNotificationIntervalSecs());
  std::shared_ptr<std::atomic<int64_t>> last;
  // Shared through a pointer so that copies of the callback keep one common time. It starts at the
  // receive time, so the first notification also waits a full interval.
  if (interval > 0) {
    last = std::make_shared<std::atomic<int64_t>>(rpc->request()->server_recv_time_usecs());
  }
  rpc->set_progress_notification_cb([service, entity, destination, last, interval]() {
    if (interval > 0) {
      const int64_t now = WallTime::ApproxNowUsecs();
      // With an interval of 2 seconds, a call 1.5 seconds after the last notification is dropped
      // and one at 2 seconds is sent. An interval of 0 or less skips this test and sends on each
      // call.
      if (now - last->load(std::memory_order_relaxed) < interval) return;
      last->store(now, std::memory_order_relaxed);
    }
    service->SendNotification(entity, destination, nullptr, {});
  });
}

}  // namespace velantra::net
