/*
 * Finds the current master and sets up the client's session with it. GetMasterOp asks one server
 * who the master is and stores an acceptable answer in the client; EstablishSessionOp then reads
 * the master's stub and incarnation id from there, a negative id meaning that no master is known.
 * The set-up goes from lookup to id reservation, establishment and an optional membership check. A
 * failed lookup or RPC leads back to StartImpl after a delay, and an id already reserved is kept.
 * One timer bounds the whole sequence, FinishOnce ends it a single time, and success hands over to
 * a KeepAliveOp.
 */
#include <glog/logging.h>

#include "open_util/misc/program.h"
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "configs/cluster_config.h"
#include "configs/cluster_config.pb.h"
#include "configs/node_config.h"
#include "open_util/base/string_util.h"
#include "open_util/net/ip6_address.h"
#include "util/base/json_util.h"
#include "util/storage/proto_file_util.h"
#include "tolvane/client/ops/client_ops.h"

// In whole seconds; a value below 1 leaves the limit from the client's parameters in force.
DEFINE_int64(tolvane_client_session_setup_timeout_override_secs, 0,
             "Flag to override the default session setup timeout.");
// Makes the set-up ask the server for a one-day session, while the client's own keep-alive
// deadline still uses the normal timeout and so passes first.
DEFINE_bool(tolvane_test_client_session_timeout, false,
            "Set to true if the client side session timeout is being tested.");

namespace velantra::tolvane::client {

using server::stub::EstablishSessionArg;
using server::stub::EstablishSessionResult;
using server::stub::GetMasterArg;
using server::stub::GetMasterResult;
using server::stub::ReserveSessionIdArg;
using server::stub::ReserveSessionIdResult;

// ---------------------------------------------------------------------------
// Master discovery.

Client::GetMasterOp::GetMasterOp(std::shared_ptr<const Context> context, Client* owner,
                                 std::function<void(ErrorProto_Type)> done_cb, int32_t retries)
    : BaseOp(std::move(context), true), owner_(owner), done_cb_(std::move(done_cb)), retries_(retries) {
  // The op's callbacks change the client's master state without taking a lock here, so they must
  // run on the client's own component.
  CHECK(runner().get() == owner_->encapsulated_component_.get())
      << "cr_.get() == owner_->encapsulated_component_.get()";
  // -1 selects the configured endpoint, and 0 and up select a node. Anything lower would stay
  // negative after the modulo and index outside the node list.
  CHECK_GE(retries_, -1) << "retries_ >= -1";
}

// The callbacks hold a bare `this`, so they are muted and the running ones waited for before the
// members go away.
Client::GetMasterOp::~GetMasterOp() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
}

namespace {

// A null endpoint stands for a stub without a remote address. The text goes to the logs and to the
// client's note of whom it asked; nothing connects by it.
std::string EndpointText(const std::shared_ptr<const net::TcpEndpoint>& endpoint) {
  return endpoint ? endpoint->ToString() : std::string("in-process");
}

}  // namespace

// The configuration file is read again on each call, so a changed node list counts from the next
// lookup. Whatever is wrong with the file or the chosen entry, the result is a non-null endpoint,
// with the local server as the fallback.
std::shared_ptr<net::TcpEndpoint> Client::GetMasterOp::GetMasterQueryTolvaneEndPoint() {
  // The flag, when positive, wins over the node's configuration. The same port is used for
  // whichever node is picked, since only an ip is read from the node entries.
  const uint16_t port =
      static_cast<uint16_t>(FLAGS_tolvane_port > 0 ? FLAGS_tolvane_port : owner_->node_config_->tolvane_port());
  // Without a usable configuration the local server is asked: the one the
  // client was given, else the loopback address.
  auto endpoint = std::make_shared<net::TcpEndpoint>(
      owner_->params_.server_ip ? *owner_->params_.server_ip : *net::Ip6Address::Parse("::1"), port);
  const std::string path = !owner_->params_.cached_cluster_config_path.empty()
                               ? owner_->params_.cached_cluster_config_path
                               : configs::CachedClusterConfigPath(*configs::GetNodeConfigProto());
  std::string error;
  auto config = ProtoFileUtil::LoadProtoFromFile<configs::ClusterConfigProto>(path, false, &error);
  // An empty error text together with no config is taken to mean that the file does not exist, as
  // on a node that has not joined a cluster.
  if (!config) {
    LOG(ERROR) << "Could not parse cluster config from " << path << " Error: "
               << (error.empty() ? std::string(" file doesn't exist") : error);
    return endpoint;
  }
  const int n = config->node_vec_size();
  // Returning here also keeps the modulo below from dividing by zero. With a single node there is
  // no other one to turn to.
  if (n <= 1) return endpoint;
  // The reduced value is stored, so later log lines show the node's position: retry count 7 with
  // three nodes becomes 1. A repeat of this op then starts from 1 and picks the same node as long
  // as the list is unchanged.
  retries_ %= n;
  const auto& node = config->node_vec(retries_);
  if (!node.has_ip()) {
    LOG(INFO) << " Node doesnt have IP assigned. Using local host";
    return endpoint;
  }
  auto ip = net::Ip6Address::Parse(node.ip());
  if (!ip) {
    // A damaged entry must not stop discovery: the local server can still
    // name the master.
    LOG(ERROR) << "Node at position " << retries_ << " has an invalid ip " << node.ip() << ". Using local host";
    return endpoint;
  }
  return std::make_shared<net::TcpEndpoint>(*ip, port);
}

// Also the entry point for RetryOp, so the server to ask and its stub are chosen afresh for each
// repeat.
void Client::GetMasterOp::StartImpl() {
  auto arg = std::make_shared<GetMasterArg>();
  arg->set_previous_incarnation_id(owner_->master_incarnation_id_);
  std::shared_ptr<StubInterface> stub;
  std::shared_ptr<const net::TcpEndpoint> asked;
  // The in-process path has one server only: the configured stub.
  if (!owner_->in_memory_ && !owner_->params_.force_master_endpoint && retries_ != -1) {
    asked = GetMasterQueryTolvaneEndPoint();
    LOG(INFO) << " Querying Tolvane Master from EndPoint " << asked->ToString();
    stub = owner_->FetchStub(asked);
  } else {
    // From here on `asked` is only a label for logs and notes. The call goes through the stub, so
    // filling in the configured endpoint does not change where it is sent.
    stub = owner_->endpoint_stub_;
    asked = stub->remote_endpoint();
    if (!asked && !owner_->in_memory_) asked = owner_->server_endpoint_;
  }
  owner_->NoteMasterQuery(EndpointText(asked));
  server::stub::StubDoneCb<GetMasterResult> done = [this, asked](ErrorProto_Type error,
                                                                 std::shared_ptr<std::string> detail,
                                                                 std::shared_ptr<GetMasterResult> result) {
    GetMasterRpcDoneCb(asked, error, detail, result);
  };
  // The muter wraps first and the runner second. The mute check therefore sits inside the hop to
  // the runner and is made when the callback runs there, which covers an op destroyed after the
  // reply came in.
  muter()->Wrap(&done);
  runner()->Wrap(&done, false, true, true);
  VLOG(0) << "Sending GetMaster to : " << EndpointText(asked) << " retries : " << retries_;
  VLOG(2) << "Sending GetMaster to :" << EndpointText(asked) << "retries : " << retries_
          << " node id : " << owner_->node_id_;
  stub->GetMaster(std::move(arg), std::move(done));
}

// Ends in one of three ways: a repeat for transport-mode errors, completion with an error that
// leaves the known master alone, or completion without error. The last also covers an outdated
// answer, after which the client simply keeps the master it has.
void Client::GetMasterOp::GetMasterRpcDoneCb(const std::shared_ptr<const net::TcpEndpoint>& asked,
                                             ErrorProto_Type error, const std::shared_ptr<std::string>& detail,
                                             const std::shared_ptr<GetMasterResult>& result) {
  error_ = error;
  if (error != Error::kNoError) {
    LOG(INFO) << "Discover master rpc to endpoint " << EndpointText(asked) << " failed "
              << Error::ToString(error, detail) << "on node id : " << owner_->node_id_;
    VLOG(0) << "GetMaster rpc returned error: " << Error::ToString(error, detail);
    // The transport may switch its mode on these; ask again.
    if ((error == Error::kEncryptionRequired || error == Error::kAuthenticationError) &&
        num_rpc_retries_ < kMaxRpcRetries) {
      // Allowed while the counter is 0 to 4, so one lookup makes at most six calls with 100 ms
      // between them; after that the error goes to the caller like any other.
      RetryOp();
      return;
    }
    Complete(error);
    return;
  }
  // An older master's word must not replace what a newer one said.
  if (result->incarnation_id() < owner_->master_incarnation_id_) {
    LOG(WARNING) << "Ignoring master " << result->ip_address() << " with incarnation " << result->incarnation_id()
                 << " older than the known " << owner_->master_incarnation_id_;
    // No error, because the client already knows a newer master and the caller can go on with that
    // one. With 12 known, an answer of 11 ends here, while another 12 passes and is stored again.
    Complete(Error::kNoError);
    return;
  }
  std::shared_ptr<StubInterface> stub;
  if (owner_->in_memory_ || owner_->params_.force_master_endpoint) {
    // There is one server to talk to in these modes, so the address in the answer is not used;
    // just its incarnation id is taken over.
    stub = owner_->endpoint_stub_;
  } else {
    auto ip = net::Ip6Address::Parse(result->ip_address());
    // The port is checked before it is narrowed to 16 bits; 65537 would otherwise turn into port
    // 1.
    if (!ip || result->port() <= 0 || result->port() > 65535) {
      LOG(ERROR) << "Master answer with an unusable address: " << result->ShortDebugString();
      Complete(Error::kRetry);
      return;
    }
    auto master = std::make_shared<net::TcpEndpoint>(*ip, static_cast<uint16_t>(result->port()));
    // This comparison decides about the log line alone and looks at the ip, not the port. The stub
    // is fetched and stored in either case.
    const auto current = owner_->master_stub_ ? owner_->master_stub_->remote_endpoint() : nullptr;
    if (!owner_->master_stub_ || !current || !current->ip().IsEqual(master->ip(), 128)) {
      LOG(INFO) << "Detected a new endpoint for tolvane master." << master->ToString()
                << "on node : " << owner_->node_id_;
    }
    stub = owner_->FetchStub(master);
  }
  // Taken before SetMaster receives the new id, since the comparison must be with the master known
  // until now. It decides below whether requests in flight are moved.
  const bool same_incarnation = result->incarnation_id() == owner_->master_incarnation_id_;
  owner_->SetMaster(std::move(stub), result->incarnation_id());
  // Runs for each accepted answer, also when the incarnation is the same, so the callback must
  // cope with being called without a real change.
  if (owner_->params_.mastership_change_callback) owner_->params_.mastership_change_callback();
  if (same_incarnation) {
    VLOG(1) << "Did not find a new master from session " << owner_->SessionId();
  } else if (owner_->SessionId() >= 0) {
    LOG(INFO) << "Found a new master from session " << owner_->SessionId();
  }
  // Comes after SetMaster because the calls registered through WhenMasterMoves send again on the
  // client's master stub and compare its incarnation id. Run earlier, they would still see the old
  // master. The first master ever found counts as a move too.
  if (!same_incarnation) owner_->MasterMoved();
  Complete(Error::kNoError);
}

// Repeats within the same op, so `done_cb_` stays pending and is not told of the failed attempt.
// This counter is separate from `retries_`, which picks the node.
void Client::GetMasterOp::RetryOp() {
  std::function<void()> again = [this] { StartImpl(); };
  muter()->Wrap(&again);
  runner()->Wrap(&again, false, true, true);
  ++num_rpc_retries_;
  owner_->ed_component_->Add(std::move(again), kRpcRetryDelayMs);
}

void Client::GetMasterOp::Complete(ErrorProto_Type error) {
  error_ = error;
  // The callback is moved to a local first, so no member of the op is touched after Finish().
  auto done = std::move(done_cb_);
  Finish();
  if (done) done(error);
}

// ---------------------------------------------------------------------------
// Session establishment.

Client::EstablishSessionOp::EstablishSessionOp(std::shared_ptr<const Context> context, Client* owner)
    : BaseOp(std::move(context), true), owner_(owner) {
  CHECK(runner().get() == owner_->encapsulated_component_.get())
      << "cr_.get() == owner_->encapsulated_component_.get()";
  setup_timeout_secs_ = FLAGS_tolvane_client_session_setup_timeout_override_secs >= 1
                            ? FLAGS_tolvane_client_session_setup_timeout_override_secs
                            : owner_->params_.session_setup_timeout_secs;
  std::function<void()> timeout = [this] { TimedOut(); };
  muter()->Wrap(&timeout);
  // Armed before the start and not in StartImpl, which runs again for each retry. The limit thus
  // covers all lookups, back-offs, RPCs and the membership check together instead of starting
  // over.
  pre_start_cbs_.push_back([this, timeout] {
    runner()->Add(timeout, static_cast<int>(setup_timeout_secs_ * 1000));
  });
  std::function<void()> start_keep_alive = [this] {
    // A set-up that timed out has no session to keep alive.
    if (error() != Error::kNoError) return;
    // The KeepAliveOp constructor checks that no other one exists, and it runs before this
    // assignment lets go of the old pointer. An earlier keep-alive op must therefore be gone by
    // the time a new set-up finishes.
    owner_->keep_alive_op_ = std::make_shared<KeepAliveOp>(owner_->op_context_, owner_);
    // Must precede StartOp, as the keep-alive's start reads it. Without it the first deadline
    // would count from now: with a call sent at 1000 ms, a reply at 1400 and a timeout of 30000,
    // it would be at least 31400 instead of 31000, later than the server's own count supports.
    owner_->keep_alive_op_->set_session_renewed_at_ms(established_sent_ms_);
    owner_->StartOp(owner_->keep_alive_op_);
  };
  muter()->Wrap(&start_keep_alive);
  post_finish_cbs_.push_back(std::move(start_keep_alive));
}

Client::EstablishSessionOp::~EstablishSessionOp() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
}

void Client::EstablishSessionOp::StartImpl() {
  // A retry still queued when the time limit struck arrives here after the finish.
  if (done_) return;
  // Kept from the first attempt, so the logged total includes the retries.
  if (start_usecs_ < 0) start_usecs_ = owner_->clock_->MonotonicUsecs();
  // The lookup's error is merely logged. What counts is whether the client knows a master, so a
  // failed lookup does not hold up a set-up that can use one found earlier.
  std::function<void(ErrorProto_Type)> discovered = [this](ErrorProto_Type error) {
    if (done_) return;
    if (owner_->master_incarnation_id_ >= 0) discovered_usecs_ = owner_->clock_->MonotonicUsecs();
    if (!owner_->GetEndptStr().empty()) {
      VLOG(0) << "Master was discovered at :  " << owner_->GetEndptStr()
              << " stub valid  : " << (owner_->master_stub_ != nullptr) << " Error : " << error;
    }
    // Applied again on each retry. At 0 the next step is still posted to the runner rather than
    // called directly.
    const int64_t delay_ms = owner_->params_.simulated_session_establishment_delay_secs * 1000;
    if (delay_ms) {
      LOG(INFO) << "Will send reserve_session_id after simulated_session_establishment_delay_secs = "
                << owner_->params_.simulated_session_establishment_delay_secs;
    }
    std::function<void()> send = [this] { SendReserveSessionIdRpc(); };
    muter()->Wrap(&send);
    runner()->Add(std::move(send), static_cast<int>(delay_ms));
  };
  muter()->Wrap(&discovered);
  // The index starts at -1, so the first lookup goes to the configured endpoint; RetryLookup moves
  // on to the nodes.
  owner_->DiscoverAndUpdateMasterInfo(std::move(discovered), discovery_index_);
}

void Client::EstablishSessionOp::SendReserveSessionIdRpc() {
  if (done_) return;
  // A failed establishment keeps its reserved id and goes on with it.
  if (session_id_ > 0) {
    SendEstablishSessionRpc();
    return;
  }
  if (owner_->master_incarnation_id_ < 0) {
    RetryLookup();
    return;
  }
  CHECK(owner_->master_stub_) << "owner_->master_stub_ ";
  auto arg = std::make_shared<ReserveSessionIdArg>();
  arg->set_master_incarnation_id(owner_->master_incarnation_id_);
  server::stub::StubDoneCb<ReserveSessionIdResult> done =
      [this](ErrorProto_Type error, std::shared_ptr<std::string> detail,
             std::shared_ptr<ReserveSessionIdResult> result) {
        if (done_) return;
        // A method error is not retried: establishment goes ahead with id 0, and the session id is
        // then whatever the establishment reply carries. If that call fails, the id is still 0 and
        // the next round tries to reserve again.
        if (error == Error::kMethodError) {
          LOG(INFO) << "ReserveSessionId rpc returned error: " << Error::ToString(error, detail);
          session_id_ = 0;
          SendEstablishSessionRpc();
          return;
        }
        if (error != Error::kNoError) {
          LOG(INFO) << "ReserveSessionId rpc returned error: " << Error::ToString(error, detail);
          // Starts over from the master lookup, since the failure may mean that the master has
          // changed.
          RetryOp();
          return;
        }
        session_id_ = result->session_id();
        reserved_usecs_ = owner_->clock_->MonotonicUsecs();
        // 0 means "nothing reserved" in this op, so an id that is not positive could not be told
        // from a missing one on a retry.
        CHECK_GT(session_id_, 0) << "session_id_ > 0";
        LOG(INFO) << "Reserved session id for session:" << session_id_;
        SendEstablishSessionRpc();
      };
  muter()->Wrap(&done);
  runner()->Wrap(&done, false, true, true);
  VLOG(0) << "Sending to : " << owner_->GetEndptStr();
  owner_->master_stub_->ReserveSessionId(std::move(arg), std::move(done));
}

void Client::EstablishSessionOp::SendEstablishSessionRpc() {
  if (done_) return;
  // Needed besides the check in SendReserveSessionIdRpc, because a retry with a reserved id comes
  // here before reaching that one.
  if (owner_->master_incarnation_id_ < 0) {
    RetryLookup();
    return;
  }
  CHECK(owner_->master_stub_) << "owner_->master_stub_ ";
  auto arg = std::make_shared<EstablishSessionArg>();
  // Each resend carries the same reserved id, so an attempt whose reply was lost and its successor
  // name one session, not two.
  arg->set_session_id(session_id_);
  arg->set_master_incarnation_id(owner_->master_incarnation_id_);
  arg->set_tenant_id(owner_->params_.tenant_id);
  if (owner_->params_.tolvane_server) arg->set_tolvane_server(true);
  std::string host = Utils::GetNonVipIpAddress();
  if (host.empty()) {
    LOG(ERROR) << "Unable to find local ip address, setting loopback ip for tolvane client_name.";
    host = "::1";
  } else if (host.find(':') != std::string::npos) {
    // A colon marks an IPv6 address; the brackets keep its colons apart from the one before the
    // port.
    host = "[" + host + "]";
  }
  std::string program = misc::Program::ProgramName();
  if (auto slash = program.rfind('/'); slash != std::string::npos) program = program.substr(slash + 1);
  // No separator is put between the client name and the program, so the name has to bring its own:
  // "web_" and "/opt/bin/stats" give "web_stats:" and the host, followed by ":8080" if that is the
  // health port.
  std::string name = owner_->params_.client_name + program + ":" + host;
  if (owner_->params_.healthz_port > 0) {
    arg->set_client_healthz_port(owner_->params_.healthz_port);
    name += ":" + std::to_string(owner_->params_.healthz_port);
  }
  arg->set_client_name(name);
  arg->set_client_session_timeout_msecs(FLAGS_tolvane_test_client_session_timeout ? 86400000
                                                                                   : owner_->session_timeout_ms_);
  // The server starts the session's expiry when it receives this call.
  const int64_t sent_ms = owner_->clock_->MonotonicUsecs() / 1000;
  server::stub::StubDoneCb<EstablishSessionResult> done =
      [this, sent_ms](ErrorProto_Type error, std::shared_ptr<std::string> detail,
                      std::shared_ptr<EstablishSessionResult> result) {
        // A reply that comes after the time limit is dropped, and its session id is not stored in
        // the client.
        if (done_) return;
        if (error != Error::kNoError) {
          LOG(INFO) << "EstablishSession rpc returned error: " << Error::ToString(error, detail);
          RetryOp();
          return;
        }
        established_sent_ms_ = sent_ms;
        established_usecs_ = owner_->clock_->MonotonicUsecs();
        // The id is taken from the reply, not from the reservation. It is stored before the
        // membership check because the lookup made there fills its session info from the client.
        owner_->session_id_.exchange(result->session_id());
        LOG(INFO) << "Established tolvane session " << result->session_id();
        MaybeCheckClusterConfigMembership();
      };
  muter()->Wrap(&done);
  runner()->Wrap(&done, false, true, true);
  VLOG(0) << "Sending to : " << owner_->GetEndptStr();
  owner_->master_stub_->EstablishSession(std::move(arg), std::move(done));
}

// Finishes at once when the node has no cluster id file or the check is switched off; otherwise
// the finish waits for a lookup of the cluster configuration. The file is examined first, so a
// stat failure other than a missing file stops the process even with the check switched off.
void Client::EstablishSessionOp::MaybeCheckClusterConfigMembership() {
  const auto& node_config = *owner_->node_config_;
  struct stat st;
  if (stat(node_config.cluster_id_filepath().c_str(), &st) != 0) {
    // No cluster yet: nothing to be a member of.
    PCHECK(errno == ENOENT) << "Check failed: errno == ENOENT ";
    FinishOnce(Error::kNoError, std::string());
    return;
  }
  if (!owner_->params_.check_cluster_config_membership) {
    FinishOnce(Error::kNoError, std::string());
    return;
  }
  // The lookup is built with wait_for_session false: it would otherwise wait for the session
  // set-up that is itself waiting for the lookup. Method errors are retried, with the set-up's
  // time limit still running.
  const std::string key = node_config.cluster_config_key();
  using LookupOp = RpcOp<server::stub::LookupKeyArg, server::stub::LookupKeyResult>;
  // Runs while this operation still holds the session lock.
  auto op = std::make_shared<LookupOp>(
      owner_->op_context_, owner_, false, true, &StubInterface::LookupKey,
      [key](server::stub::LookupKeyArg* a) { a->set_key(key); },
      [this](LookupOp*, ErrorProto_Type error, const std::shared_ptr<std::string>&,
             const std::shared_ptr<server::stub::LookupKeyResult>& result) {
        // The limit may have struck while the lookup was under way. Returning true ends the lookup
        // op in either case.
        if (!done_) CheckClusterConfigMembershipAndFinish(error, *result);
        return true;
      },
      "LookupKeyOp");
  owner_->StartOp(op);
}

void Client::EstablishSessionOp::CheckClusterConfigMembershipAndFinish(ErrorProto_Type error,
                                                                      const server::stub::LookupKeyResult& result) {
  const auto& node_config = *owner_->node_config_;
  // Errors the common handling has not retried arrive here, and they stop the process: without the
  // configuration, membership can be neither confirmed nor denied.
  CHECK(error == Error::kNoError) << "Check failed: err == Error::kNoError "
                                  << "Error when reading the cluster config when establishing session: "
                                  << Error::ToString(error) << ". If this is not production, please set "
                                  << "params.check_cluster_config_membership to false.";
  auto proto = std::make_shared<configs::ClusterConfigProto>();
  CHECK(proto->ParseFromString(result.data()))
      << "Check failed: proto->ParseFromZeroCopyStream(zcbuf->MakeProtoParser().get()) ";
  const int64_t node_id = JsonUtil::ReadIdFromJson(node_config.node_id_filepath());
  bool found = false;
  for (const auto& node : proto->node_vec()) {
    if (node.id() == node_id) {
      found = true;
      break;
    }
  }
  // An empty node list ends here as well. A node outside the stored configuration must not go on
  // to use the session.
  LOG_IF(FATAL, !found) << "Node with id " << node_id << " not found in cluster config!\n Cluster Config: "
                        << proto->ShortDebugString();
  // An id the client already has is kept; 0 counts as not set.
  if (owner_->node_id_ == 0) owner_->node_id_ = node_id;
  configs::ClusterConfig config(node_config.cluster_config_key(), proto, result.current_version());
  if (config.IsAppNode(node_id)) {
    LOG(INFO) << "Treating this node as App node for tolvane session.";
    // Set but not cleared here, so an earlier true survives a later set-up.
    owner_->is_app_node_ = true;
  }
  FinishOnce(Error::kNoError, std::string());
}

// Goes back to the master lookup with the same discovery index; moving to another node is left to
// RetryLookup. It neither extends the time limit nor drops a reserved id.
void Client::EstablishSessionOp::RetryOp(int64_t delay_ms) {
  std::function<void()> again = [this] { StartImpl(); };
  muter()->Wrap(&again);
  runner()->Wrap(&again, false, true, true);
  if (delay_ms < 0) delay_ms = Utils::IsTolvaneInTestMode() ? 100 : owner_->retry_backoff_ms_;
  owner_->ed_component_->Add(std::move(again), static_cast<int>(delay_ms));
}

// Doubles from 20 ms up to the spacing: with a spacing of 1000 the waits are 20, 40, 80, 160, 320,
// 640 and then 1000. The clamp treats a negative count as 0 and stops at 20 doublings, about 21
// million ms, so the shift cannot overflow.
int64_t Client::LookupRetryDelayMs(int32_t n, int64_t retry_spacing_ms) {
  constexpr int64_t kFirstMs = 20;
  const int32_t doublings = std::clamp<int32_t>(n, 0, 20);
  return std::min(retry_spacing_ms, kFirstMs << doublings);
}

void Client::EstablishSessionOp::RetryLookup() {
  // Goes from -1 to 0 on the first failure, which turns the lookup from the configured endpoint to
  // the first node, then to the next ones. GetMasterOp wraps the index around the node list.
  ++discovery_index_;
  const int64_t spacing = Utils::IsTolvaneInTestMode() ? 100 : owner_->retry_backoff_ms_;
  RetryOp(LookupRetryDelayMs(lookup_retries_++, spacing));
}

void Client::EstablishSessionOp::TimedOut() {
  // Armed once and never cancelled: after a finish it has nothing to do.
  if (done_) return;
  char buf[128];
  snprintf(buf, sizeof(buf), "Client session could not be established. Waited for %ld sec.",
           static_cast<long>(setup_timeout_secs_));
  FinishOnce(Error::kTimeout, buf);
}

// All ends of the set-up pass through here. The flag is raised before anything else, and the
// callbacks of this op test it, so a late reply, retry or timer cannot finish the op twice.
void Client::EstablishSessionOp::FinishOnce(ErrorProto_Type error, std::string detail) {
  if (done_) return;
  done_ = true;
  if (error == Error::kNoError && start_usecs_ >= 0) {
    // Where a set-up's time went; each stage ends at its last success.
    const int64_t now = owner_->clock_->MonotonicUsecs();
    // A stage that was not reached shows as -1.0 instead of a meaningless difference.
    auto ms = [](int64_t from, int64_t to) {
      return from < 0 || to < 0 ? -1.0 : static_cast<double>(to - from) / 1000;
    };
    // Without a reserved id, establishment is timed from the discovery: with the master known at
    // 20 ms and the session established at 65 ms, the line shows reserve -1.0 and establish 45.0.
    const int64_t reserved = reserved_usecs_ >= 0 ? reserved_usecs_ : discovered_usecs_;
    LOG(INFO) << StringPrintf(
        "Session %ld set up in %.1f ms: master lookup %.1f ms, reserve %.1f ms, establish %.1f "
        "ms, membership check %.1f ms",
        static_cast<long>(owner_->SessionId()), ms(start_usecs_, now),
        ms(start_usecs_, discovered_usecs_), ms(discovered_usecs_, reserved_usecs_),
        ms(reserved, established_usecs_), ms(established_usecs_, now));
  }
  // Set before Finish(), because the callback that starts the keep-alive reads the error to tell
  // success from failure. The detail is copied once before it is moved.
  error_ = error;
  error_detail_ = detail;
  detail_ = std::move(detail);
  Finish();
}

}  // namespace velantra::tolvane::client
