/*
 * Takes VMs out of a CloudFormation stack by editing its template and updating the stack with the
 * result. StartImpl checks the address list and fetches the template, DeleteVMsFromTemplate edits
 * it and writes it to a file, UpdateCloudFormationStack reads the file back and chooses inline or
 * S3 delivery by size, and Validate hands it to the child op that updates the stack. Each cloud
 * call is a child step whose callback starts the next step or ends the op. Once a template object
 * is uploaded, the op has to end through Done, which deletes that object before finishing.
 */
#include "kavix/cloud/connectors/aws/ops/remove_nodes_op.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/child_step.h"
#include "kavix/cloud/connectors/aws/ops/create_object_op.h"
#include "kavix/cloud/connectors/aws/ops/delete_object_op.h"
#include "kavix/cloud/connectors/aws/ops/get_stack_template_nano_op.h"
#include "kavix/cloud/connectors/aws/ops/stack_template_location.h"
#include "kavix/cloud/connectors/aws/ops/update_stack_from_template_op.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

DEFINE_bool(velantra_aws_tool_allow_deleting_multiple_vms, false,
            "Whether to allow deleting multiple VMs at the same time.");
// The file name is built from the cluster's name, such as c1_template.json, so each removal on one
// cluster uses the same path.
DEFINE_string(velantra_aws_cloud_formation_templates_dir,
              "/home/velantra/software/trevo/conf/platform/cloud/aws",
              "Directory where generated cloud formation templates are stored.");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

namespace {

// Compares ranges, so neither the locale nor a negative char value matters, as they would with
// isalpha.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A resource of the VM: its own id, or the id directly followed by a
// letter (N1Eth0, N1Disk0; not N10).
bool BelongsTo(const std::string& name, const std::string& vm_id) {
  if (name == vm_id) return true;
  // The strict size test keeps the index below in range. With vm_id N1, N1Disk0Attach has 'D' at
  // index 2 and belongs to it, while N10Eth0 has '0' there and does not.
  return name.size() > vm_id.size() && name.compare(0, vm_id.size(), vm_id) == 0 &&
         IsAsciiLetter(name[vm_id.size()]);
}

}  // namespace

// Works on the copy in `out`: the interfaces first sort the VMs into doomed and kept, then the
// doomed VMs' resources go, then the reference list is rebuilt. After an error `out` can hold an
// unedited or half-edited copy, so it is usable only with kNoError.
ErrorProto::Type RemoveNodesOp::EditTemplate(const Json::Value& in,
                                             const std::unordered_set<std::string>& ips,
                                             Json::Value* out, std::string* why) {
  *out = in;
  // isObject comes first because looking up a key in a JSON string, number or array is an error in
  // jsoncpp.
  if (!out->isObject() || !(*out)["Resources"].isObject()) {
    *why = "'Resources' element is not present in the template";
    return ErrorProto::kInvalidRequest;
  }
  Json::Value& resources = (*out)["Resources"];
  std::vector<std::string> names = resources.getMemberNames();
  // This order carries over to the rebuilt list. It is by text and not by number: N10Eth0 comes
  // before N1Eth0, since '0' sorts before 'E'.
  std::sort(names.begin(), names.end());
  Json::Value kept_refs(Json::arrayValue);
  std::set<std::string> doomed;
  std::set<std::string> found_ips;
  for (const auto& name : names) {
    VLOG(2) << "Resource name: " << name;
    const size_t eth = name.find("Eth");
    // "Eth..." names no VM.
    if (eth == std::string::npos || eth == 0) continue;
    const std::string vm_id = name.substr(0, eth);
    // Through a const reference a missing key reads as null and is not inserted, so the lookups
    // below leave the template unchanged.
    const Json::Value& resource = resources[name];
    if (!resource.isObject() || !resource["Properties"].isObject()) continue;
    const Json::Value& addresses = resource["Properties"]["PrivateIpAddresses"];
    if (!addresses.isArray()) continue;
    for (const auto& a : addresses) {
      if (!a.isObject() || !a["PrivateIpAddress"].isString()) continue;
      const std::string ip = a["PrivateIpAddress"].asString();
      if (ips.count(ip)) {
        VLOG(2) << "VM to delete: " << vm_id << ", ip address: " << ip;
        doomed.insert(vm_id);
        found_ips.insert(ip);
      } else {
        Json::Value ref(Json::objectValue);
        ref["Ref"] = vm_id;
        kept_refs.append(ref);
      }
    }
  }
  // One unknown address refuses the whole request, even if the others were found. With several
  // unknown, the text names whichever the unordered set yields first.
  for (const auto& ip : ips) {
    if (!found_ips.count(ip)) {
      *why = "No VM of the stack holds the address " + ip;
      return ErrorProto::kInvalidRequest;
    }
  }
  for (const auto& vm_id : doomed) {
    for (const auto& name : names) {
      // `names` was taken before any removal, so a name may already be gone if it also belongs to
      // a VM handled earlier.
      if (resources.isMember(name) && BelongsTo(name, vm_id)) {
        VLOG(2) << "Removing resource: " << name;
        resources.removeMember(name);
      }
    }
  }
  // One entry per VM kept: an interface with two addresses names its VM
  // once.
  Json::Value refs(Json::arrayValue);
  std::set<std::string> listed;
  for (const auto& r : kept_refs) {
    const std::string id = r["Ref"].asString();
    // Filtering has to wait until doomed is complete: a VM whose first address is kept and whose
    // second is in `ips` gets a reference before it is doomed. References to N1, N10 and N10 with
    // N1 doomed leave a single N10.
    if (!doomed.count(id) && listed.insert(id).second) refs.append(r);
  }
  // No VM left would leave the stack without instances and the join
  // without its list: that is a destroy, not a removal.
  if (resources.empty() || refs.empty()) {
    *why = kAllVmsText;
    return ErrorProto::kInvalidRequest;
  }
  // Indexing a non-const value creates missing levels as null, so a template without this output
  // gets one, and the check below turns the null into a join.
  Json::Value& join = (*out)["Outputs"]["InstanceId"]["Value"]["Fn::Join"];
  // A well-formed join keeps its own delimiter and has only its list replaced; otherwise a new one
  // with ":" is built.
  if (!join.isArray() || join.size() != 2 || !join[0].isString()) {
    join = Json::Value(Json::arrayValue);
    join.append(":");
    join.append(Json::Value(Json::arrayValue));
  }
  join[1] = refs;
  return ErrorProto::kNoError;
}

RemoveNodesOp::RemoveNodesOp(Params params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(params_.cloud_cluster_info);
}

// The child steps' callbacks use this without owning it, so they are muted and waited for here,
// while the members they touch still exist.
RemoveNodesOp::~RemoveNodesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void RemoveNodesOp::Report(const std::string& text) {
  if (progress_reporter_) progress_reporter_(text);
}

void RemoveNodesOp::Trace(const char* step) {
  if (mem_tracer()) mem_tracer()->Print(0, step);
}

// The outcome is stored before Done, because Done may call Finish straight away.
void RemoveNodesOp::Fail(ErrorProto::Type type, const std::string& detail) {
  LOG(ERROR) << detail;
  error_ = type;
  error_detail_ = detail;
  Done();
}

void RemoveNodesOp::Done() {
  if (s3_object_key_.empty()) {
    Finish();
    return;
  }
  const auto& aws = params_.cloud_cluster_info->provider_cluster_info().aws_cluster_info();
  AwsConnectorInterface::DeleteObjectParams p;
  p.op_context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.region = params_.cloud_cluster_info->physical_location();
  p.bucket_name = aws.s3_bucket_name();
  p.key = s3_object_key_;
  // The key is already copied into the request. Clearing it makes a further Done go straight to
  // Finish and not delete a second time.
  s3_object_key_.clear();
  auto op = std::make_shared<DeleteObjectOp>(std::move(p));
  std::function<void()> done = [this, op] {
    // The outcome stays the removal's; a left object is only logged.
    if (op->error() != ErrorProto::kNoError) LOG(ERROR) << op->error_detail();
    Finish();
  };
  StartChildStep(this, op, std::move(done), false);
}

void RemoveNodesOp::StartImpl() {
  const CloudClusterInfo& info = *params_.cloud_cluster_info;
  cf_client_ = GetCloudFormationClient(info.physical_location());
  CHECK(cf_client_);
  vm_ip_vec_ = Split(info.vm_ip_addresses(), ",", true, true);
  if (vm_ip_vec_.empty()) {
    Fail(ErrorProto::kInvalidRequest, "Invalid ip addresses specified");
    return;
  }
  // This counts addresses, not VMs, because the template is not fetched yet: two addresses of the
  // same VM are refused as well while the flag is off.
  if (!FLAGS_velantra_aws_tool_allow_deleting_multiple_vms && vm_ip_vec_.size() > 1) {
    Report("Multiple VMs can't be deleted at the same time.");
    Fail(ErrorProto::kInvalidRequest, "Multiple VMs can't be deleted at the same time.");
    return;
  }
  Report("Checking if a cluster with the given name exists.");
  GetStackTemplateNanoOp::Params p;
  p.context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.cf_client = cf_client_;
  p.region = info.physical_location();
  p.stack_name = info.name();
  auto op = std::make_shared<GetStackTemplateNanoOp>(std::move(p));
  std::function<void()> done = [this, op] {
    if (op->error() == ErrorProto::kNonExistent) {
      Fail(ErrorProto::kNonExistent, "Stack: " + params_.cloud_cluster_info->name() + " is not found");
      return;
    }
    // Other errors pass on with the child's own type and text. Finish can be called directly,
    // since nothing has been uploaded yet.
    if (op->error() != ErrorProto::kNoError) {
      error_ = op->error();
      error_detail_ = op->error_detail();
      Finish();
      return;
    }
    DeleteVMsFromTemplate(op->stack_template());
  };
  StartChildStep(this, op, std::move(done), false);
}

void RemoveNodesOp::DeleteVMsFromTemplate(const std::shared_ptr<const Json::Value>& stack_template) {
  Trace("DeleteVMsFromTemplate");
  Report("Deleting VMs from the template.");
  const std::string& name = params_.cloud_cluster_info->name();
  cf_template_file_path_ = FLAGS_velantra_aws_cloud_formation_templates_dir + "/" + name +
                           "_template.json";
  const std::unordered_set<std::string> ips(vm_ip_vec_.begin(), vm_ip_vec_.end());
  Json::Value edited;
  std::string why;
  if (const auto type = EditTemplate(*stack_template, ips, &edited, &why);
      type != ErrorProto::kNoError) {
    // This refusal also goes to the progress reporter; the other edit errors appear only in the
    // log and the error detail.
    if (why == kAllVmsText) Report(kAllVmsText);
    Fail(type, why);
    return;
  }
  Report("Writing the updated template to file: " + cf_template_file_path_);
  if (!JsonUtil::WriteFile(cf_template_file_path_, edited)) {
    Fail(ErrorProto::kCloudClusterCreateError, "Unable to write cloud formation template file: " +
                                                   cf_template_file_path_ + " " + strerror(errno));
    return;
  }
  UpdateCloudFormationStack();
}

void RemoveNodesOp::UpdateCloudFormationStack() {
  Trace("UpdateCloudFormationStack");
  Report("Loading cloud formation template.");
  // Reading the file back means that the bytes measured and sent are those kept on disk, in their
  // serialized form.
  const auto zcbuf = ReadFileContent(cf_template_file_path_);
  CHECK(zcbuf) << "Unable to read content of the file: " << cf_template_file_path_;
  const std::string body = zcbuf->MakeAccessor()->FetchString(-1);
  const auto& aws = params_.cloud_cluster_info->provider_cluster_info().aws_cluster_info();
  const auto [inline_limit, s3_limit] = TemplateLimitsOf(aws);
  const int64_t size = static_cast<int64_t>(body.size());
  // Both limits are inclusive. A body of 1000 bytes goes inline with an inline limit of 1000 and
  // through S3 with 999; the S3 limit is looked at only in the second case.
  if (size <= inline_limit) {
    Validate(body);
    return;
  }
  if (size > s3_limit) {
    Fail(ErrorProto::kInvalidRequest,
         StringPrintf("CF Template Size: %ld is greater than %ld, S3 based CF deployment "
                      "supported by AWS.",
                      static_cast<long>(size), static_cast<long>(s3_limit)));
    return;
  }
  UploadTemplate(body);
}

void RemoveNodesOp::UploadTemplate(const std::string& body) {
  const auto& aws = params_.cloud_cluster_info->provider_cluster_info().aws_cluster_info();
  // Tested only here because a cluster without a bucket can still be edited as long as its
  // template fits inline.
  if (aws.s3_bucket_name().empty()) {
    Fail(ErrorProto::kInvalidRequest,
         StringPrintf("The template of %zu bytes is too large to send inline and the cluster "
                      "names no S3 bucket for it",
                      body.size()));
    return;
  }
  Report("Uploading the cloud formation template to S3 bucket.");
  AwsConnectorInterface::CreateObjectParams p;
  p.op_context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.bucket_name = aws.s3_bucket_name();
  p.region = params_.cloud_cluster_info->physical_location();
  p.key = NewTemplateObjectKey();
  p.content = body;
  // Copied before p is moved into the child op, since the callback needs the key afterwards.
  const std::string key = p.key;
  auto op = std::make_shared<CreateObjectOp>(std::move(p));
  std::function<void()> done = [this, op, key] {
    if (op->error() != ErrorProto::kNoError) {
      error_ = op->error();
      error_detail_ = op->error_detail();
      LOG(ERROR) << "Failed to upload the template file to S3 bucket: " << error_detail_;
      Finish();
      return;
    }
    // Set only after a successful upload and before Validate, which reads it to tell a URL from a
    // body. From here on Done has an object to delete; after a failed upload it stays empty.
    s3_object_key_ = key;
    const auto& aws = params_.cloud_cluster_info->provider_cluster_info().aws_cluster_info();
    const std::string& region = params_.cloud_cluster_info->physical_location();
    Validate(TemplateObjectUrl(aws.s3_bucket_name(), region, key));
  };
  StartChildStep(this, op, std::move(done), false);
}

void RemoveNodesOp::Validate(const std::string& location) {
  Trace("ValidateAndUpdateStack");
  UpdateStackFromTemplateOp::Params p;
  p.context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.cf_client = cf_client_;
  p.stack_name = params_.cloud_cluster_info->name();
  p.template_location = location;
  // The key decides this, not the text of `location`: it is empty on the inline path and set on
  // the S3 path.
  p.template_is_url = !s3_object_key_.empty();
  p.template_file_path = cf_template_file_path_;
  auto op = std::make_shared<UpdateStackFromTemplateOp>(std::move(p));
  std::function<void()> done = [this, op] {
    // Both outcomes end in Done and not Finish, so an uploaded object is deleted whether or not
    // the update worked.
    if (op->error() != ErrorProto::kNoError) {
      error_ = op->error();
      error_detail_ = op->error_detail();
      Done();
      return;
    }
    Report("Cloud formation stack: " + params_.cloud_cluster_info->name() + " is updated");
    Done();
  };
  StartChildStep(this, op, std::move(done), true);
}

}  // namespace velantra::kavix::cloud::aws
