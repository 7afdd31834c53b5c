#include "kavix/cloud/connectors/azure/ops/create_disk_access_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/delete_disk_access_op.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"

DEFINE_int32(kavix_cloud_azure_disk_access_poll_deadline_secs, 3600,
             "Longest time a disk access, or its private endpoint connection, is "
             "awaited before its creation fails.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr char kApiVersion[] = "2020-12-01";
constexpr int64_t kPollMsecs = 5000;

bool InFlight(const std::string& state) { return state == "Updating" || state == "Creating"; }

}  // namespace

CreateDiskAccessOp::CreateDiskAccessOp(AzureConnectorInterface::CreateDiskAccessParams params,
                                       PrivateEndpointCalls endpoints)
    : AzureComputeOp(params.op_context, params.connector_context, params.progress_reporter,
                     params.resource_group_name),
      params_(std::move(params)),
      endpoints_(std::move(endpoints)),
      result_(std::make_shared<AzureConnectorInterface::CreateDiskAccessResult>()) {}

CreateDiskAccessOp::~CreateDiskAccessOp() { StopCallbacks(); }

DiskAccessConfig CreateDiskAccessOp::BuildRequest() const {
  DiskAccessConfig config;
  config.set_location(params_.location);
  for (const auto& tag : params_.tags) {
    if (tag) (*config.mutable_tags())[tag->first] = tag->second;
  }
  return config;
}

void CreateDiskAccessOp::SanityFail(const char* condition) {
  Fail(ErrorProto::kInvalidRequest, std::string("Sanity check failed at line: ") + condition);
}

void CreateDiskAccessOp::StartImpl() {
  if (params_.name.empty()) return SanityFail("!params_.name.empty()");
  if (params_.location.empty()) return SanityFail("!params_.location.empty()");
  if (params_.resource_group_name.empty()) {
    return SanityFail("!params_.resource_group_name.empty()");
  }
  CreateOrFetchDiskAccess();
}

void CreateDiskAccessOp::CreateOrFetchDiskAccess() {
  const bool create = phase_ == Phase::kCreate;
  Trace((create ? "Creating the disk access with name: " : "Fetching the disk access with name: ") +
        params_.name);
  SendWithRetries(
      [this, create] {
        const std::string url = ComputeUrl("diskAccesses", params_.name, kApiVersion);
        if (!create) {
          VLOG(1) << "Sending fetch disk access request with name: " << params_.name;
          return NewRpc(util::net::kGet, url);
        }
        Trace(StringPrintf("Creating disk access using url: %s", url.c_str()));
        auto rpc = NewRpc(util::net::kPut, url);
        std::string body;
        CHECK(PrintRequestJson(BuildRequest(), &body));
        VLOG(1) << "Sending create disk access request with name: " << params_.name
                << " json: " << body;
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
        return rpc;
      },
      [this](Rpc rpc) {
        progress_reporter_("Got response for CreateOrFetchDiskAccess request for: " +
                           params_.name);
        if (rpc->response()) VLOG(1) << "Response Header: " << rpc->response()->ToString();
        CreateDiskAccessDone(rpc);
      });
}

void CreateDiskAccessOp::PollAgain() {
  polled_msecs_ += kPollMsecs;
  if (polled_msecs_ > int64_t{FLAGS_kavix_cloud_azure_disk_access_poll_deadline_secs} * 1000) {
    Fail(ErrorProto::kTimeout,
         StringPrintf("Disk access %s still not ready after %d seconds", params_.name.c_str(),
                      FLAGS_kavix_cloud_azure_disk_access_poll_deadline_secs));
    return;
  }
  After(kPollMsecs, [this] { CreateOrFetchDiskAccess(); });
}

void CreateDiskAccessOp::CreateDiskAccessDone(const Rpc& rpc) {
  error_ = base::Error::FromCurlHttpRpc(rpc);
  if (ShouldRetryOp()) {
    LOG(INFO) << "Retry Attempt: " << retries_;
    After(GetRetryDelayMsecs(retries_), [this] { CreateOrFetchDiskAccess(); });
    return;
  }
  if (phase_ == Phase::kCreate) {
    if (IsCheckAndSetPermissionError(rpc, false)) {
      CleanupAndFinishOp();
      return;
    }
    create_accepted_ = true;
    phase_ = Phase::kFetch;
    PollAgain();
    return;
  }
  DiskAccessConfig response;
  if (IsCheckAndSetErrors(rpc, &response)) {
    CleanupAndFinishOp();
    return;
  }
  if (!response.has_properties()) return SanityFail("response.has_properties()");
  const std::string& da_state = response.properties().provisioning_state();
  if (!endpoint_created_) {
    if (da_state == "Succeeded") {
      if (!response.has_id() || response.id().empty()) {
        return SanityFail("response.has_id() && !response.id().empty()");
      }
      result_->disk_access_id = response.id();
      MaybeCreatePrivateEndpoint();
    } else if (InFlight(da_state)) {
      PollAgain();
    } else {
      Fail(ErrorProto::kCloudInternalError, "Unable to create disk access.");
    }
    return;
  }
  if (response.properties().private_endpoint_connections_size() != 1) {
    return SanityFail("response.properties().private_endpoint_connections().size() == 1");
  }
  const auto& connection = response.properties().private_endpoint_connections(0);
  if (!connection.has_properties()) {
    return SanityFail("response.properties(). private_endpoint_connections(0).has_properties()");
  }
  const std::string& conn_state = connection.properties().provisioning_state();
  const std::string& approval = connection.properties().connection_status().status();
  if (da_state == "Succeeded" && conn_state == "Succeeded" && approval == "Approved") {
    Trace("Disk access created successfully.");
    Succeed();
  } else if ((InFlight(da_state) || InFlight(conn_state)) && approval == "Approved") {
    PollAgain();
  } else {
    Fail(ErrorProto::kCloudInternalError,
         "Private endpoint connection status is not approved,  'connection status is': " +
             approval);
  }
}

void CreateDiskAccessOp::MaybeCreatePrivateEndpoint() {
  if (!params_.create_private_endpoint) {
    Trace("Disk access created successfully.");
    Succeed();
    return;
  }
  Trace("Trying to create the private endpoint.");
  if (result_->disk_access_id.empty()) return SanityFail("!result_->disk_access_id.empty()");
  auto params = params_.private_endpoint_params;
  params.private_link_service_id = result_->disk_access_id;
  params.resource_group_name = params_.resource_group_name;
  params.location = params_.location;
  params.tags = params_.tags;
  CopyBaseParams<AzureConnectorInterface::BaseParams>(&params, params_);
  AzureConnectorInterface::ResultCallback<AzureConnectorInterface::CreatePrivateEndpointResult>
      done = [this](base::Error error,
                    std::shared_ptr<AzureConnectorInterface::CreatePrivateEndpointResult> pe) {
        if (error.type() != ErrorProto::kNoError) {
          LOG(ERROR) << "Creation of PE failed due to : " << error.error_detail();
          SetError(error.type(), error.error_detail());
          CleanupAndFinishOp();
          return;
        }
        Trace("Private endpoint created successfully.");
        if (!pe) return SanityFail("result");
        result_->private_endpoint_id = pe->private_endpoint_id;
        result_->fqdn = pe->fqdn;
        result_->private_ip_address = pe->private_ip_address;
        endpoint_created_ = true;
        phase_ = Phase::kFetch;
        CreateOrFetchDiskAccess();
      };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, true, false);
  endpoints_.create(std::move(params), std::move(done));
}

void CreateDiskAccessOp::CleanupAndFinishOpHelper() { MaybeDeletePrivateEndpoint(); }

void CreateDiskAccessOp::MaybeDeletePrivateEndpoint() {
  if (error_ == ErrorProto::kNoError || result_->private_endpoint_id.empty()) {
    MaybeDeleteDiskAccess();
    return;
  }
  Trace("Trying to delete the private endpoint.");
  AzureConnectorInterface::DeletePrivateEndpointParams params;
  CopyBaseParams<AzureConnectorInterface::BaseParams>(&params, params_);
  // The endpoint this operation made, under its own name, with its record.
  params.name = params_.private_endpoint_params.name;
  params.resource_group_name = params_.resource_group_name;
  params.fqdn = result_->fqdn;
  params.private_ip_address = result_->private_ip_address;
  AzureConnectorInterface::ErrorCallback done = [this](base::Error error) {
    if (error.type() == ErrorProto::kNoError) {
      Trace("Private endpoint deleted successfully.");
    } else {
      LOG(ERROR) << "Deletion of PE failed due to : " << error.error_detail();
    }
    MaybeDeleteDiskAccess();
  };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, true, false);
  endpoints_.remove(std::move(params), std::move(done));
}

void CreateDiskAccessOp::MaybeDeleteDiskAccess() {
  // A disk access that Azure accepted is removed even before it reported
  // "Succeeded": the id is not needed, its name is.
  if (error_ == ErrorProto::kNoError || (result_->disk_access_id.empty() && !create_accepted_)) {
    CleanupAndFinishOp();
    return;
  }
  Trace("Trying to delete the disk access.");
  AzureConnectorInterface::DeleteDiskAccessParams params;
  CopyBaseParams<AzureConnectorInterface::BaseParams>(&params, params_);
  params.name = params_.name;
  params.resource_group_name = params_.resource_group_name;
  auto op = std::make_shared<DeleteDiskAccessOp>(std::move(params));
  StartChild(op, [this, op] {
    if (op->error() == ErrorProto::kNoError) {
      Trace("Disk access deleted successfully.");
    } else {
      LOG(ERROR) << "Deletion of DA failed due to : " << op->error_detail();
    }
    CleanupAndFinishOp();
  });
}

}  // namespace velantra::kavix::cloud::azure
