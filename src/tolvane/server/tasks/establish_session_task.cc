/*
 * Turns an EstablishSession call into a stored SessionRecord and a tracked session, or into an
 * application error. RunImpl checks mastership, then the tenant, then the session id, and creates
 * a record only when all three pass. A call whose record already exists for the same tenant ends
 * early with the same id. Otherwise the record is filled step by step, its expiry is computed from
 * fields set before it, and the finished record goes to the SessionTracker.
 */
#include "tolvane/server/tasks/establish_session_task.h"

#include <glog/logging.h>

#include <string>
#include <utility>

#include "open_util/base/string_util.h"
#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/base/peer_identity.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/session_tracker.h"

namespace velantra::tolvane::server {

// The connection may be null or of another kind; dynamic_cast yields null for both, and the caller
// then stores no address.
std::string EstablishSessionTask::ClientIpAddress() const {
  const auto& connection = protorpc_->connection_handle();
  auto* tcp_connection = dynamic_cast<const net::TcpConnectionHandle*>(connection.get());
  if (!tcp_connection || !tcp_connection->remote_endpoint()) return "";
  return tcp_connection->remote_endpoint()->ip().IpAddrStr(false);
}

bool EstablishSessionTask::DecideTenant(std::string* tenant_id) {
  tenant_id->clear();
  // An unset tenant id and one sent empty both become an empty claim; has_tenant_id() tells them
  // apart where it matters. With a certificate for t1, an unset id takes t1, while an empty one is
  // refused as a mismatch.
  const std::string claimed = arg_->has_tenant_id() ? arg_->tenant_id() : std::string();
  const std::shared_ptr<const net::PeerIdentity> identity = protorpc_->peer_identity();
  if (identity) {
    std::string certified;
    if (!PeerIdentityUtil::TenantOfIdentity(*identity, &certified)) {
      LOG(WARNING) << "Refusing a session of client " << arg_->client_name()
                   << ": its certificate names several tenants ("
                   << PeerIdentityUtil::Describe(*identity) << ")";
      SetAppErrorWithoutResult(ErrorProto::kUnauthorized,
                               "Client certificate names more than one tenant.");
      return false;
    }
    if (!certified.empty()) {
      if (arg_->has_tenant_id() && claimed != certified) {
        const std::string detail =
            StringPrintf("Tenant id %s does not match the tenant %s of the client certificate.",
                         claimed.c_str(), certified.c_str());
        LOG(WARNING) << "Refusing a session of client " << arg_->client_name() << ": " << detail;
        SetAppErrorWithoutResult(ErrorProto::kUnauthorized, detail);
        return false;
      }
      *tenant_id = certified;
      return true;
    }
    // A certificate without a tenant may read everything; a tenant it
    // names for itself only narrows that.
    *tenant_id = claimed;
    return true;
  }
  // No certificate and no claim: the session simply has no tenant, whatever the transport.
  if (claimed.empty()) return true;
  // Without a certificate nothing proves the tenant. That is accepted only
  // where the server offers no TLS to prove it with.
  if (controller_->is_in_memory() || !controller_->using_secure_grpc()) {
    LOG(WARNING) << "Session of client " << arg_->client_name() << " takes tenant " << claimed
                 << " as the client sent it: no certificate identity, TLS is off";
    *tenant_id = claimed;
    return true;
  }
  LOG(WARNING) << "Refusing a session of client " << arg_->client_name() << " for tenant "
               << claimed << ": a tenant session must come over secure gRPC";
  SetAppErrorWithoutResult(ErrorProto::kEncryptionRequired,
                           "Secure grpc transport must be used to communicate with Tolvane Server.");
  return false;
}

void EstablishSessionTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                   const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  CHECK(protorpc_);
  if (!controller_->CheckMastershipAndSetAppError(arg_->master_incarnation_id(), protorpc_)) {
    return;
  }
  std::string tenant_id;
  // Comes before an id is generated, so a refused client does not move the generator.
  if (!DecideTenant(&tenant_id)) return;
  const std::string generator_key = DbUtils::GetDbKeyForSessionIdGenerator();
  int64_t session_id = arg_->session_id();
  if (session_id >= 1) {
    // An id beyond the generator was never handed out; a later reservation
    // would hand it to a second client, which would then share this session.
    auto generator = db_wrapper->LookupDbValue(generator_key);
    // Without a generator record nothing has been reserved, so the limit is 0 and each id from 1
    // up is refused. With the generator at 5, id 2 passes and id 50 does not.
    const int64_t last_reserved = generator ? generator->session_id_generator() : 0;
    if (session_id > last_reserved) {
      SetAppErrorWithoutResult(ErrorProto::kMethodError,
                               StringPrintf("Session id %ld was never reserved.",
                                            static_cast<long>(session_id)));
      return;
    }
  } else {
    session_id = GenerateUniqueIdForSession(db_wrapper.get(), generator_key);
    CHECK(session_id > 0);
  }
  const std::string session_db_key = DbUtils::GetDbKeyForSessionRecord(session_id);
  // Looked up through the batch's wrapper, so a retry queued in the same batch as the first call
  // finds the record that call just created.
  if (auto existing = db_wrapper->MutableDbValue(session_db_key)) {
    // A retry comes from the same tenant; anyone else is not handed the id.
    if (existing->session_record().tenant_id() != tenant_id) {
      SetAppErrorWithoutResult(
          ErrorProto::kUnauthorized,
          StringPrintf("Session id %ld belongs to another tenant.", static_cast<long>(session_id)));
      return;
    }
    LOG(INFO) << " Session record is already present for session id:" << session_id
              << " This could happen when establish session is retried because of error.";
    // Returns before AddNewSession, so a retry does not track the session a second time.
    result_->set_session_id(session_id);
    return;
  }
  auto db_value = db_wrapper->CreateNewDbValue(session_db_key);
  SessionRecord* record = db_value->mutable_session_record();
  record->set_session_id(session_id);
  // An empty id is no tenant: stored only as the client sent it.
  if (!tenant_id.empty() || arg_->has_tenant_id()) record->set_tenant_id(tenant_id);
  record->set_client_name(arg_->client_name());
  if (arg_->tolvane_server()) {
    // A node proves itself by its certificate; without one the claim is
    // taken only where the server offers no TLS to prove it with.
    std::string detail;
    // An empty detail means the claim is accepted. CheckNodePeer is given detail to fill with a
    // reason; when it passes, a peer with no identity is still turned down on a server that runs
    // secure gRPC outside memory mode. A refused claim costs only the flag: the session is still
    // created.
    if (!tenant_id.empty()) {
      detail = "it has a tenant";
    } else if (PeerIdentityUtil::CheckNodePeer(*protorpc_, &detail) && !protorpc_->peer_identity() &&
               !controller_->is_in_memory() && controller_->using_secure_grpc()) {
      detail = "no certificate over secure gRPC";
    }
    if (detail.empty()) {
      record->set_tolvane_server(true);
    } else {
      LOG(WARNING) << "Session " << session_id << " of client " << arg_->client_name()
                   << " is not taken as a server's: " << detail;
    }
  }
  record->set_creation_time_msecs(controller_->WallNowUsecs() / 1000);
  if (!controller_->is_in_memory()) {
    const std::string ip = ClientIpAddress();
    if (ip.empty()) {
      LOG(WARNING) << "Session " << session_id << " of client " << arg_->client_name()
                   << " arrived without a TCP connection; its client is not probed.";
    } else {
      record->set_client_ip_address(ip);
      if (arg_->has_client_healthz_port()) {
        const int32_t port = arg_->client_healthz_port();
        // A port is kept only along with an address. 70000 or -1 is dropped with a warning, and
        // the session is still established.
        if (port >= 1 && port <= 65535) {
          record->set_client_healthz_port(port);
        } else {
          LOG(WARNING) << "Session " << session_id << " declared healthz port " << port
                       << ", which is no port; its client is not probed.";
        }
      }
    }
  }
  if (arg_->has_client_session_timeout_msecs()) {
    // Clamped before it is stored, since the expiry sum below would overflow with a timeout near
    // the int64 limit.
    record->set_client_session_timeout_msecs(
        TaskHost::ClampClientSessionTimeoutMsecs(arg_->client_session_timeout_msecs()));
  }
  // GetScaledSessionTimeout takes the record, so the client's own timeout must be set before this
  // line. A timeout of 10000 ms gives an expiry 12500 ms after creation.
  record->set_expiration_time_msec(record->creation_time_msecs() +
                                   controller_->GetScaledSessionTimeout(*record));
  record->set_highest_notification_id(0);
  result_->set_session_id(session_id);
  const std::string line =
      StringPrintf("Creating new session with session id: %ld for client %s.",
                   static_cast<long>(session_id), record->client_name().c_str());
  VLOG(0) << line;
  Trace(mem_tracer, 0, line);
  SessionTracker* tracker = controller_->session_tracker();
  CHECK(tracker);
  tracker->AddNewSession(*record);
}

}  // namespace velantra::tolvane::server
