#include <glog/logging.h>

#include "open_util/misc/program.h"
#include "open_util/net/ip6_address.h"
#include "tolvane/client/ops/client_ops.h"

DEFINE_int64(tolvane_client_session_setup_timeout_override_secs, 0,
             "Flag to override the default session setup timeout.");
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
                                 std::function<void(ErrorProto_Type)> done_cb, int32_t attempt)
    : BaseOp(std::move(context), true), owner_(owner), done_cb_(std::move(done_cb)), attempt_(attempt) {}

Client::GetMasterOp::~GetMasterOp() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
}

void Client::GetMasterOp::StartImpl() {
  // A forced endpoint, the in-process server and the configured endpoint
  // all answer through the endpoint stub.
  auto stub = owner_->endpoint_stub_;
  auto arg = std::make_shared<GetMasterArg>();
  arg->set_previous_incarnation_id(owner_->master_incarnation_id_);
  server::stub::StubDoneCb<GetMasterResult> done = [this](ErrorProto_Type error, std::shared_ptr<std::string> detail,
                                                          std::shared_ptr<GetMasterResult> result) {
    Done(error, detail, result);
  };
  muter()->Wrap(&done);
  runner()->Wrap(&done, false, true, true);
  stub->GetMaster(std::move(arg), std::move(done));
}

void Client::GetMasterOp::Done(ErrorProto_Type error, const std::shared_ptr<std::string>& detail,
                               const std::shared_ptr<GetMasterResult>& result) {
  if (error != Error::kNoError) {
    LOG(WARNING) << "GetMaster through " << owner_->GetEndptStr() << " failed: " << Error::ToString(error, detail);
    Complete(error);
    return;
  }
  // An older master's word must not replace what a newer one said.
  if (result->incarnation_id() < owner_->master_incarnation_id_) {
    LOG(WARNING) << "Ignoring master " << result->ip_address() << " with incarnation " << result->incarnation_id()
                 << " older than the known " << owner_->master_incarnation_id_;
    Complete(Error::kNoError);
    return;
  }
  std::shared_ptr<StubInterface> stub;
  if (owner_->in_memory_ || owner_->params_.force_master_endpoint) {
    stub = owner_->endpoint_stub_;
  } else {
    auto ip = net::Ip6Address::Parse(result->ip_address());
    if (!ip || result->port() <= 0 || result->port() > 65535) {
      LOG(ERROR) << "Master answer with an unusable address: " << result->ShortDebugString();
      Complete(Error::kRetry);
      return;
    }
    stub = owner_->FetchStub(std::make_shared<net::TcpEndpoint>(*ip, static_cast<uint16_t>(result->port())));
  }
  owner_->master_incarnation_id_ = result->incarnation_id();
  owner_->master_stub_ = std::move(stub);
  Complete(Error::kNoError);
}

void Client::GetMasterOp::Complete(ErrorProto_Type error) {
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
  pre_start_cbs_.push_back([this, timeout] {
    runner()->Add(timeout, static_cast<int>(setup_timeout_secs_ * 1000));
  });
  std::function<void()> start_keep_alive = [this] {
    if (error() != Error::kNoError) return;
    owner_->keep_alive_op_ = std::make_shared<KeepAliveOp>(owner_->op_context_, owner_);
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
  if (done_) return;
  std::function<void(ErrorProto_Type)> discovered = [this](ErrorProto_Type error) {
    if (done_) return;
    if (!owner_->GetEndptStr().empty()) {
      VLOG(0) << "Master was discovered at :  " << owner_->GetEndptStr()
              << " stub valid  : " << (owner_->master_stub_ != nullptr) << " Error : " << error;
    }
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
    ++discovery_index_;
    RetryOp();
    return;
  }
  CHECK(owner_->master_stub_) << "owner_->master_stub_ ";
  auto arg = std::make_shared<ReserveSessionIdArg>();
  arg->set_master_incarnation_id(owner_->master_incarnation_id_);
  server::stub::StubDoneCb<ReserveSessionIdResult> done =
      [this](ErrorProto_Type error, std::shared_ptr<std::string> detail,
             std::shared_ptr<ReserveSessionIdResult> result) {
        if (done_) return;
        if (error == Error::kMethodError) {
          LOG(INFO) << "ReserveSessionId rpc returned error: " << Error::ToString(error, detail);
          session_id_ = 0;
          SendEstablishSessionRpc();
          return;
        }
        if (error != Error::kNoError) {
          LOG(INFO) << "ReserveSessionId rpc returned error: " << Error::ToString(error, detail);
          RetryOp();
          return;
        }
        session_id_ = result->session_id();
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
  if (owner_->master_incarnation_id_ < 0) {
    ++discovery_index_;
    RetryOp();
    return;
  }
  CHECK(owner_->master_stub_) << "owner_->master_stub_ ";
  auto arg = std::make_shared<EstablishSessionArg>();
  arg->set_session_id(session_id_);
  arg->set_master_incarnation_id(owner_->master_incarnation_id_);
  arg->set_tenant_id(owner_->params_.tenant_id);
  std::string host = Utils::GetNonVipIpAddress();
  if (host.empty()) {
    LOG(ERROR) << "Unable to find local ip address, setting loopback ip for tolvane client_name.";
    host = "::1";
  } else if (host.find(':') != std::string::npos) {
    host = "[" + host + "]";
  }
  std::string program = misc::Program::ProgramName();
  if (auto slash = program.rfind('/'); slash != std::string::npos) program = program.substr(slash + 1);
  std::string name = owner_->params_.client_name + program + ":" + host;
  if (owner_->params_.healthz_port > 0) {
    arg->set_client_healthz_port(owner_->params_.healthz_port);
    name += ":" + std::to_string(owner_->params_.healthz_port);
  }
  arg->set_client_name(name);
  arg->set_client_session_timeout_msecs(FLAGS_tolvane_test_client_session_timeout ? 86400000
                                                                                   : owner_->session_timeout_ms_);
  server::stub::StubDoneCb<EstablishSessionResult> done =
      [this](ErrorProto_Type error, std::shared_ptr<std::string> detail,
             std::shared_ptr<EstablishSessionResult> result) {
        if (done_) return;
        if (error != Error::kNoError) {
          LOG(INFO) << "EstablishSession rpc returned error: " << Error::ToString(error, detail);
          RetryOp();
          return;
        }
        owner_->session_id_.exchange(result->session_id());
        LOG(INFO) << "Established tolvane session " << result->session_id();
        FinishOnce(Error::kNoError, std::string());
      };
  muter()->Wrap(&done);
  runner()->Wrap(&done, false, true, true);
  VLOG(0) << "Sending to : " << owner_->GetEndptStr();
  owner_->master_stub_->EstablishSession(std::move(arg), std::move(done));
}

void Client::EstablishSessionOp::RetryOp() {
  std::function<void()> again = [this] { StartImpl(); };
  muter()->Wrap(&again);
  runner()->Wrap(&again, false, true, true);
  const int64_t backoff = Utils::IsTolvaneInTestMode() ? 100 : owner_->retry_backoff_ms_;
  owner_->ed_component_->Add(std::move(again), static_cast<int>(backoff));
}

void Client::EstablishSessionOp::TimedOut() {
  // Armed once and never cancelled: after a finish it has nothing to do.
  if (done_) return;
  char buf[128];
  snprintf(buf, sizeof(buf), "Client session could not be established. Waited for %ld sec.",
           static_cast<long>(setup_timeout_secs_));
  FinishOnce(Error::kTimeout, buf);
}

void Client::EstablishSessionOp::FinishOnce(ErrorProto_Type error, std::string detail) {
  if (done_) return;
  done_ = true;
  error_ = error;
  error_detail_ = detail;
  detail_ = std::move(detail);
  Finish();
}

}  // namespace velantra::tolvane::client
