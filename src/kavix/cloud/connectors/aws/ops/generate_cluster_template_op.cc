/*
 * Builds a CloudFormation template in memory and writes it to a file once every requested VM is in
 * it. StartImpl checks the description and the source template, then either adds the shared
 * resources to that template or takes over an existing one and finds the next free VM number.
 * After that GenerateTemplateForNextVM and VmGenerated take turns: one child op makes a VM's
 * resources, they are merged into `template_json_`, and the next VM starts. `num_vms_generated_`
 * picks the IP address and ends the loop, while `next_vm_id_` makes the name, so the two differ
 * when VMs join a running stack. A failure finishes the op before the file is written.
 */
#include "kavix/cloud/connectors/aws/ops/generate_cluster_template_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "kavix/cloud/connectors/aws/ops/generate_vm_template_op.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "kavix/cloud/connectors/aws/ops/ssm_node_secrets.h"
#include "util/base/json_util.h"

DEFINE_string(velantra_aws_src_cloud_formation_template_file_path,
              "/home/velantra/software/trevo/conf/platform/cloud/aws/cf_template.json",
              "Path to the source cloud formation template file.");
// Overrides `add_instance_profile`: when set, no role or profile is added, an existing template
// need not have one, and the VMs get no IamInstanceProfile.
DEFINE_bool(velantra_aws_skip_external_target_registration, false,
            "External target registration will be skipped if this is true.");
// Used by AddIAMRole, which runs for new templates only; an existing stack keeps the role it has.
DEFINE_string(velantra_aws_ssm_role_managed_policy_arn,
              "arn:aws:iam::aws:policy/AmazonSSMManagedInstanceCore",
              "Managed policy attached to the role that lets Systems Manager reach the cluster's "
              "VMs.");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

namespace {

constexpr char kResources[] = "Resources";
// This name and the next are also looked up in existing templates. Changing them would stop stacks
// written under the old names from being recognised when VMs are added.
constexpr char kInstanceProfile[] = "InstanceProfile";
constexpr char kLaunchTemplate[] = "RequiredTagsLaunchTemplate";

// Gives {"Ref": name}, which CloudFormation resolves when it builds the stack: to the instance id
// for a VM, the role name for a role and the template id for a launch template.
Json::Value Ref(const std::string& name) {
  Json::Value ref;
  ref["Ref"] = name;
  return ref;
}

// Reads the source template without ending the process on a bad text;
// the error says what went wrong.
bool ReadSourceTemplate(const std::string& path, Json::Value* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = std::strerror(errno);
    return false;
  }
  // parseFromStream reports a bad text through its return value and `why`, whereas jsoncpp's `>>`
  // operator throws.
  Json::CharReaderBuilder builder;
  std::string why;
  if (!Json::parseFromStream(builder, in, out, &why)) {
    *error = "not valid JSON: " + why;
    return false;
  }
  // A valid JSON text such as [1] still gets this far, and looking up a member by name in it later
  // would fail inside jsoncpp.
  if (!out->isObject()) {
    *error = "not a JSON object";
    return false;
  }
  return true;
}

// True when `value` -> "Outputs" -> "InstanceId" -> "Value" -> "Fn::Join"
// is [separator, [refs...]].
bool HasInstanceIdJoin(const Json::Value& value) {
  const Json::Value* join = &value;
  for (const char* key : {"Outputs", "InstanceId", "Value", "Fn::Join"}) {
    // Each level must be an object before it is asked for a member, as jsoncpp does not accept
    // isMember on an array or a string.
    if (!join->isObject() || !join->isMember(key)) return false;
    join = &(*join)[key];
  }
  return join->isArray() && join->size() == 2 && (*join)[0].isString() && (*join)[1].isArray();
}

// CloudFormation takes only letters and digits in a logical name.
bool IsLogicalNamePart(const std::string& text) {
  // An empty text passes, so a cluster without a prefix gets names such as VM1. The lambda takes
  // unsigned char because isalnum is undefined for negative values.
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

GenerateClusterTemplateOp::GenerateClusterTemplateOp(Params params)
    : AwsConnectorBaseOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  // The output path and the cluster description are the caller's duty, so a missing one ends the
  // process instead of giving an error.
  CHECK(!params_.cf_template_file_path.empty());
  CHECK(params_.cloud_cluster_info);
}

GenerateClusterTemplateOp::~GenerateClusterTemplateOp() {
  // The callbacks hold a bare `this`, so none may run once the members start to be destroyed.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// Ends the op with kInvalidRequest. It calls Finish itself, so a caller has to return right after
// it and start no further step.
void GenerateClusterTemplateOp::Fail(const std::string& log_text) {
  LOG(ERROR) << log_text;
  error_ = ErrorProto::kInvalidRequest;
  // The caller's error names the fault too, not only the log.
  error_detail_ = log_text;
  Finish();
}

void GenerateClusterTemplateOp::StartImpl() {
  const CloudClusterInfo& cluster = *params_.cloud_cluster_info;
  vm_ip_address_vec_ = Split(cluster.vm_ip_addresses(), ",", true, true);
  if (cluster.num_vms() != static_cast<int32_t>(vm_ip_address_vec_.size())) {
    Fail(StringPrintf("Number of vms in the request: %d, number of ip addressed provided: %zu",
                      cluster.num_vms(), vm_ip_address_vec_.size()));
    return;
  }
  // Both prefixes become part of logical names: vm_prefix in each VM's name, iam_resources_prefix
  // in the role's. Checking here refuses them before any template is read.
  for (const auto& [field, value] : {std::pair{"vm_prefix", &aws().vm_prefix()},
                                     std::pair{"iam_resources_prefix", &aws().iam_resources_prefix()}}) {
    if (!IsLogicalNamePart(*value)) {
      Fail(std::string("Invalid ") + field + ": " + *value +
           ", resource names take only letters and digits");
      return;
    }
  }
  template_json_ = std::make_shared<Json::Value>();
  const std::string& source = FLAGS_velantra_aws_src_cloud_formation_template_file_path;
  std::string why;
  // The source template is read and checked even when an existing template is given and will
  // replace it, so a broken source file stops an expansion as well.
  if (!ReadSourceTemplate(source, template_json_.get(), &why)) {
    Fail("Unable to read source cloud formation template file: " + source + ": " + why);
    return;
  }
  if (!template_json_->isMember(kResources) || !(*template_json_)[kResources].isObject()) {
    Fail("Invalid template file: " + source + ", couldn't find the element: " + kResources);
    return;
  }
  has_tags_ = aws().tags_size() > 0;
  // Counts the VMs made in this run, not those already in an existing template.
  num_vms_generated_ = 0;
  if (!params_.existing_template) {
    // Every VM adds its "Ref" to the output; without it the stack would
    // not say which instances it made.
    if (!HasInstanceIdJoin(*template_json_)) {
      Fail("Invalid template file: " + source +
           ", couldn't find the element: Outputs.InstanceId.Value.Fn::Join");
      return;
    }
    // For a new template the steps run in a chain: role and profile if wanted, then the launch
    // template, then the first VM.
    if (instance_profile_on()) {
      AddInstanceProfile();
    } else {
      GenerateRequiredTagsLaunchTemplate();
    }
    return;
  }
  // On false the op has already finished with its error, so nothing may follow here.
  if (!TakeExistingTemplate()) return;
  const Json::Value& resources = (*template_json_)[kResources];
  // An expansion never adds a profile. The new VMs would refer to this name, and a Ref to a
  // resource that is not in the template makes CloudFormation reject it.
  if (instance_profile_on() && !resources.isMember(kInstanceProfile)) {
    Fail("Instance profile is not present in the stack template.");
    return;
  }
  // A launch template already in the stack is kept as it is, even if the cluster's tags differ
  // now. Rebuilding it would change a resource that running VMs refer to.
  if (resources.isMember(kLaunchTemplate)) {
    GenerateTemplateForNextVM();
  } else {
    GenerateRequiredTagsLaunchTemplate();
  }
}

// Works on a copy, so the caller's template stays unchanged. It sets `next_vm_id_` one above the
// highest VM number found, and rebuilds the instance output if the template has none.
bool GenerateClusterTemplateOp::TakeExistingTemplate() {
  *template_json_ = *params_.existing_template;
  // The isObject test has to come first, since looking up a member by name in an array or a string
  // fails in jsoncpp. A missing "Resources" reads as null and is refused.
  if (!template_json_->isObject() || !(*template_json_)[kResources].isObject()) {
    Fail(std::string("Invalid stack template, couldn't find the element: ") + kResources);
    return false;
  }
  const bool has_outputs = template_json_->isMember("Outputs");
  LOG(INFO) << "Stack template " << (has_outputs ? "has" : "has no") << " Outputs";
  // Fn::Join takes a separator and a list. The list starts empty here, and AppendInstanceRef fills
  // it in the loop below and again for each new VM.
  if (!has_outputs) {
    InstanceIdJoin()[0] = ":";
    InstanceIdJoin()[1] = Json::Value(Json::arrayValue);
  } else if (!HasInstanceIdJoin(*template_json_)) {
    Fail("Invalid stack template, couldn't find the element: Outputs.InstanceId.Value.Fn::Join");
    return false;
  }
  // Starts below zero so that a VM numbered 0 still counts as found.
  int32_t highest = -1;
  // jsoncpp keeps members sorted by name: VMs are visited in byte order.
  for (const std::string& name : (*template_json_)[kResources].getMemberNames()) {
    // Finds the last V or M, either letter, and what follows it must be the number. In c1VM10 that
    // is the M, leaving 10. InstanceProfile has neither capital and is passed over.
    const size_t pos_of_vm = name.find_last_of("VM");
    if (pos_of_vm == std::string::npos) {
      LOG(INFO) << "Invalid VM name. Should be in the format: <vm_prefix>VM<vm_id>. VM name "
                   "given: "
                << name;
      continue;
    }
    int32_t vm_id = 0;
    // A VM's own parts and other resources drop out here: c1VM3SSD1 leaves 3SSD1 and
    // c1SSMRole1767000000123 leaves Role1767000000123, neither of them an integer.
    if (!ToInteger(name.c_str() + pos_of_vm + 1, &vm_id)) {
      VLOG(2) << "Ignoring the resource: " << name;
      continue;
    }
    // A letter at position 0 leaves no room for the rest of the name, so M5 is refused instead of
    // being taken for VM 5.
    if (pos_of_vm == 0 || vm_id < 0) {
      Fail("Invalid VM name in the stack template: " + name +
           ", should be in the format: <vm_prefix>VM<vm_id>");
      return false;
    }
    highest = std::max(highest, vm_id);
    // Only for a rebuilt output. With "Outputs" present the join is taken to list its VMs already,
    // and appending would name them twice.
    if (!has_outputs) AppendInstanceRef(name);
  }
  if (highest < 0) {
    Fail("No valid VM resource presented in stack.");
    return false;
  }
  // Gaps are not filled: a stack with VMs 1 and 7 goes on with 8, so a new VM cannot take the name
  // of one that is still there.
  next_vm_id_ = highest + 1;
  return true;
}

// EC2 takes a role only through an instance profile, so this wraps the role from AddIAMRole. The
// role's logical name doubles as the profile's InstanceProfileName.
void GenerateClusterTemplateOp::AddInstanceProfile() {
  if (mem_tracer()) mem_tracer()->Print(0, "AddInstanceProfile");
  const std::string role = AddIAMRole();
  Json::Value profile;
  profile["Type"] = "AWS::IAM::InstanceProfile";
  profile["Properties"]["Path"] = "/";
  profile["Properties"]["InstanceProfileName"] = role;
  profile["Properties"]["Roles"].append(Ref(role));
  (*template_json_)[kResources][kInstanceProfile] = std::move(profile);
  GenerateRequiredTagsLaunchTemplate();
}

// Adds the role the VMs run under and returns its logical name, which is also its RoleName, for
// the profile to refer to.
std::string GenerateClusterTemplateOp::AddIAMRole() {
  if (mem_tracer()) mem_tracer()->Print(0, "AddIAMRole");
  const int64_t now_usecs =
      context_->now_usecs_getter ? context_->now_usecs_getter() : WallTime::NowUsecs();
  // The clock's milliseconds keep role names of separate runs apart, as IAM wants them unique in
  // an account. A clock of 1767000000123456 microseconds and the prefix c1 give
  // c1SSMRole1767000000123.
  const std::string role = aws().iam_resources_prefix() + "SSMRole" +
                           std::to_string(now_usecs / 1000);
  Json::Value resource;
  resource["Type"] = "AWS::IAM::Role";
  Json::Value& props = resource["Properties"];
  props["RoleName"] = role;
  // Left out when empty, because CloudFormation would take an empty string as an ARN and fail.
  if (!aws().permission_boundary_arn().empty()) {
    props["PermissionsBoundary"] = aws().permission_boundary_arn();
  }
  props["ManagedPolicyArns"].append(FLAGS_velantra_aws_ssm_role_managed_policy_arn);
  Json::Value& policy = props["AssumeRolePolicyDocument"];
  // This names the IAM policy language, so it is not a date to bring up to date.
  policy["Version"] = "2012-10-17";
  Json::Value statement;
  statement["Effect"] = "Allow";
  // The trust policy: it lets EC2 instances take on the role. The rights themselves come from the
  // managed policy above and the inline one below.
  statement["Principal"]["Service"].append("ec2.amazonaws.com");
  statement["Action"].append("sts:AssumeRole");
  policy["Statement"].append(std::move(statement));
  // The commands run on the nodes read their secrets from the parameter
  // store, below our prefix only.
  Json::Value read;
  read["PolicyName"] = "NodeSecretsRead";
  Json::Value& doc = read["PolicyDocument"];
  doc["Version"] = "2012-10-17";
  Json::Value get;
  get["Effect"] = "Allow";
  get["Action"].append("ssm:GetParameter");
  // Fn::Sub fills in partition, region and account when the stack is built, so one template serves
  // them all. The prefix is joined straight to "parameter" and must therefore bring its own
  // leading slash.
  get["Resource"]["Fn::Sub"] = "arn:${AWS::Partition}:ssm:${AWS::Region}:${AWS::AccountId}:parameter" +
                               FLAGS_velantra_aws_ssm_secret_parameter_prefix + "/*";
  doc["Statement"].append(std::move(get));
  Json::Value decrypt;
  decrypt["Effect"] = "Allow";
  decrypt["Action"].append("kms:Decrypt");
  decrypt["Resource"] = "*";
  // The statement names every key, but this condition admits only requests that come through
  // Systems Manager in the stack's own region, as when an encrypted parameter is read.
  decrypt["Condition"]["StringEquals"]["kms:ViaService"]["Fn::Sub"] =
      "ssm.${AWS::Region}.amazonaws.com";
  doc["Statement"].append(std::move(decrypt));
  props["Policies"].append(std::move(read));
  (*template_json_)[kResources][role] = std::move(resource);
  return role;
}

// Puts the tags into a launch template for the VMs to refer to, then starts the VM loop. Without
// tags no launch template is made, and VmGenerated adds no reference to one, as both look at
// `has_tags_`.
void GenerateClusterTemplateOp::GenerateRequiredTagsLaunchTemplate() {
  if (has_tags_) {
    Json::Value tags(Json::arrayValue);
    for (const auto& t : aws().tags()) {
      Json::Value tag;
      tag["Key"] = t.key();
      tag["Value"] = t.value();
      tags.append(std::move(tag));
    }
    Json::Value launch;
    launch["Type"] = "AWS::EC2::LaunchTemplate";
    Json::Value& tag_sets = launch["Properties"]["LaunchTemplateData"]["TagSpecifications"];
    // One set for each resource type, since a launch template tags instances and their volumes
    // separately. `tags` is copied, not moved, because the second pass needs it too.
    for (const char* type : {"volume", "instance"}) {
      Json::Value tag_set;
      tag_set["ResourceType"] = type;
      tag_set["Tags"] = tags;
      tag_sets.append(std::move(tag_set));
    }
    (*template_json_)[kResources][kLaunchTemplate] = std::move(launch);
  }
  GenerateTemplateForNextVM();
}

// Starts the child op for one VM, or writes the file when all are done. With num_vms 0 the first
// call writes at once.
void GenerateClusterTemplateOp::GenerateTemplateForNextVM() {
  if (mem_tracer()) {
    mem_tracer()->Print(0, StringPrintf("%s : %d", "GenerateTemplateForNextVM", num_vms_generated_));
  }
  if (num_vms_generated_ >= params_.cloud_cluster_info->num_vms()) {
    WriteTemplateFile();
    return;
  }
  // VM numbers and addresses run apart: after VMs 1 and 7, the first address goes to VM 8 and the
  // second to VM 9.
  vm_name_ = StringPrintf("%sVM%d", aws().vm_prefix().c_str(), next_vm_id_);
  ++next_vm_id_;
  progress_reporter_(StringPrintf("Generating template for VM: %s", vm_name_.c_str()));
  GenerateVMTemplateOp::Params vm_params;
  vm_params.context = context_;
  vm_params.connector_context = connector_context_;
  vm_params.progress_reporter = progress_reporter_;
  vm_params.cloud_cluster_info = params_.cloud_cluster_info;
  vm_params.vm_name = vm_name_;
  vm_params.ip_address = vm_ip_address_vec_[num_vms_generated_];
  if (!params_.cloud_cluster_info->provider_cluster_info().has_aws_cluster_info()) {
    Fail("Generating template for VM: " + vm_name_ + " failed: the cluster has no AWS settings");
    return;
  }
  auto vm_op = std::make_shared<GenerateVMTemplateOp>(std::move(vm_params));
  // The callback holds `vm_op` as well, so that VmGenerated can read its resources and error.
  std::function<void()> done = [this, vm_op] { VmGenerated(vm_op); };
  muter_.Wrap(&done);
  runner_->Wrap(&done, true, false, true);
  vm_op->Start(std::move(done), true);
}

void GenerateClusterTemplateOp::VmGenerated(const std::shared_ptr<misc::BaseOp>& op) {
  MaybeRefreshOperationId(30, false);
  const auto& vm_op = static_cast<const GenerateVMTemplateOp&>(*op);
  // One failed VM ends the whole run with the child's error and detail. No file is written, even
  // if earlier VMs succeeded.
  if (vm_op.error() != ErrorProto::kNoError) {
    LOG(ERROR) << "Generating template for VM: " << vm_name_
               << " failed with error: " << vm_op.error();
    error_ = vm_op.error();
    error_detail_ = vm_op.error_detail();
    Finish();
    return;
  }
  CHECK(!vm_op.resource_map().empty());
  Json::Value& resources = (*template_json_)[kResources];
  // The merge has to come before the lines below. They change the VM's own entry, and merging
  // afterwards would overwrite it and lose the profile and the launch template.
  for (const auto& [name, resource] : vm_op.resource_map()) resources[name] = resource;
  Json::Value& props = resources[vm_name_]["Properties"];
  if (instance_profile_on()) props["IamInstanceProfile"] = Ref(kInstanceProfile);
  if (has_tags_) {
    props["LaunchTemplate"]["LaunchTemplateId"] = Ref(kLaunchTemplate);
    // The first version of a launch template is number 1, and this op creates it without ever
    // adding another version.
    props["LaunchTemplate"]["Version"] = 1;
  }
  // Done after the merge, so the output names only VMs whose resources are in the template.
  AppendInstanceRef(vm_name_);
  ++num_vms_generated_;
  std::function<void()> next = [this] { GenerateTemplateForNextVM(); };
  muter_.Wrap(&next);
  runner_->ExecuteOrAdd(std::move(next));
}

void GenerateClusterTemplateOp::AppendInstanceRef(const std::string& vm_name) {
  InstanceIdJoin()[1].append(Ref(vm_name));
}

void GenerateClusterTemplateOp::WriteTemplateFile() {
  if (mem_tracer()) mem_tracer()->Print(0, "WriteTemplateFile");
  progress_reporter_(StringPrintf("Writing the generated template to file: %s",
                                  params_.cf_template_file_path.c_str()));
  // A failed write gets its own error type, as the input was fine. Success and failure both go on
  // to Finish.
  if (!JsonUtil::WriteFile(params_.cf_template_file_path, *template_json_)) {
    LOG(ERROR) << "Unable to write cloud formation template file: "
               << params_.cf_template_file_path << ": " << std::strerror(errno);
    error_ = ErrorProto::kCloudClusterCreateError;
  }
  Finish();
}

}  // namespace velantra::kavix::cloud::aws
