/*
 * Sends one insert for the wanted IP and settles the op from the answers. StartImpl checks the
 * inputs, CreateStaticInternalIp posts the body, and Created ends the op or, on a taken name,
 * passes on to CheckExisting and Checked. Other failures go through Failed, which can run the
 * failed step again. The steps share only the constant params_, so a resend is built from the same
 * values.
 */
#include "kavix/cloud/connectors/gcp/ops/create_static_internal_ip_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "util/base/json_util.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;
using googleapis::client::EscapeForUrl;

CreateStaticInternalIpOp::CreateStaticInternalIpOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// The request callbacks capture a raw `this` and read params_. They are muted and waited for here
// because params_ is destroyed before the base destructor runs.
CreateStaticInternalIpOp::~CreateStaticInternalIpOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void CreateStaticInternalIpOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  // The two project ids are left out of the check because empty is a valid value for both.
  if (params_.ip_address.empty() || params_.name.empty() || params_.region.empty() ||
      params_.subnet_name.empty()) {
    SetError(ErrorProto::kInvalidRequest,
             "Creating static internal ip needs an address, a name, a region and a subnet.");
    FinishOnRunner();
    return;
  }
  AutoRefresh("Static internal ip creation");
  CreateStaticInternalIp();
}

// The insert posts to this collection URL and CheckExisting appends the escaped name to it.
// Escaping keeps a "/" inside an id from adding a path segment.
std::string CreateStaticInternalIpOp::AddressUrl() const {
  return StringPrintf("%s/regions/%s/addresses", GetURLPrefix(EscapeForUrl(params_.project_id)).c_str(),
                      EscapeForUrl(params_.region).c_str());
}

void CreateStaticInternalIpOp::CreateStaticInternalIp() {
  VLOG(1) << "Creating static internal IP: " << params_.ip_address << ", name: " << params_.name;
  Json::Value body;
  body["name"] = params_.name;
  body["address"] = params_.ip_address;
  body["addressType"] = "INTERNAL";
  // Built from host_project_id, so the subnetwork may sit in another project than the address,
  // whose URL uses project_id.
  body["subnetwork"] =
      StringPrintf("%s/regions/%s/subnetworks/%s",
                   GetURLPrefix(EscapeForUrl(params_.host_project_id)).c_str(),
                   EscapeForUrl(params_.region).c_str(), EscapeForUrl(params_.subnet_name).c_str());
  SendRequest(util::net::kPost, AddressUrl(), JsonUtil::ToCompactString(body),
              [this](const Rpc& rpc) { Created(rpc); });
}

void CreateStaticInternalIpOp::Created(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError) {
    FinishOnRunner();
    return;
  }
  if (type == ErrorProto::kAlreadyExists) {
    // The name may hold another address (a VM whose IP changed, a name
    // reused): only the same IP is the reservation asked for.
    CheckExisting();
    return;
  }
  Failed(rpc, type, &CreateStaticInternalIpOp::CreateStaticInternalIp);
}

// `step` is the request to repeat: the insert, or the read when only the read failed.
void CreateStaticInternalIpOp::Failed(const Rpc& rpc, int32_t type,
                                      void (CreateStaticInternalIpOp::*step)()) {
  RetryOrFail(rpc, type,
              StringPrintf("Creating static internal ip %s failed with error %s",
                           params_.ip_address.c_str(), Error::ToString(type).c_str()),
              "Creating static internal: " + params_.ip_address, "Retry attempt",
              [this, step] { (this->*step)(); });
}

void CreateStaticInternalIpOp::CheckExisting() {
  SendRequest(util::net::kGet, AddressUrl() + "/" + EscapeForUrl(params_.name), "",
              [this](const Rpc& rpc) { Checked(rpc); });
}

void CreateStaticInternalIpOp::Checked(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNonExistent) {
    // Released between the insert and the read: reserve it again.
    Failed(rpc, ErrorProto::kRetry, &CreateStaticInternalIpOp::CreateStaticInternalIp);
    return;
  }
  if (type != ErrorProto::kNoError) {
    Failed(rpc, type, &CreateStaticInternalIpOp::CheckExisting);
    return;
  }
  IpAddress existing;
  // An answer that can't be parsed ends the op before the compare, so an unfilled `existing` is
  // not reported as another IP.
  if (IsCheckAndSetParseResponseError(rpc, &existing)) {
    FinishOnRunner();
    return;
  }
  if (existing.address() != params_.ip_address) {
    SetError(ErrorProto::kAlreadyExists,
             StringPrintf("Creating static internal ip %s failed: the address name %s already "
                          "holds %s",
                          params_.ip_address.c_str(), params_.name.c_str(),
                          existing.address().c_str()));
    TraceError(error_detail_);
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
