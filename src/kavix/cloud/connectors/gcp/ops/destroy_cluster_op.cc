/*
 * Tears a cluster down as a chain of child operations: VMs first, then the custom image, then the
 * raw image object. Each step starts the next one from its child's completion callback, so no two
 * steps overlap and a failure ends the chain by finishing the operation with the child's error.
 * The two flags decide whether the image steps do anything.
 */
#include "kavix/cloud/connectors/gcp/ops/destroy_cluster_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/batch_delete_vm_instances_op.h"
#include "kavix/cloud/connectors/gcp/ops/delete_image_op.h"
#include "kavix/cloud/connectors/gcp/ops/delete_object_op.h"
#include "kavix/cloud/connectors/gcp/util.h"

// Both flags are read when their step is reached, not at the start, and being off by default they
// leave the image and the object in place.
DEFINE_bool(kavix_cloud_gcp_cluster_delete_custom_image, false,
            "If true, the image file used to create VMs is deleted.");
DEFINE_bool(kavix_cloud_gcp_cluster_delete_compressed_raw_image_object, false,
            "If true, the raw image file used to generate the custom image is deleted.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

// The base class is initialised before params_, so it reads the contexts and the reporter before
// the parameters are moved from.
DestroyClusterOp::DestroyClusterOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// Callbacks hold a plain this and read params_, which is destroyed right after this body, so they
// are muted and waited for here and not in a base destructor.
DestroyClusterOp::~DestroyClusterOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DestroyClusterOp::Trace(const char* step) {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, step);
}

// Dereferences the description unchecked; StartImpl refuses a null one before any step can call
// this.
const GoogleCloudClusterInfo& DestroyClusterOp::gcp() const {
  return params_.cloud_cluster_info->provider_cluster_info().gcp_cluster_info();
}

void DestroyClusterOp::StartImpl() {
  Trace("StartImpl");
  VLOG(1) << "Destroying cluster";
  if (params_.cloud_cluster_info == nullptr) {
    SetError(ErrorProto::kInvalidRequest, "Destroying a cluster needs its description");
    FinishOnRunner();
    return;
  }
  AutoRefresh("Destroy VM instances.");
  DeleteVMs();
}

void DestroyClusterOp::DeleteVMs() {
  Trace("DeleteVMs");
  LOG(INFO) << "Deleting VMs.";
  auto p = ChildParams<BatchDeleteVMInstancesOp::Params>(progress_reporter_);
  p.cluster_info = params_.cloud_cluster_info;
  auto child = std::make_shared<BatchDeleteVMInstancesOp>(std::move(p));
  // The callback holds its own reference to the child, so the child's error can still be read when
  // it runs.
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Failed to Delete VMs.";
      SetError(child->error(), child->error_detail());
      FinishOnRunner();
      return;
    }
    DeleteCustomImage();
  });
}

void DestroyClusterOp::DeleteCustomImage() {
  Trace("DeleteCustomImage");
  // Skipping the image goes on to the object step, so each flag works without the other.
  if (!FLAGS_kavix_cloud_gcp_cluster_delete_custom_image) {
    DeleteImageFile();
    return;
  }
  LOG(INFO) << "Deleting custom image.";
  const std::string image = gcp().src_image_name();
  if (image.empty()) {
    // An empty name would address the image collection, not one image.
    SetError(ErrorProto::kInvalidInput, "The cluster description names no custom image");
    FinishOnRunner();
    return;
  }
  auto p = ChildParams<DeleteImageOp::Params>(progress_reporter_);
  p.image_name = image;
  auto child = std::make_shared<DeleteImageOp>(std::move(p));
  StartChild(child, [this, child, image] {
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      LOG(ERROR) << "Failed to delete custom image: " << image;
      FinishOnRunner();
      return;
    }
    DeleteImageFile();
  });
}

void DestroyClusterOp::DeleteImageFile() {
  Trace("DeleteImageFile");
  if (!FLAGS_kavix_cloud_gcp_cluster_delete_compressed_raw_image_object) {
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
    return;
  }
  LOG(INFO) << "Deleting raw image file.";
  std::string why;
  // An empty result means that the path gives no object name, and why then holds the reason, which
  // is reported ahead of a missing bucket.
  const std::string object = GetImageBlobName(gcp().src_image_file_path(), &why);
  if (object.empty() || gcp().bucket_name().empty()) {
    SetError(ErrorProto::kInvalidInput,
             object.empty() ? why : "The cluster description names no image bucket");
    FinishOnRunner();
    return;
  }
  auto p = ChildParams<DeleteObjectOp::Params>(progress_reporter_);
  p.bucket_name = gcp().bucket_name();
  p.object_name = object;
  auto child = std::make_shared<DeleteObjectOp>(std::move(p));
  StartChild(child, [this, child, object] {
    // This is the last step, so the child's result, success included, becomes the result of the
    // whole operation.
    SetError(child->error(), child->error_detail());
    if (child->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Failed to delete raw image file: " << object;
    }
    FinishOnRunner();
  });
}

}  // namespace velantra::kavix::cloud::gcp
