/*
 * Adds nodes to a running cluster by updating its CloudFormation stack. The steps form a chain in
 * which the callback of one child op starts the next: fetch the stack's template, check the
 * instance type of the existing nodes, generate a new template file, send it inline or through S3,
 * update the stack, and wait for the instances. Only the node lookups run side by side, sharing a
 * queue, a counter and a failure flag. Once a template has been uploaded, the op must end through
 * FinishOp, which deletes the object before finishing.
 */
#include "kavix/cloud/connectors/aws/ops/expand_cluster_op.h"

#include <algorithm>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/child_step.h"
#include "kavix/cloud/connectors/aws/ops/create_object_op.h"
#include "kavix/cloud/connectors/aws/ops/delete_object_op.h"
#include "kavix/cloud/connectors/aws/ops/fetch_instances_op.h"
#include "kavix/cloud/connectors/aws/ops/generate_cluster_template_op.h"
#include "kavix/cloud/connectors/aws/ops/get_stack_template_nano_op.h"
#include "kavix/cloud/connectors/aws/ops/remove_nodes_op.h"
#include "kavix/cloud/connectors/aws/ops/stack_template_location.h"
#include "kavix/cloud/connectors/aws/ops/update_stack_from_template_op.h"
#include "kavix/cloud/connectors/aws/ops/update_stack_instance_state_op.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

namespace {

// One static value, so that Member can return a reference to it that stays valid after the call.
const Json::Value& Null() {
  static const Json::Value null;
  return null;
}

// `v`'s member `key`; null when `v` is no object (the template is the
// stack's, not ours: any shape may come back).
const Json::Value& Member(const Json::Value& v, const char* key) {
  // The const operator[] of jsoncpp gives a null value for an absent key but must not be used on a
  // string, number or array. With this test, calls can be nested: when "Properties" is missing,
  // the outer call gets null and returns null.
  return v.isObject() ? v[key] : Null();
}

}  // namespace

ExpandClusterOp::ExpandClusterOp(Params params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  // These checks stop the process at construction if the AWS part is missing, so Aws() and the
  // later steps read it without testing again.
  CHECK(params_.cloud_cluster_info);
  CHECK(params_.cloud_cluster_info->has_provider_cluster_info());
  CHECK(params_.cloud_cluster_info->provider_cluster_info().has_aws_cluster_info());
}

ExpandClusterOp::~ExpandClusterOp() {
  // The step callbacks capture this, so they are muted and waited for while the members still
  // exist.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

const AWSCloudClusterInfo& ExpandClusterOp::Aws() const {
  return params_.cloud_cluster_info->provider_cluster_info().aws_cluster_info();
}

void ExpandClusterOp::Report(const std::string& text) {
  if (progress_reporter_) progress_reporter_(text);
}

void ExpandClusterOp::Trace(const char* step) {
  if (mem_tracer()) mem_tracer()->Print(0, step);
}

// Logs and records the error, then leaves through FinishOp so that an uploaded template is still
// deleted. The op is ending after this call, so a caller must return at once.
void ExpandClusterOp::Fail(ErrorProto::Type type, const std::string& detail) {
  LOG(ERROR) << detail;
  error_ = type;
  error_detail_ = detail;
  FinishOp();
}

void ExpandClusterOp::StartImpl() {
  Trace("StartImpl");
  const CloudClusterInfo& info = *params_.cloud_cluster_info;
  // Kept in a member because the stack update later uses the same client.
  cf_client_ = GetCloudFormationClient(info.physical_location());
  CHECK(cf_client_);
  Report("Checking if a cluster with the given name already exists.");
  GetStackTemplateNanoOp::Params p;
  p.context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.cf_client = cf_client_;
  p.region = info.physical_location();
  p.stack_name = info.name();
  auto op = std::make_shared<GetStackTemplateNanoOp>(std::move(p));
  // The callback holds op, so the error and the template can still be read when it runs.
  std::function<void()> done = [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      Fail(static_cast<ErrorProto::Type>(op->error()),
           "Unable to fetch the cloud formation stack: " + params_.cloud_cluster_info->name() +
               ", error: " + base::Error::ToString(op->error()));
      return;
    }
    CHECK(op->stack_template());
    CheckInstanceType(op->stack_template());
  };
  StartChildStep(this, op, std::move(done), false);
}

void ExpandClusterOp::CheckInstanceType(std::shared_ptr<const Json::Value> existing_template) {
  Trace("CheckInstanceType");
  // Kept beyond this step, because the template generator later gets the existing template too.
  existing_template_ = std::move(existing_template);
  const Json::Value& resources = Member(*existing_template_, "Resources");
  if (resources.isObject()) {
    for (const auto& name : resources.getMemberNames()) {
      // Only names ending in "Eth0" count: N1Eth0 is taken and N1Eth1 is not, so a node with
      // several interfaces is looked up once.
      if (!name.ends_with("Eth0")) continue;
      const Json::Value& addresses =
          Member(Member(resources[name], "Properties"), "PrivateIpAddresses");
      // Only the first entry of the address list is read. A missing or empty list gives null,
      // which ends up as an empty string in the queue.
      const Json::Value& address = addresses.isArray() && !addresses.empty()
                                       ? Member(addresses[0], "PrivateIpAddress")
                                       : Null();
      // An interface without a literal address names no node we can look up.
      addresses_to_check_.push_back(address.isString() ? address.asString() : "");
    }
  }
  // Without any such interface there is no node to compare with, so the expansion stops here and
  // does not go on with an unchecked type.
  if (addresses_to_check_.empty()) {
    Fail(ErrorProto::kNotSupported, "No network interface found. Invalid stack template.");
    return;
  }
  StartNodeLookups();
}

// Fills the free lookup places from the queue. With a limit of 3 and 5 addresses, three start now
// and two stay queued until NodeLookupDone calls this again.
void ExpandClusterOp::StartNodeLookups() {
  // One client serves every lookup: more in flight than its connections
  // would only queue inside it.
  const int limit = std::max(1, FLAGS_kavix_aws_connector_client_max_num_connections);
  while (!addresses_to_check_.empty() && lookups_running_ < limit) {
    // Copied, since pop_front destroys the element that front() refers to.
    const std::string address = addresses_to_check_.front();
    addresses_to_check_.pop_front();
    // Counted before the start, because an empty address reaches NodeLookupDone, which counts
    // down, before DescribeClusterNode returns.
    ++lookups_running_;
    DescribeClusterNode(address);
  }
}

// Looks up one node by its private address and compares its instance type with the wanted one. A
// failure is only noted in node_check_failed_ and the error record; NodeLookupDone decides when
// the op ends. If several lookups fail, the record holds the last one, and the log has them all.
void ExpandClusterOp::DescribeClusterNode(const std::string& address) {
  Trace("DescribeClusterNode");
  Report("Fetching the node instance type.");
  // An empty address sends no request. It still goes through NodeLookupDone, so the place it took
  // in lookups_running_ is given back.
  if (address.empty()) {
    node_check_failed_ = true;
    error_ = ErrorProto::kNotSupported;
    error_detail_ = "A network interface of the stack template has no private address";
    LOG(ERROR) << error_detail_;
    NodeLookupDone();
    return;
  }
  FetchInstancesOp::Params p;
  p.op_context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.region = params_.cloud_cluster_info->physical_location();
  p.private_ip_address = address;
  // Shared by the op, which gets it through p.result, and the callback, which reads it.
  auto result = std::make_shared<AwsConnectorInterface::FetchInstancesResult>();
  p.result = result;
  auto op = std::make_shared<FetchInstancesOp>(std::move(p));
  std::function<void()> done = [this, op, result, address] {
    const std::string& wanted = Aws().instance_type();
    if (op->error() != ErrorProto::kNoError) {
      error_ = op->error();
      error_detail_ = StringPrintf("Failed to get the instance info with error : %s, Details: %s",
                                   base::Error::ToString(op->error()).c_str(),
                                   op->error_detail().c_str());
      LOG(ERROR) << error_detail_;
      node_check_failed_ = true;
    } else if (result->instance_vec.size() != 1) {
      error_ = ErrorProto::kNotSupported;
      error_detail_ = StringPrintf("%zu instances hold the node address %s; expected one",
                                   result->instance_vec.size(), address.c_str());
      LOG(ERROR) << error_detail_;
      node_check_failed_ = true;
    } else if (result->instance_vec[0].instance_type != wanted) {
      error_ = ErrorProto::kNotSupported;
      error_detail_ = "Node instance type " + wanted +
                      " does not match with the existing instance type " +
                      result->instance_vec[0].instance_type + " of the cluster.";
      LOG(ERROR) << error_detail_;
      node_check_failed_ = true;
    }
    NodeLookupDone();
  };
  StartChildStep(this, op, std::move(done), false);
}

// Runs once per lookup and moves on only when the queue is empty and nothing is in flight. With a
// limit of 2 and 3 addresses, the first to end starts the third, the next one leaves 1 running and
// returns, and the last one leaves 0 and goes on. A failure does not cut this short: queued
// addresses are still looked up.
void ExpandClusterOp::NodeLookupDone() {
  --lookups_running_;
  if (!addresses_to_check_.empty()) {
    StartNodeLookups();
    return;
  }
  if (lookups_running_ > 0) return;
  if (node_check_failed_) {
    // Nothing has been uploaded at this point, so Finish is called directly.
    Finish();
    return;
  }
  GenerateCloudFormationTemplate();
}

void ExpandClusterOp::GenerateCloudFormationTemplate() {
  Trace("GenerateCloudFormationTemplate");
  Report("Generating cloud formation template.");
  const std::string& name = params_.cloud_cluster_info->name();
  // A cluster named c1 gives c1_template.json in the configured directory. The path is a member
  // because the size check, the read and the update all use it later.
  cf_template_file_path_ = StringPrintf(
      "%s/%s_template.json", FLAGS_velantra_aws_cloud_formation_templates_dir.c_str(), name.c_str());
  GenerateClusterTemplateOp::Params p;
  p.context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.cloud_cluster_info = params_.cloud_cluster_info;
  p.cf_template_file_path = cf_template_file_path_;
  p.existing_template = existing_template_;
  p.add_instance_profile = false;
  auto op = std::make_shared<GenerateClusterTemplateOp>(std::move(p));
  std::function<void()> done = [this, op] {
    const std::string& name = params_.cloud_cluster_info->name();
    if (op->error() != ErrorProto::kNoError) {
      error_ = op->error();
      error_detail_ = StringPrintf("Failed to generate cloud formation template for cluster: %s "
                                   "with error: %d",
                                   name.c_str(), static_cast<int>(op->error()));
      if (!op->error_detail().empty()) error_detail_ += ". " + op->error_detail();
      LOG(ERROR) << error_detail_;
      Finish();
      return;
    }
    const int64_t size = SizeOfFile(cf_template_file_path_);
    const auto [inline_limit, s3_limit] = TemplateLimitsOf(Aws());
    // Tested before the limits, since a negative size would otherwise pass as a small template and
    // be sent inline.
    if (size < 0) {
      Fail(ErrorProto::kCloudInternalError,
           "Unable to read the cloud formation template file: " + cf_template_file_path_);
      return;
    }
    if (size > s3_limit) {
      Fail(ErrorProto::kCloudInternalError,
           StringPrintf("CF Template Size: %ld is greater than %ld, S3 based CF deployment "
                        "supported by AWS.",
                        static_cast<long>(size), static_cast<long>(s3_limit)));
      return;
    }
    // A template of exactly the inline limit still goes inline, and one of exactly the S3 limit
    // still goes through S3. Both comparisons are strict.
    use_s3_template_ = size > inline_limit;
    UpdateCloudFormationStack();
  };
  StartChildStep(this, op, std::move(done), false);
}

void ExpandClusterOp::UpdateCloudFormationStack() {
  Trace("UpdateCloudFormationStack");
  Report("Loading cloud formation template.");
  const auto zcbuf = ReadFileContent(cf_template_file_path_);
  // The callback before this step has just measured the file, so a failed read is treated as a
  // broken assumption and stops the process.
  CHECK(zcbuf) << "Unable to read content of the file: " << cf_template_file_path_;
  const std::string body = zcbuf->MakeAccessor()->FetchString(-1);
  if (use_s3_template_) {
    UploadTemplateToS3Bucket(body);
    return;
  }
  ValidateAndUpdateStack(body);
}

void ExpandClusterOp::UploadTemplateToS3Bucket(const std::string& body) {
  Trace("UploadTemplateToS3Bucket");
  // The bucket is needed only for a template above the inline limit, so a missing one is an error
  // here and not at the start.
  if (Aws().s3_bucket_name().empty()) {
    use_s3_template_ = false;
    Fail(ErrorProto::kInvalidRequest, "S3 bucket not provided to upload the CF Template");
    return;
  }
  Report("Uploading the cloud formation template to S3 bucket.");
  // The name is kept for the delete, which must go to the bucket used for the upload.
  s3_bucket_name_ = Aws().s3_bucket_name();
  AwsConnectorInterface::CreateObjectParams p;
  p.op_context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.bucket_name = s3_bucket_name_;
  p.region = params_.cloud_cluster_info->physical_location();
  p.key = NewTemplateObjectKey();
  p.content = body;
  // Copied before p is moved into the op, so that the callback still has it.
  const std::string key = p.key;
  auto op = std::make_shared<CreateObjectOp>(std::move(p));
  std::function<void()> done = [this, op, key] {
    if (op->error() != ErrorProto::kNoError) {
      // Nothing was stored, so nothing is to be deleted.
      use_s3_template_ = false;
      Fail(static_cast<ErrorProto::Type>(op->error()),
           "Failed to upload the template file to S3 bucket: " + s3_bucket_name_ +
               " with error: " + base::Error::ToString(op->error()));
      return;
    }
    // Setting the key is what makes FinishOp delete the object. It is set only after a successful
    // upload and before the update starts, so every later exit cleans up.
    s3_object_key_ = key;
    cf_template_url_ =
        TemplateObjectUrl(s3_bucket_name_, params_.cloud_cluster_info->physical_location(), key);
    ValidateAndUpdateStack(cf_template_url_);
  };
  StartChildStep(this, op, std::move(done), false);
}

// Starts the stack update with one string that is either the template text or its S3 URL.
// use_s3_template_ tells the child op which, so the flag and the argument have to agree.
void ExpandClusterOp::ValidateAndUpdateStack(const std::string& body_or_url) {
  Trace("ValidateAndUpdateStack");
  UpdateStackFromTemplateOp::Params p;
  p.context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.cf_client = cf_client_;
  p.stack_name = params_.cloud_cluster_info->name();
  p.template_location = body_or_url;
  p.template_is_url = use_s3_template_;
  p.template_file_path = cf_template_file_path_;
  auto op = std::make_shared<UpdateStackFromTemplateOp>(std::move(p));
  std::function<void()> done = [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      // Logged by the update; an uploaded template still goes.
      error_ = op->error();
      error_detail_ = op->error_detail();
      FinishOp();
      return;
    }
    Report("Cloud formation stack: " + params_.cloud_cluster_info->name() + " is created");
    // A finished stack update is not yet the end: the op succeeds only once the child op for the
    // instances does too.
    WaitForInstancesToBeRunning();
  };
  StartChildStep(this, op, std::move(done), true);
}

void ExpandClusterOp::WaitForInstancesToBeRunning() {
  Trace("WaitForInstancesToBeRunning");
  UpdateStackInstanceStateOp::Params p;
  p.context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.region = params_.cloud_cluster_info->physical_location();
  p.stack_name = params_.cloud_cluster_info->name();
  p.start_instances = true;
  auto op = std::make_shared<UpdateStackInstanceStateOp>(std::move(p));
  std::function<void()> done = [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      // Nodes that never come up are a failed expansion, not a success.
      Fail(static_cast<ErrorProto::Type>(op->error()),
           "Failed to checking instance status with error: " + base::Error::ToString(op->error()) +
               (op->error_detail().empty() ? "" : ". " + op->error_detail()));
      return;
    }
    Report("Instances are up and running.");
    FinishOp();
  };
  StartChildStep(this, op, std::move(done), true);
}

// The way out after an upload, for success and failure alike. An empty key means there is no
// object to delete, so the op finishes at once.
void ExpandClusterOp::FinishOp() {
  if (!s3_object_key_.empty()) {
    DeleteTemplateFromS3Bucket();
    return;
  }
  Finish();
}

void ExpandClusterOp::DeleteTemplateFromS3Bucket() {
  Trace("DeleteTemplateFromS3Bucket");
  Report("Deleting the object from the S3 Bucket.");
  AwsConnectorInterface::DeleteObjectParams p;
  p.op_context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.region = params_.cloud_cluster_info->physical_location();
  p.bucket_name = s3_bucket_name_;
  p.key = s3_object_key_;
  // Cleared once p has its copy, so the delete is not started a second time if FinishOp is called
  // again.
  s3_object_key_.clear();
  auto op = std::make_shared<DeleteObjectOp>(std::move(p));
  std::function<void()> done = [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      // A failed delete becomes the result of the op, whatever the earlier steps recorded.
      error_ = op->error();
      error_detail_ = StringPrintf("Failed to delete the template file from S3 bucket: %s with "
                                   "error: %d",
                                   s3_bucket_name_.c_str(), static_cast<int>(op->error()));
      LOG(ERROR) << error_detail_;
      Finish();
      return;
    }
    Report("Template deleted from the bucket successfully.");
    Finish();
  };
  StartChildStep(this, op, std::move(done), false);
}

}  // namespace velantra::kavix::cloud::aws
