/*
 * Checks the inputs of an upload, then hands the content to the S3 client as an asynchronous put
 * and turns the outcome into the operation's error state. CreateObject either refuses at once or
 * leaves the rest to OnPut; both paths end in Finish, and a failure sets error_ and error_detail_
 * before it.
 */
#include "kavix/cloud/connectors/aws/ops/create_object_op.h"

#include <sstream>

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

// The base class reads its arguments from params before the move into params_, since bases are
// initialised before members.
CreateObjectOp::CreateObjectOp(AwsConnectorInterface::CreateObjectParams params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

CreateObjectOp::~CreateObjectOp() = default;

void CreateObjectOp::StartImpl() { CreateObject(); }

void CreateObjectOp::CreateObject() {
  const auto refuse = [this](const char* what) {
    error_ = ErrorProto::kInvalidRequest;
    error_detail_ = what;
    Finish();
  };
  if (params_.region.empty()) return refuse("AWS region is not provided");
  if (params_.bucket_name.empty()) return refuse("Bucket name is not provided");
  if (params_.key.empty()) return refuse("Object key is not provided");
  if (params_.content.empty()) return refuse("Object content is empty");
  s3_client_ = GetS3Client(params_.region);
  VLOG(1) << "Uploading string content to S3 bucket " << params_.bucket_name << " at key "
          << params_.key << " in region " << params_.region;
  Aws::S3::PutObjectRequest request;
  request.Bucket = params_.bucket_name;
  request.Key = params_.key;
  request.Body = std::make_shared<std::stringstream>(params_.content,
                                                     std::ios::in | std::ios::out | std::ios::ate);
  // `ate` opens the stream at its end; reading has to start at the first byte for the whole
  // content to be sent.
  request.Body->seekg(0);
  Aws::S3::PutObjectResponseReceivedHandler handler =
      [this](const Aws::S3::S3Client*, const Aws::S3::PutObjectRequest&,
             const Aws::S3::PutObjectOutcome& outcome) { OnPut(outcome); };
  // The lambda holds a bare `this`, so the muter wraps it. The runner's wrap comes second, which
  // puts the muter's check inside what the runner runs.
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  s3_client_->PutObjectAsync(request, handler);
}

void CreateObjectOp::OnPut(const Aws::S3::PutObjectOutcome& outcome) {
  if (outcome.IsSuccess()) {
    VLOG(1) << "Successfully created object in S3 bucket.";
  } else {
    const auto& error = outcome.GetError();
    // error_ is converted first because the text below prints its number.
    error_ = ConvertAwsServiceError(AwsErrorService::kS3, error);
    error_detail_ = StringPrintf(
        "Create Object in S3 bucket %s failed. Error: %d ExceptionName: %s msg: %s",
        params_.bucket_name.c_str(), error_, error.GetExceptionName().c_str(),
        error.GetMessage().c_str());
    LOG(ERROR) << error_detail_;
  }
  Finish();
}

}  // namespace velantra::kavix::cloud::aws
