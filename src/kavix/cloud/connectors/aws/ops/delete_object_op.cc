#include "kavix/cloud/connectors/aws/ops/delete_object_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

DeleteObjectOp::DeleteObjectOp(AwsConnectorInterface::DeleteObjectParams params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DeleteObjectOp::~DeleteObjectOp() = default;

void DeleteObjectOp::StartImpl() {
  const auto refuse = [this](const char* what) {
    error_ = ErrorProto::kInvalidRequest;
    error_detail_ = what;
    Finish();
  };
  if (params_.region.empty()) return refuse("AWS region is not provided");
  if (params_.bucket_name.empty()) return refuse("Bucket name is not provided");
  if (params_.key.empty()) return refuse("Object key is not provided");
  s3_client_ = GetS3Client(params_.region);
  Aws::S3::DeleteObjectResponseReceivedHandler handler =
      [this](const Aws::S3::S3Client*, const Aws::S3::DeleteObjectRequest&,
             const Aws::S3::DeleteObjectOutcome& outcome) { OnDelete(outcome); };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  s3_client_->DeleteObjectAsync({params_.bucket_name, params_.key}, handler);
}

void DeleteObjectOp::OnDelete(const Aws::S3::DeleteObjectOutcome& outcome) {
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    const ErrorProto::Type type = ConvertAwsServiceError(AwsErrorService::kS3, error);
    // Only the key being gone counts as deleted; a missing bucket is a
    // failure the caller must see.
    if (type == ErrorProto::kNonExistent && error.GetExceptionName() == "NoSuchKey") {
      LOG(WARNING) << "Object key: " << params_.key << " not found";
    } else {
      error_ = type;
      error_detail_ = StringPrintf("Failed to delete the object: %s. Error: %d msg: %s",
                                   params_.key.c_str(), type, error.GetMessage().c_str());
      LOG(ERROR) << error_detail_;
    }
  }
  Finish();
}

}  // namespace velantra::kavix::cloud::aws
