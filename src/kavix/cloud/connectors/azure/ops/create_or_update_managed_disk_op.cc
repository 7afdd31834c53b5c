#include "kavix/cloud/connectors/azure/ops/create_or_update_managed_disk_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/ops/get_disk_info_op.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr int64_t kStatusPollMsecs = 60000;

std::string Json(const google::protobuf::Message& message) {
  std::string json;
  CHECK(PrintRequestJson(message, &json));
  return json;
}

}  // namespace

CreateOrUpdateManagedDiskOp::CreateOrUpdateManagedDiskOp(
    AzureConnectorInterface::CreateOrUpdateManagedDiskParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)),
      disk_info_(params_.disk_info),
      result_(std::make_shared<DiskOrSnapshotInfo>()) {
  CHECK(disk_info_);
  CHECK(!disk_info_->name().empty());
  CHECK(!disk_info_->location().empty());
}

CreateOrUpdateManagedDiskOp::~CreateOrUpdateManagedDiskOp() { StopCallbacks(); }

std::string CreateOrUpdateManagedDiskOp::GetAPIVersion() const {
  return IsAzureStack() ? "2019-03-01" : "2021-12-01";
}

void CreateOrUpdateManagedDiskOp::StartImpl() {
  if (params_.status_only) {
    GetDiskCreationStatus();
  } else {
    CheckIfManagedDiskExists();
  }
}

void CreateOrUpdateManagedDiskOp::CheckIfManagedDiskExists() {
  auto params = ChildParams<AzureConnectorInterface::ManagedDiskParams>();
  params.resource_group_name = resource_group_;
  params.disk_id = name();
  auto op = std::make_shared<GetDiskInfoOp>(std::move(params));
  StartChild(op, [this, op] {
    const std::string& disk = name();
    if (op->error() == ErrorProto::kNonExistent) {
      if (params_.update_existing) {
        Fail(ErrorProto::kNonExistent, "Disk " + disk + " does not exists.");
        return;
      }
      CreateOrUpdateManagedDisk();
      return;
    }
    if (op->error() != ErrorProto::kNoError) {
      // Only a disk known to be absent is created: a failed read says
      // nothing about a disk that may exist.
      Fail(op->error(), op->error_detail());
      return;
    }
    Trace("Disk " + disk + " already exists.");
    if (params_.update_existing) {
      CreateOrUpdateManagedDisk();
    } else if (params_.fail_if_exists) {
      Fail(ErrorProto::kAlreadyExists, "Disk with same name exists: " + disk);
    } else {
      result_ = op->result();
      Succeed();
    }
  });
}

void CreateOrUpdateManagedDiskOp::CreateOrUpdateManagedDisk() {
  const bool update = params_.update_existing;
  Trace((update ? "Updating the managed disk with id: " : "Creating the managed disk with id: ") +
        name());
  SendWithRetries(
      [this, update] {
        const std::string url = ComputeUrl("disks", name(), GetAPIVersion());
        Trace(StringPrintf(update ? "Updating managed disk using url: %s"
                                  : "Creating managed disk using url: %s",
                           url.c_str()));
        auto rpc = NewRpc(util::net::kPut, url);
        if (IsAzureStack()) {
          auto* properties = disk_info_->mutable_properties();
          properties->clear_hyper_v_generation();
          properties->clear_disk_access_id();
          properties->clear_network_access_policy();
        }
        const std::string body = Json(*disk_info_);
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
        VLOG(1) << (update ? "Sending update managed disk request for disk: "
                           : "Sending create managed disk request for disk: ")
                << name() << " json: " << body;
        return rpc;
      },
      [this](Rpc rpc) { PutReply(rpc); });
}

void CreateOrUpdateManagedDiskOp::PutReply(const Rpc& rpc) {
  progress_reporter_("Got response for CreateOrUpdateManagedDisk request for disk_id: " + name());
  if (rpc->response()) VLOG(2) << "Response Header: " << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  if (IsCheckAndSetParseResponseError(rpc, result_.get())) {
    Fail(ErrorProto::kCloudInternalError,
         "CreateOrUpdateManagedDiskResponse parse error for disk: " + name());
    return;
  }
  Succeed();
}

void CreateOrUpdateManagedDiskOp::GetDiskCreationStatus() {
  const std::string url = ComputeUrl("disks", name(), GetAPIVersion());
  Trace(StringPrintf("Initiating status request with url: %s", url.c_str()));
  SendDirect(NewRpc(util::net::kGet, url), [this](Rpc rpc) { StatusReply(rpc); });
}

void CreateOrUpdateManagedDiskOp::StatusReply(const Rpc& rpc) {
  progress_reporter_("Got response for GetDiskCreationStatus request for disk: " + name());
  if (rpc->response()) VLOG(2) << "Response Header:" << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  result_->Clear();
  if (IsCheckAndSetParseResponseError(rpc, result_.get())) {
    Fail(ErrorProto::kCloudInternalError, "CreateDiskResponse parse error for disk: " + name());
    return;
  }
  if (!result_->has_properties() || !result_->properties().has_provisioning_state()) {
    Trace(StringPrintf("Disk creation failed for disk: %s", name().c_str()));
    Fail(ErrorProto::kCloudInternalError, "Creation of disk failed: " + Json(*result_));
    return;
  }
  const std::string& state = result_->properties().provisioning_state();
  if (state == "Succeeded") {
    Trace("Disk created with name: " + name());
    Succeed();
  } else if (state == "Failed") {
    Fail(ErrorProto::kCloudInternalError,
         "Creation of disk failed for: " + name() + " response: " + Json(*result_));
  } else if (state == "Creating" || state == "Updating") {
    LOG(INFO) << "Disk creation is in process for disk: " << name();
    if (!PollAgainWithin(kStatusPollMsecs,
                         FLAGS_kavix_azure_connector_managed_disk_poll_deadline_secs,
                         "Disk creation is in process for disk: " + name())) {
      return;
    }
    After(kStatusPollMsecs, [this] { GetDiskCreationStatus(); });
  } else {
    Fail(ErrorProto::kCloudInternalError,
         StringPrintf("Unknown status for disk creation for disk: %s, status: %s", name().c_str(),
                      state.c_str()));
  }
}

}  // namespace velantra::kavix::cloud::azure
