/*
 * Builds a cluster as a chain of child operations: find or make the boot image, create the VMs,
 * wait until they run, read the subnetwork, request the cluster and, for a kNextGen one, register
 * its external target. Each child's callback starts the next step or ends the run, and later steps
 * read what earlier ones stored, such as node_list_, the mask and the gateway. Failures before the
 * VMs simply end the operation. From the VMs on they go through RollbackClusterCreate, which
 * destroys the cluster or, by flag, reports what stays.
 */
#include "kavix/cloud/connectors/gcp/ops/create_cluster_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/batch_create_vm_instances_op.h"
#include "kavix/cloud/connectors/gcp/ops/create_image_op.h"
#include "kavix/cloud/connectors/gcp/ops/destroy_cluster_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_authorize_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/get_subnet_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/issue_cluster_create_request_op.h"
#include "kavix/cloud/connectors/gcp/ops/issue_register_target_request_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_images_op.h"
#include "kavix/cloud/connectors/gcp/ops/upload_file_to_storage_op.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

// The base is built from params first; only then is params moved into params_.
CreateClusterOp::CreateClusterOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// Step callbacks hold a bare this, so they have to be silenced and drained before the members are
// destroyed.
CreateClusterOp::~CreateClusterOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// Follows cloud_cluster_info without a check, so it may be used only after CheckDescription has
// accepted the description. The reference points into the caller's object.
const GoogleCloudClusterInfo& CreateClusterOp::gcp() const {
  return params_.cloud_cluster_info->provider_cluster_info().gcp_cluster_info();
}

// Returns the first reason to refuse the description, or an empty string when it will do. The null
// check has to stay first, as the rest reads through the pointer.
std::string CreateClusterOp::CheckDescription(const CloudClusterInfo* info) {
  if (info == nullptr) return "Creating a cluster needs its description";
  if (info->name().empty()) return "The cluster description has no name";
  const auto& gcp = info->provider_cluster_info().gcp_cluster_info();
  if (gcp.availability_zone().empty()) return "The cluster description names no zone";
  if (gcp.region().empty()) return "The cluster description names no region";
  if (gcp.vpc_subnetwork_name().empty()) return "The cluster description names no subnetwork";
  if (gcp.src_image_name().empty()) return "The cluster description names no image";
  // Known before anything is made: no point in making it only to destroy it.
  if (info->type() == CloudClusterInfo::kNextGen && !gcp.has_external_target()) {
    return kNoExternalTarget;
  }
  return "";
}

// Written from the description alone, without asking the cloud, so it names where to look and not
// what is certain to exist. For a cluster c1 the VMs appear as c1-vm-<n>.
std::string CreateClusterOp::LeftBehind(const CloudClusterInfo& info, bool image_made) {
  const auto& gcp = info.provider_cluster_info().gcp_cluster_info();
  std::string text = StringPrintf(
      "Cluster %s was not created and rollback is off; left in zone %s: the VMs named %s<n> "
      "with their disks and static internal addresses",
      info.name().c_str(), gcp.availability_zone().c_str(),
      GetInstanceNamePrefix(info.name()).c_str());
  // The image and its object are listed only if this run uploaded them; an image that was there
  // before is not a leftover.
  if (image_made) {
    std::string unused;
    text += StringPrintf(", the image %s and the object gs://%s/%s", gcp.src_image_name().c_str(),
                         gcp.bucket_name().c_str(),
                         GetImageBlobName(gcp.src_image_file_path(), &unused).c_str());
  }
  return text + ".";
}

// Records the step in steps_ in every case. A null log_line logs nothing, and a null status keeps
// the label of the step before.
void CreateClusterOp::Step(const char* name, const char* log_line, const char* status) {
  steps_.push_back(name);
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, name);
  if (log_line != nullptr) LOG(INFO) << log_line;
  if (status != nullptr) auto_refresh_label_ = status;
}

// Queues the step with no delay in place of calling it, so the callback of the finished child
// returns before the next child is made.
void CreateClusterOp::Next(void (CreateClusterOp::*step)()) {
  AddDelayed(this, [this, step] { (this->*step)(); }, 0);
}

// Ends the run with the child's error and without a rollback. It fits only the steps before
// CreateInstances, when there are no VMs to remove.
void CreateClusterOp::FailWith(const GcpConnectorBaseOp& child) {
  SetError(child.error(), child.error_detail());
  FinishOnRunner();
}

void CreateClusterOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Creating cluster";
  std::string refused = CheckDescription(params_.cloud_cluster_info);
  if (!refused.empty()) {
    LOG(ERROR) << refused;
    // The text is moved from here, so it has to be logged before.
    SetError(ErrorProto::kInvalidRequest, std::move(refused));
    FinishOnRunner();
    return;
  }
  if (!gcp().src_image_project_id().empty()) {
    // The nodes boot from another project's image: nothing to check or build.
    AutoRefresh("Creating instances");
    // Called directly, not through Next: no child's callback is running that would have to return
    // first.
    CreateInstances();
    return;
  }
  AutoRefresh("checking if image already exists");
  CheckIfImageExists();
}

// Three ways lead on: a ready image goes to the VMs, one in another state to CreateImage, and a
// missing one through authentication and upload first.
void CreateClusterOp::CheckIfImageExists() {
  Step("CheckIfImageExists", nullptr, nullptr);
  auto p = ChildParams<ListImagesOp::Params>(progress_reporter_);
  // By exact name: an image whose name merely begins the same way would
  // skip the upload that the image step then needs.
  p.image_name = gcp().src_image_name();
  auto child = std::make_shared<ListImagesOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) return FailWith(*child);
    // A successful listing may come without a result or with no items; both mean that the image
    // does not exist.
    if (child->result() && child->result()->items_size() > 0) {
      const std::string status = child->result()->items(0).status();
      LOG(INFO) << "Image " << gcp().src_image_name() << " exists (" << status << ")";
      // A ready image is used as it is: its raw object may be gone by now.
      // One still being built is waited for by the image step.
      Next(status == "READY" ? &CreateClusterOp::CreateInstances : &CreateClusterOp::CreateImage);
      return;
    }
    Next(&CreateClusterOp::AuthenticateGCloudCommands);
  });
}

// Comes before the upload and uses the key file named in the description. A failure here ends the
// run with nothing made.
void CreateClusterOp::AuthenticateGCloudCommands() {
  Step("AuthenticateGCloudCommands", "Authenticating gcloud", "gcloud authentication");
  auto p = ChildParams<GcpAuthorizeOp::Params>(progress_reporter_);
  p.key_file_path = gcp().authentication_filepath();
  auto child = std::make_shared<GcpAuthorizeOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) return FailWith(*child);
    Next(&CreateClusterOp::UploadImageFile);
  });
}

void CreateClusterOp::UploadImageFile() {
  Step("UploadImageFile", "Uploading image", "image upload");
  std::string why;
  const std::string object = GetImageBlobName(gcp().src_image_file_path(), &why);
  // Both names are needed to place the object, and they are checked here because a run that finds
  // its image ready never needs them. If both are missing, the reason given is the one for the
  // object name.
  if (object.empty() || gcp().bucket_name().empty()) {
    SetError(ErrorProto::kInvalidRequest,
             object.empty() ? why : "The cluster description names no image bucket");
    FinishOnRunner();
    return;
  }
  auto p = ChildParams<GcpConnectorInterface::UploadFileToStorageParams>(progress_reporter_);
  p.bucket = gcp().bucket_name();
  p.local_file_path = gcp().src_image_file_path();
  p.object_name = object;
  auto child = std::make_shared<UploadFileToStorageOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) return FailWith(*child);
    // Set once the upload has succeeded. By the time a rollback can read it, CreateImage has
    // succeeded too, so both the image and the object are there to be named.
    image_made_ = true;
    Next(&CreateClusterOp::CreateImage);
  });
}

void CreateClusterOp::CreateImage() {
  Step("CreateImage", "Creating Image", "image creating");
  std::string why;
  auto p = ChildParams<CreateImageOp::Params>(progress_reporter_);
  p.bucket_name = gcp().bucket_name();
  // Derived again from the same path by the same function as in UploadImageFile, so it names the
  // object that was uploaded there.
  p.object_name = GetImageBlobName(gcp().src_image_file_path(), &why);
  p.image_name = gcp().src_image_name();
  auto child = std::make_shared<CreateImageOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) return FailWith(*child);
    Next(&CreateClusterOp::CreateInstances);
  });
}

// The first step that makes VMs, so failures go to the rollback from here on. Even a failed batch
// may have created some of its VMs.
void CreateClusterOp::CreateInstances() {
  Step("CreateInstances", "Creating instance", "instance creation");
  auto p = ChildParams<BatchCreateVMInstancesOp::Params>(progress_reporter_);
  p.cloud_cluster_info = params_.cloud_cluster_info;
  // Nodes are numbered from 1, so the first VM of c1 is c1-vm-1.
  p.start_instance_num = 1;
  auto child = std::make_shared<BatchCreateVMInstancesOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      RollbackClusterCreate();
      return;
    }
    VLOG(1) << "VMs created.";
    Next(&CreateClusterOp::WaitForDesiredVMState);
  });
}

// Besides waiting, this step supplies node_list_, from which the node addresses are taken later.
void CreateClusterOp::WaitForDesiredVMState() {
  Step("WaitForDesiredVMState", "Waiting for VMs to enter 'RUNNING' state...",
       "waiting for vm state");
  auto p = ChildParams<WaitForVMsStateOp::Params>(progress_reporter_);
  p.zone = gcp().availability_zone();
  p.instance_name_prefix = GetInstanceNamePrefix(params_.cloud_cluster_info->name());
  p.desired_state = "RUNNING";
  // Another cluster whose name begins with this one's is not waited for.
  p.cluster_nodes_only = true;
  auto child = std::make_shared<WaitForVMsStateOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      RollbackClusterCreate();
      return;
    }
    node_list_ = child->vm_list();
    // Success with no VMs is turned into an error; otherwise the cluster request would go out with
    // no node addresses.
    if (!node_list_ || node_list_->empty()) {
      SetError(ErrorProto::kCloudInternalError,
               "No node VM of cluster " + params_.cloud_cluster_info->name() +
                   " was found after their creation");
      RollbackClusterCreate();
      return;
    }
    Next(&CreateClusterOp::GetSubnetInfo);
  });
}

void CreateClusterOp::GetSubnetInfo() {
  Step("GetSubnetInfo", "Getting subnet info", "subnet info");
  auto p = ChildParams<GetSubnetInfoOp::Params>(progress_reporter_);
  // "<project>/<subnetwork>" is split by the child.
  p.subnet_name = gcp().vpc_subnetwork_name();
  p.region = gcp().region();
  auto child = std::make_shared<GetSubnetInfoOp>(std::move(p));
  StartChild(child, [this, child] {
    // A child that succeeds without a result counts as failed. Its own code would then be
    // kNoError, so kCloudInternalError takes its place to keep the run from ending as a success.
    if (child->error() != ErrorProto::kNoError || !child->result()) {
      SetError(child->error() != ErrorProto::kNoError ? child->error()
                                                      : ErrorProto::kCloudInternalError,
               child->error_detail());
      RollbackClusterCreate();
      return;
    }
    subnet_gateway_ = child->result()->gateway_address();
    std::string why;
    subnet_mask_ = ConvertIpv4RangeToSubnetMask(child->result()->ip_cidr_range(), &why);
    if (subnet_mask_.empty() || subnet_gateway_.empty()) {
      SetError(ErrorProto::kCloudInternalError,
               StringPrintf("Subnetwork %s has no usable gateway or range (%s %s): %s",
                            gcp().vpc_subnetwork_name().c_str(), subnet_gateway_.c_str(),
                            child->result()->ip_cidr_range().c_str(), why.c_str()));
      RollbackClusterCreate();
      return;
    }
    Next(&CreateClusterOp::IssueCreateCluster);
  });
}

// Collects the address of each node's first network interface, in the order of node_list_. One
// node without an address fails the whole call; the error is then already set, the caller has only
// to roll back, and out may be partly filled.
bool CreateClusterOp::NodeAddresses(std::vector<std::string>* out) {
  out->clear();
  for (const auto& vm : *node_list_) {
    if (vm->network_interfaces_size() == 0 || vm->network_interfaces(0).network_ip().empty()) {
      SetError(ErrorProto::kCloudInternalError,
               "Node VM " + vm->name() + " has no network address");
      return false;
    }
    out->push_back(vm->network_interfaces(0).network_ip());
  }
  return true;
}

void CreateClusterOp::IssueCreateCluster() {
  Step("IssueCreateCluster", "Issuing cluster create", "cluster creation");
  auto p = ChildParams<IssueClusterCreateRequestOp::Params>(progress_reporter_);
  // Checked before the child is made, so no request goes out with an incomplete list of nodes.
  if (!NodeAddresses(&p.node_ips)) {
    RollbackClusterCreate();
    return;
  }
  p.cloud_cluster_info = params_.cloud_cluster_info;
  p.subnet_mask = subnet_mask_;
  p.subnet_gateway = subnet_gateway_;
  auto child = std::make_shared<IssueClusterCreateRequestOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      RollbackClusterCreate();
      return;
    }
    progress_reporter_("Successfully created the cluster.");
    // Registration comes only after the cluster exists. If it fails, the finished cluster is
    // rolled back as well.
    if (params_.cloud_cluster_info->type() == CloudClusterInfo::kNextGen) {
      IssueRegisterTargetRequest();
      return;
    }
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
  });
}

void CreateClusterOp::IssueRegisterTargetRequest() {
  Step("IssueRegisterTargetRequest", "Issuing external target addition request.",
       "external target addition.");
  // StartImpl refuses such a description before anything is made. At this point the VMs and the
  // cluster exist, so the same refusal has to go through the rollback.
  if (!gcp().has_external_target()) {
    LOG(ERROR) << kNoExternalTarget;
    SetError(ErrorProto::kInvalidRequest, kNoExternalTarget);
    RollbackClusterCreate();
    return;
  }
  auto p = ChildParams<IssueRegisterTargetRequestOp::Params>(progress_reporter_);
  if (!NodeAddresses(&p.node_ips)) {
    RollbackClusterCreate();
    return;
  }
  // The child wants shared ownership, while params_ holds only a pointer to the caller's object. A
  // copy gives it a description of its own.
  p.cloud_cluster_info_ptr = std::make_shared<const CloudClusterInfo>(*params_.cloud_cluster_info);
  p.is_next_gen = true;
  auto child = std::make_shared<IssueRegisterTargetRequestOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Failed to register external target : " << child->error_detail();
      SetError(child->error(), child->error_detail());
      RollbackClusterCreate();
      return;
    }
    progress_reporter_("Successfully registered the external target.");
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
  });
}

// The caller must have set the error first: it is traced here and stays the outcome whichever way
// the rollback goes.
void CreateClusterOp::RollbackClusterCreate() {
  Step("RollbackClusterCreate", nullptr, nullptr);
  TraceError(error_detail_);
  // With rollback off, nothing is destroyed; the resources stay for inspection, and the text that
  // names them goes to the log and to the progress reporter.
  if (FLAGS_velantra_gcp_disable_rollback_cluster_create_on_failure) {
    const std::string left = LeftBehind(*params_.cloud_cluster_info, image_made_);
    LOG(WARNING) << left;
    progress_reporter_(left);
    FinishOnRunner();
    return;
  }
  // Set before the destruction starts, so it says that a rollback was tried, not that it
  // succeeded.
  rolled_back_ = true;
  auto p = ChildParams<DestroyClusterOp::Params>(progress_reporter_);
  p.cloud_cluster_info = params_.cloud_cluster_info;
  auto child = std::make_shared<DestroyClusterOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Rollback Cluster create failed with error: "
                 << Error::ToString(static_cast<ErrorProto::Type>(child->error()));
      if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
        mem_tracer_->Print(0, StringPrintf("Rollback Cluster create failed with error: %d",
                                           child->error()));
      }
      // What the failed rollback may have left is for the operator.
      progress_reporter_("Rollback of cluster " + params_.cloud_cluster_info->name() +
                         " failed: " + child->error_detail());
    }
    // The outcome stays the error that caused the rollback.
    FinishOnRunner();
  });
}

}  // namespace velantra::kavix::cloud::gcp
