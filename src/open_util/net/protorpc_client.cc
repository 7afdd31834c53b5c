#include "open_util/net/protorpc_client.h"

#include <arpa/inet.h>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>

#include "open_util/base/acm_random.h"
#include "open_util/base/aes_encryptor_interface.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/notification_service/notification_service.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/storage/binary_log.h"
#include "open_util/thread/closure_runner.h"

DEFINE_bool(protorpc_client_allow_missing_required_fields_in_arg, false,
            "If set, allows missing required fields in the argument. Error "
            "checks will be performed on the server side.");
DECLARE_int32(sunrpc_max_message_size);

namespace velantra::net {

using google::protobuf::Closure;
using google::protobuf::Message;
using google::protobuf::MethodDescriptor;
using notification_service::NotificationServiceSingleton;
using storage::BinaryLog;

std::atomic<int64_t> ProtoRpcClient::request_id_generator_{0};

std::shared_ptr<ZeroCopyBuffer> FrameProtoRpcHeader(const Message& header) {
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  const uint32_t placeholder = 0;
  zcbuf->Append(reinterpret_cast<const char*>(&placeholder), 4);
  CHECK(header.SerializeToZeroCopyStream(zcbuf->MakeProtoSerializer().get()));
  const uint32_t length = htonl(static_cast<uint32_t>(zcbuf->size() - 4));
  zcbuf->Replace(0, reinterpret_cast<const char*>(&length), 4);
  return zcbuf;
}

ProtoRpcRequestHeader RequestHeaderForLog(const ProtoRpcRequestHeader& header) {
  ProtoRpcRequestHeader copy = header;
  copy.clear_auth_token();
  return copy;
}

namespace {

bool BinaryLogOn() {
  return BinaryLog::global_writer_ != nullptr && FLAGS_binary_log_protorpc_verbosity > 0;
}

}  // namespace

ProtoRpcClient::ProtoRpcClient(Transport::Ptr transport, int64_t incarnation_id,
                               int64_t cluster_id, std::shared_ptr<thread::ClosureRunner> runner,
                               int64_t constituent_id,
                               EncryptionPairGetter encryption_pair_getter,
                               AuthTokenGetter auth_token_getter)
    : transport_(std::move(transport)),
      incarnation_id_(incarnation_id >= 0
                          ? incarnation_id
                          : static_cast<int64_t>(
                                static_cast<uint64_t>(
                                    ACMRandom(ACMRandom::HostnamePidTimeSeed()).Next64()) >>
                                1)),
      constituent_id_(constituent_id),
      cluster_id_(cluster_id),
      runner_(std::move(runner)),
      encryption_pair_getter_(std::move(encryption_pair_getter)),
      auth_token_getter_(std::move(auth_token_getter)),
      slicer_(std::make_shared<ProtoRPCEncryptionSlicer>(runner_)) {}

ProtoRpcClient::~ProtoRpcClient() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ProtoRpcClient::CallMethod(const MethodDescriptor* method,
                                google::protobuf::RpcController* controller,
                                const Message* request, Message* response, Closure* done) {
  CHECK(done);
  ProtoRpc::Ptr rpc(static_cast<ProtoRpc*>(controller)->weak_self());
  rpc->MaybePrintTrace("ProtoRpc: CallMethod");
  rpc->set_done(done);
  ProtoRpc::Request* req = rpc->mutable_request();
  ProtoRpcRequestHeader* header = req->mutable_header();

  header->set_service_name(method->service()->full_name());
  header->set_method_name(method->name());
  ProtoRpcId* id = header->mutable_protorpc_id();
  id->set_incarnation_id(incarnation_id_);
  id->set_request_id(request_id_generator_.fetch_add(1));
  if (cluster_id_ >= 0) id->set_cluster_id(cluster_id_);
  if (constituent_id_ >= 0) id->set_constituent_id(constituent_id_);

  if (req->TimeoutMsecs() < 0) req->SetTimeoutMsecs(ProtoRpc::GetMethodTimeoutMsecs(method));

  req->set_serialized_arg_proto(std::make_shared<ZeroCopyBuffer>());
  if (FLAGS_protorpc_client_allow_missing_required_fields_in_arg) {
    CHECK(request->SerializePartialToZeroCopyStream(
        rpc->mutable_request()->serialized_arg_proto()->MakeProtoSerializer().get()));
  } else {
    CHECK(request->SerializeToZeroCopyStream(
        rpc->mutable_request()->serialized_arg_proto()->MakeProtoSerializer().get()));
  }
  req->set_arg_proto(const_cast<Message*>(request));
  header->set_arg_proto_size(static_cast<int32_t>(req->serialized_arg_proto()->size()));
  if (req->arg_payload()) {
    header->set_arg_payload_size(static_cast<int32_t>(req->arg_payload()->size()));
  }

  auto* notifier = NotificationServiceSingleton::notification_service_;
  if (FLAGS_protorpc_enable_progress_notification && rpc->progress_notification_cb() &&
      notifier) {
    header->set_notification_listen_port(notifier->GetListenPort());
    notification_service::EntityIdProto entity;
    *entity.mutable_protorpc_id() = header->protorpc_id();
    ProtoRpc::ProgressNotificationCallback cb = rpc->progress_notification_cb();
    rpc->set_notification_registration_id(notifier->RegisterEntity(
        entity, [cb](std::shared_ptr<const ZeroCopyBuffer>) { cb(); }));
  }

  const auto& mopts = method->options();
  const auto& sopts = method->service()->options();
  if (!req->timeout_exponential_backoff()) {
    if (mopts.HasExtension(timeout_exponential_backoff)) {
      req->set_timeout_exponential_backoff(mopts.GetExtension(timeout_exponential_backoff));
    } else if (sopts.HasExtension(default_timeout_exponential_backoff)) {
      req->set_timeout_exponential_backoff(
          sopts.GetExtension(default_timeout_exponential_backoff));
    }
  }
  if (!req->timeout_max_retries()) {
    if (mopts.HasExtension(timeout_max_retries)) {
      req->set_timeout_max_retries(mopts.GetExtension(timeout_max_retries));
    } else if (sopts.HasExtension(default_timeout_max_retries)) {
      req->set_timeout_max_retries(sopts.GetExtension(default_timeout_max_retries));
    }
  }
  if (!req->enable_retry_on_connection_termination()) {
    if (mopts.HasExtension(enable_retry_on_connection_termination)) {
      req->set_enable_retry_on_connection_termination(
          mopts.GetExtension(enable_retry_on_connection_termination));
    } else if (sopts.HasExtension(default_enable_retry_on_connection_termination)) {
      req->set_enable_retry_on_connection_termination(
          sopts.GetExtension(default_enable_retry_on_connection_termination));
    }
  }

  rpc->mutable_response()->set_result_proto(response);

  if (!header->has_compression_type()) {
    if (mopts.HasExtension(compression_type)) {
      req->EnableCompression(mopts.GetExtension(compression_type));
    } else if (sopts.HasExtension(default_compression_type)) {
      req->EnableCompression(sopts.GetExtension(default_compression_type));
    }
  }

  if (!req->encryption_disabled() && !header->has_encryption_key_locator() &&
      encryption_pair_getter_) {
    if (auto pair = encryption_pair_getter_()) req->EnableEncryption(pair->encryptor, pair->key_locator);
  }

  MaybeSetupAuthentication(rpc);
}

void ProtoRpcClient::MaybeSetupAuthentication(const ProtoRpc::Ptr& rpc) {
  rpc->MaybePrintTrace("ProtoRpc: MaybeSetupAuthentication");
  if (rpc->request()->header().has_auth_token() || !auth_token_getter_) {
    MaybeSetupCompressionAndEncryption(rpc);
    return;
  }
  std::function<void(std::string)> cb = [this, rpc](std::string token) {
    if (!token.empty()) rpc->mutable_request()->EnableAuthentication(std::move(token));
    MaybeSetupCompressionAndEncryption(rpc);
  };
  muter_.Wrap(&cb);
  auth_token_getter_(std::move(cb));
}

void ProtoRpcClient::MaybeSetupCompressionAndEncryption(const ProtoRpc::Ptr& rpc) {
  ProtoRpc::Request* req = rpc->mutable_request();
  ProtoRpcRequestHeader* header = req->mutable_header();
  if (!header->has_compression_type() && !header->has_encryption_key_locator()) {
    VLOG(100) << "Not encrypting RPC: " << header->service_name() << "." << header->method_name()
              << transport_->ServerDescription();
    SendRequest(rpc);
    return;
  }
  if (transport_->IsLocalServer()) {
    header->clear_compression_type();
    header->clear_encryption_key_locator();
    req->set_encryptor(nullptr);
    SendRequest(rpc);
    return;
  }
  auto morphed = req->serialized_arg_proto()->MakeClone();
  if (req->arg_payload()) morphed->Append(*req->arg_payload());
  req->set_morphed_arg_zcbuf(std::move(morphed));
  std::function<void()> step = [this, rpc]() { TransformRequestBody(rpc); };
  muter_.Wrap(&step);
  if (runner_) {
    runner_->ExecuteOrAdd(std::move(step));
  } else {
    step();
  }
}

void ProtoRpcClient::TransformRequestBody(const ProtoRpc::Ptr& rpc) {
  ProtoRpc::Request* req = rpc->mutable_request();
  ProtoRpcRequestHeader* header = req->mutable_header();
  if (header->has_encryption_key_locator() &&
      transport_->IsTransportSecure(header->service_name(), header->method_name())) {
    VLOG(100) << "Explicilty not encrypting as transport is already secure.";
    header->clear_encryption_key_locator();
  }
  if (header->has_compression_type()) {
    rpc->MaybePrintTrace("ProtoRpc: Compressing data");
    req->set_morphed_arg_zcbuf(req->morphed_arg_zcbuf()->Compress(header->compression_type()));
  }
  if (header->has_encryption_key_locator()) {
    VLOG(100) << "Encrypting RPC: " << header->service_name() << "." << header->method_name()
              << transport_->ServerDescription();
    rpc->MaybePrintTrace("ProtoRpc: Encrypting data");
    std::function<void(std::shared_ptr<ZeroCopyBuffer>)> done =
        [this, rpc](std::shared_ptr<ZeroCopyBuffer> encrypted) {
          rpc->mutable_request()->set_morphed_arg_zcbuf(std::move(encrypted));
          SendRequest(rpc);
        };
    muter_.Wrap(&done);
    slicer_->Encrypt(rpc, req->morphed_arg_zcbuf(), true, req->encryption_mode_override(),
                     std::move(done));
    return;
  }
  VLOG(100) << "Not encrypting RPC: " << header->service_name() << "." << header->method_name()
            << " to server " << transport_->ServerDescription();
  SendRequest(rpc);
}

void ProtoRpcClient::WriteBinaryLog(const ProtoRpc::Ptr& rpc, bool request) {
  ProtoRpcBinaryLogHeader log_header;
  const auto& conn = rpc->connection_handle();
  if (!request && conn && conn->remote_endpoint()) {
    log_header.set_peer_transport_endpoint(conn->remote_endpoint()->ToString());
    if (conn->local_endpoint()) {
      log_header.set_local_transport_endpoint(conn->local_endpoint()->ToString());
    }
  } else {
    log_header.set_peer_transport_endpoint(transport_->ServerDescription());
  }
  auto record = std::make_shared<BinaryLog::Record>();
  const auto& req = *rpc->request();
  // Bodies of encrypted calls stay out of the log: only their sizes, which
  // the headers carry.
  const bool encrypted = req.header().has_encryption_key_locator();
  if (request) {
    record->time_usecs = req.ClientSendTimeUsecs();
    record->AppendElement(log_header);
    record->AppendElement(RequestHeaderForLog(req.header()));
    if (!encrypted && req.arg_proto()) {
      record->AppendElement(req.arg_proto()->GetDescriptor(), req.serialized_arg_proto());
    }
  } else {
    record->time_usecs = WallTime::NowUsecs();
    record->AppendElement(log_header);
    const auto& resp = *rpc->response();
    record->AppendElement(resp.header());
    const bool with_result =
        resp.Status() == ProtoRpcStatus::kNoError ||
        (resp.Status() == ProtoRpcStatus::kAppError && resp.result_with_app_error());
    if (!encrypted && with_result && resp.result_proto()) record->AppendElement(*resp.result_proto());
  }
  if (BinaryLog::Writer* writer = BinaryLog::global_writer_) writer->Write(record);
}

void ProtoRpcClient::SendRequest(const ProtoRpc::Ptr& rpc) {
  rpc->MaybePrintTrace("ProtoRpc: SendRequest");
  ProtoRpc::Request* req = rpc->mutable_request();
  if (req->TimeoutMsecs() >= 0 && req->num_timeout_retries() > 0 &&
      req->timeout_exponential_backoff().value_or(false)) {
    const int64_t doubled = 2 * static_cast<int64_t>(req->TimeoutMsecs());
    req->SetTimeoutMsecs(static_cast<int32_t>(std::min<int64_t>(doubled, INT32_MAX)));
  }
  req->mutable_header()->set_client_send_time_usecs(WallTime::NowUsecs());
  if (BinaryLogOn()) WriteBinaryLog(rpc, true);

  auto buffer = FrameProtoRpcHeader(req->header());
  if (req->morphed_arg_zcbuf()) {
    buffer->Append(*req->morphed_arg_zcbuf());
  } else {
    buffer->Append(*req->serialized_arg_proto());
    if (req->arg_payload()) buffer->Append(*req->arg_payload());
  }
  if (req->on_send_cb()) req->on_send_cb()(this);
  req->set_request_size_bytes(static_cast<int32_t>(buffer->size()));

  Transport::DoneCallback done = [this, rpc](ProtoRpcStatus::Type status,
                                             const std::string& detail,
                                             std::shared_ptr<const TcpConnectionHandle> conn,
                                             std::shared_ptr<ZeroCopyBuffer> response) {
    HandleResponse(rpc, status, detail, std::move(conn), std::move(response));
  };
  muter_.Wrap(&done);
  transport_->SendRequest(std::move(buffer), req->TimeoutMsecs() < 0 ? -1 : req->TimeoutMsecs(),
                          req->enable_retry_on_connection_termination().value_or(true),
                          std::move(done), rpc->trace_cb(), req->GetServiceName(),
                          req->GetMethodName());
}

bool ProtoRpcClient::ParseResponseHeader(ProtoRpc* rpc, ZeroCopyBuffer* response) {
  ProtoRpc::Response* resp = rpc->mutable_response();
  auto fail = [resp](const char* text) {
    resp->SetStatus(ProtoRpcStatus::kTransportError);
    resp->SetErrorDetail(text);
    return false;
  };
  if (response->size() < 4) return fail("Response is less than 4 bytes.");
  uint32_t raw = 0;
  response->CopyToBuffer(reinterpret_cast<char*>(&raw), 0, 4);
  response->Erase(0, 4);
  const int32_t header_size = static_cast<int32_t>(ntohl(raw));
  if (header_size < 0) return fail("Response header size is negative.");
  if (header_size > response->size()) return fail("Response is too short.");
  if (!resp->mutable_header()->ParseFromZeroCopyStream(
          response->MakeProtoParser(0, header_size).get())) {
    return fail("Parsing of response header failed.");
  }
  response->Erase(0, header_size);
  const auto status = resp->Status();
  if (status != ProtoRpcStatus::kNoError && status != ProtoRpcStatus::kAppError) return false;
  if (resp->header().result_proto_size() < 0 || resp->header().result_payload_size() < 0) {
    return fail("Negative result protobuf or payload size.");
  }
  return true;
}

void ProtoRpcClient::ExtractResult(ProtoRpc* rpc, std::shared_ptr<ZeroCopyBuffer> body) {
  ProtoRpc::Response* resp = rpc->mutable_response();
  const auto& header = resp->header();
  const int32_t expected = static_cast<int32_t>(static_cast<uint32_t>(header.result_proto_size()) +
                                                static_cast<uint32_t>(header.result_payload_size()));
  if (body->size() != expected) {
    resp->SetStatus(ProtoRpcStatus::kTransportError);
    resp->SetErrorDetail("Size of response buffer does not match result protobuf+payload size.");
    return;
  }
  if (header.has_result_proto_size()) {
    if (resp->Status() == ProtoRpcStatus::kAppError) resp->set_result_with_app_error(true);
    Message* result = resp->result_proto();
    if (!result || !result->ParseFromZeroCopyStream(
                       body->MakeProtoParser(0, header.result_proto_size()).get())) {
      resp->SetStatus(ProtoRpcStatus::kTransportError);
      resp->SetErrorDetail("Parsing of result protobuf failed.");
      return;
    }
    body->Erase(0, header.result_proto_size());
  }
  if (header.has_result_payload_size()) resp->set_result_payload(std::move(body));
}

void ProtoRpcClient::HandleResponse(const ProtoRpc::Ptr& rpc, ProtoRpcStatus::Type status,
                                    const std::string& detail,
                                    std::shared_ptr<const TcpConnectionHandle> conn,
                                    std::shared_ptr<ZeroCopyBuffer> response) {
  rpc->set_connection_handle(std::move(conn));
  ProtoRpc::Request* req = rpc->mutable_request();
  ProtoRpc::Response* resp = rpc->mutable_response();
  switch (status) {
    case ProtoRpcStatus::kNoError: {
      CHECK(response) << req->GetServiceName() << "::" << req->GetMethodName();
      rpc->MaybePrintTrace("ProtoRpc: HandleResponse");
      resp->set_response_size_bytes(static_cast<int32_t>(response->size()));
      if (!ParseResponseHeader(rpc.get(), response.get())) break;
      const auto& h = req->header();
      if (h.has_compression_type() || h.has_encryption_key_locator()) {
        std::function<void()> step = [this, rpc, response]() {
          FinishTransformedResponse(rpc, response);
        };
        muter_.Wrap(&step);
        if (runner_) {
          runner_->Add(std::move(step));
        } else {
          step();
        }
        return;
      }
      FinishResult(rpc, std::move(response));
      break;
    }
    case ProtoRpcStatus::kTimeout: {
      LOG(WARNING) << "Timeout of " << req->TimeoutMsecs()
                   << "ms for protorpc_id=" << req->GetProtoRpcIdString()
                   << " server=" << transport_->ServerDescription()
                   << " method=" << req->GetMethodName()
                   << (rpc->connection_handle() && rpc->connection_handle()->local_endpoint()
                           ? " Local Endpoint=" +
                                 rpc->connection_handle()->local_endpoint()->ToString()
                           : std::string());
      rpc->MaybePrintTrace("ProtoRpc: Timed out");
      if (req->num_timeout_retries() < req->timeout_max_retries().value_or(0)) {
        req->set_num_timeout_retries(req->num_timeout_retries() + 1);
        if (BinaryLogOn()) {
          ProtoRpcBinaryLogHeader log_header;
          const auto& c = rpc->connection_handle();
          if (c && c->remote_endpoint()) {
            log_header.set_peer_transport_endpoint(c->remote_endpoint()->ToString());
            if (c->local_endpoint()) {
              log_header.set_local_transport_endpoint(c->local_endpoint()->ToString());
            }
          } else {
            log_header.set_peer_transport_endpoint(transport_->ServerDescription());
          }
          ProtoRpcResponseHeader timeout_header;
          *timeout_header.mutable_protorpc_id() = req->header().protorpc_id();
          timeout_header.set_status(ProtoRpcStatus::kTimeout);
          if (BinaryLog::Writer* writer = BinaryLog::global_writer_) {
            writer->Write(WallTime::NowUsecs(), log_header, timeout_header);
          }
        }
        SendRequest(rpc);
        return;
      }
      resp->SetStatus(ProtoRpcStatus::kTimeout);
      if (!detail.empty()) resp->SetErrorDetail(detail);
      break;
    }
    case ProtoRpcStatus::kTransportError:
    case ProtoRpcStatus::kServiceError: {
      slicer_->set_sliced_enc_ver(0);
      rpc->MaybePrintTrace(status == ProtoRpcStatus::kTransportError
                               ? "ProtoRpc: kTransportError"
                               : "ProtoRpc: kServiceError");
      LOG(WARNING) << "Underlying transport reported " << ProtoRpcStatus::Type_Name(status)
                   << " for protorpc_id=" << req->GetProtoRpcIdString()
                   << " method=" << req->GetMethodName()
                   << " server=" << transport_->ServerDescription() << " err_detail=" << detail;
      resp->SetStatus(status);
      if (!detail.empty()) resp->SetErrorDetail(detail);
      break;
    }
    default:
      CHECK(status == ProtoRpcStatus::kTransportError || status == ProtoRpcStatus::kServiceError)
          << "Unexpected error " << ProtoRpcStatus::Type_Name(status);
  }
  MarkCompleted(rpc);
}

void ProtoRpcClient::FinishTransformedResponse(const ProtoRpc::Ptr& rpc,
                                               std::shared_ptr<ZeroCopyBuffer> body) {
  if (rpc->request()->header().has_encryption_key_locator()) {
    rpc->MaybePrintTrace("ProtoRpc: Decrypting data");
    std::function<void(int, std::shared_ptr<ZeroCopyBuffer>)> done =
        [this, rpc](int mode, std::shared_ptr<ZeroCopyBuffer> plain) {
          if (!plain) {
            rpc->mutable_response()->SetStatus(ProtoRpcStatus::kTransportError);
            rpc->mutable_response()->SetErrorDetail(
                "Unable to decrypt response with encryption_ mode " + std::to_string(mode));
            MarkCompleted(rpc);
            return;
          }
          FinishResult(rpc, std::move(plain));
          MarkCompleted(rpc);
        };
    muter_.Wrap(&done);
    slicer_->Decrypt(rpc, std::move(body), false, std::move(done));
    return;
  }
  FinishResult(rpc, std::move(body));
  MarkCompleted(rpc);
}

void ProtoRpcClient::FinishResult(const ProtoRpc::Ptr& rpc, std::shared_ptr<ZeroCopyBuffer> body) {
  const auto& h = rpc->request()->header();
  if (h.has_compression_type()) {
    rpc->MaybePrintTrace("ProtoRpc: Uncompressing data");
    // Bounded like a request on the server: a small body must not expand
    // without limit.
    body = body->UnCompress(h.compression_type(), false, FLAGS_sunrpc_max_message_size);
    if (!body) {
      rpc->mutable_response()->SetStatus(ProtoRpcStatus::kTransportError);
      rpc->mutable_response()->SetErrorDetail("Unable to decompress response");
      return;
    }
  }
  ExtractResult(rpc.get(), std::move(body));
  if (rpc->response()->Status() == ProtoRpcStatus::kNoError && *rpc->mutable_rpc_size_cb()) {
    auto cb = std::move(*rpc->mutable_rpc_size_cb());
    *rpc->mutable_rpc_size_cb() = nullptr;
    cb(rpc->request()->request_size_bytes(), rpc->response()->response_size_bytes());
  }
}

void ProtoRpcClient::MarkCompleted(const ProtoRpc::Ptr& rpc) {
  Closure* done = rpc->release_done();
  rpc->MaybePrintTrace("ProtoRpc: MarkCompleted");
  if (rpc->notification_registration_id() >= 0) {
    if (auto* notifier = NotificationServiceSingleton::notification_service_) {
      notifier->UnregisterEntity(rpc->notification_registration_id());
    }
    rpc->set_notification_registration_id(-1);
  }
  if (BinaryLogOn()) WriteBinaryLog(rpc, false);
  if (done) done->Run();
}

}  // namespace velantra::net
