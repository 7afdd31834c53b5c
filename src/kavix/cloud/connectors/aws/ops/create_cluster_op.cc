/*
 * Creates a cluster on AWS in thirteen numbered steps, from checking the request and the subnet
 * through the cloud formation stack to the create request and, for two cluster types, target
 * registration. A step starts an asynchronous call whose callback, run on the op's runner, either
 * fails the whole op or starts the next step. child_ holds the running child operation, while
 * subnet_ip_, cf_template_file_path_ and instance_id_ carry results from earlier steps to later
 * ones. The flags below cut steps out, so a step may rely only on what every path to it has set.
 */
#include "kavix/cloud/connectors/aws/ops/create_cluster_op.h"

#include <atomic>
#include <climits>
#include <fstream>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/generate_cluster_template_op.h"
#include "kavix/cloud/connectors/aws/ops/describe_aws_cf_stack_op.h"
#include "kavix/cloud/connectors/aws/ops/get_stack_template_nano_op.h"
#include "kavix/cloud/connectors/aws/ops/get_subnet_info_op.h"
#include "kavix/cloud/connectors/aws/ops/issue_cluster_create_request_op.h"
#include "kavix/cloud/connectors/aws/ops/issue_enable_cloud_tier_request_op.h"
#include "kavix/cloud/connectors/aws/ops/issue_register_target_request_op.h"
#include "kavix/cloud/connectors/aws/ops/remove_nodes_op.h"
#include "kavix/cloud/connectors/aws/ops/update_stack_instance_state_op.h"
#include "kavix/cloud/connectors/aws/ops/validate_cluster_firewall_op.h"
#include "kavix/cloud/connectors/aws/ops/wait_for_stack_state_nano_op.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/string_util.h"
#include "open_util/net/ip4_address.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/subprocess_op.h"

// Goes from the subnet check straight to step 10, so the name check, the template, the stack, the
// instance wait and the ping are all left out; the nodes must exist already.
DEFINE_bool(velantra_aws_skip_cloud_formation_stack_creation, false,
            "Whether to skip cloud formation stack creation and issue cluster create request.");
// Ends the op as a success at step 10, leaving the stack up; target registration and cloud tiering
// are not reached either.
DEFINE_bool(velantra_aws_skip_cluster_creation, false, "Whether to skip creating a cluster.");
// When off, step 8 hands over to step 10 directly.
DEFINE_bool(check_connectivity_between_setup_vm_and_cluster_instance, true,
            "Whether to check the connectivity between the setup VM and the cluster instance ");
// Drops only the child operation of step 1. The subnet lookup still runs, since step 10 needs its
// results.
DEFINE_bool(velantra_aws_skip_network_firewall_validation, false,
            "Whether to skip network firewall validation.");
// The file must be named after the cluster: for a cluster alpha and the directory /tmp/cft it is
// /tmp/cft/alpha_template.json. It is still read and validated like a generated one.
DEFINE_bool(velantra_aws_skip_cloud_formation_template_creation, false,
            "Whether to skip cloud formation template generation and issue cloud formation stack "
            "creation request. If this is true then we will read the template file already "
            "exists in FLAGS_velantra_aws_cloud_formation_templates_dir");
DEFINE_int64(velantra_aws_cloud_formation_template_manual_edit_wait_secs, 0,
             "Manual waiting time for editing the CFT during cluster creation this waiting time "
             "can be used to edit the cloud formation template manually which is present at "
             "FLAGS_velantra_aws_cloud_formation_templates_dir");
// Run without a shell, so the program is named by its path.
DEFINE_string(velantra_aws_ping_path, "/usr/bin/ping",
              "Path to the ping program that checks the connectivity between the setup VM and "
              "a new cluster instance.");

// 20 echo requests take 20 s; a check that hangs past this is stopped.
DEFINE_int64(velantra_aws_connectivity_check_timeout_secs, 120,
             "Time after which the connectivity check between the setup VM and a new cluster "
             "instance is stopped and the cluster creation fails.");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
namespace Cf = Aws::CloudFormation;

namespace {

constexpr char kDefaultStorageDomain[] = "DefaultStorageDomain";

// The wait happens once per process: the repeated step, its retries and
// later creations do not wait again. The setting itself is left alone.
std::atomic<bool> manual_edit_wait_done{false};

std::vector<std::string> NodeAddresses(const CloudClusterInfo& info) {
  return Split(info.vm_ip_addresses(), ",", true, true);
}

}  // namespace

// The base is built first and reads params before params_ takes it over by move, so the body may
// use only params_. The checks abort the process: a missing info message is a caller's programming
// error, whereas an empty name or region in it fails the op in StartImpl.
CreateClusterOp::CreateClusterOp(Params params)
    : StackCallOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(params_.cloud_cluster_info);
  CHECK(params_.cloud_cluster_info->has_provider_cluster_info());
  CHECK(params_.cloud_cluster_info->provider_cluster_info().has_aws_cluster_info());
}

// The order matters: muting stops callbacks that have not started, the wait lets one that is
// running end, and only then can child_ be released without a callback using it at the same time.
CreateClusterOp::~CreateClusterOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  child_.reset();
}

// Ends the op for an error found here rather than reported by a child. Finish has been called by
// the time it returns, so a caller must return at once and start no further step.
void CreateClusterOp::Fail(ErrorProto::Type type, const std::string& detail) {
  error_ = type;
  error_detail_ = detail;
  LOG(ERROR) << detail;
  FinishFailed();
}

// Reports what is left, then ends the op; error_ and error_detail_ must be set before the call.
// Both parts are optional: a failure in the first three steps leaves nothing and reports nothing,
// while a cluster that fails in step 8 lists its stack and, if this run generated it, the template
// file.
void CreateClusterOp::FinishFailed() {
  // Nothing is rolled back; the operator learns what is left.
  std::vector<std::string> left;
  if (stack_accepted_ || create_stack_unanswered_) {
    // The word "perhaps" covers a create request whose answer was lost: the stack may or may not
    // exist. Once a send is known to be accepted, the plain wording wins.
    left.push_back(std::string(stack_accepted_ ? "" : "perhaps ") + "the cloud formation stack " +
                   params_.cloud_cluster_info->name() + " and what it holds");
  }
  if (template_written_) left.push_back("the template file " + cf_template_file_path_);
  if (!left.empty()) {
    progress_reporter_("Cluster creation failed; left in place: " + Join(left, ", ") +
                       (left.size() > 1 ? ". Destroy the cluster to remove the stack." : "."));
  }
  Finish();
}

// Runs one child and calls done with it on the runner, whether it succeeded or not, so done must
// look at child.error() itself. Only one child runs at a time: child_ is its owner, and the
// earlier one has been moved out before done can start the next.
void CreateClusterOp::RunChild(std::shared_ptr<AwsConnectorBaseOp> child, bool long_running,
                               std::function<void(AwsConnectorBaseOp&)> done) {
  AwsConnectorBaseOp* raw = child.get();
  child_ = std::move(child);
  if (long_running) {
    // A long child's id refreshes renew this op's id as well. The muter keeps the listener from
    // touching this op once it is being destroyed.
    std::function<void()> refresh = [this] { MaybeRefreshOperationId(30, false); };
    muter_.Wrap(&refresh);
    raw->AddOpIdRefreshListener(std::move(refresh));
  }
  // raw is needed because child_ is empty by the time done runs. It stays valid, as the closure
  // posted below owns the child until a later turn of the runner; done may therefore fill child_
  // again by calling RunChild.
  std::function<void()> cb = [this, raw, done = std::move(done)] {
    // The child is still inside its own Finish: let it go once that is over.
    runner_->Add([finished = std::move(child_)] {});
    done(*raw);
  };
  // The muter goes inside and the runner outside: the callback first moves to the runner and only
  // there checks for muting, so an op muted while the callback was queued is not touched.
  muter_.Wrap(&cb);
  runner_->Wrap(&cb, true, false, true);
  raw->Start(std::move(cb), true);
}

// Returns false and changes nothing if the child succeeded. Otherwise it takes over the child's
// error, ends the op and returns true, so the caller must return. line goes to the log only; the
// op reports the child's own error_detail().
bool CreateClusterOp::ChildFailed(const AwsConnectorBaseOp& child, const std::string& line) {
  if (child.error() == ErrorProto::kNoError) return false;
  error_ = static_cast<ErrorProto::Type>(child.error());
  error_detail_ = child.error_detail();
  LOG(ERROR) << line;
  FinishFailed();
  return true;
}

// Step 1: the client, then the firewall validation.
void CreateClusterOp::StartImpl() {
  const CloudClusterInfo& info = *params_.cloud_cluster_info;
  // The client lookup needs a region; the stack and the file need a name.
  if (info.physical_location().empty() || info.name().empty()) {
    Fail(ErrorProto::kInvalidRequest, info.name().empty()
                                          ? "Cluster name (the stack name) is not provided"
                                          : "AWS region is not provided");
    return;
  }
  cf_client_ = GetCloudFormationClient(info.physical_location());
  CHECK(cf_client_);
  if (FLAGS_velantra_aws_skip_network_firewall_validation) {
    GetSubnetInfo();
    return;
  }
  ValidateClusterFirewallOp::Params p;
  p.op_context = params_.context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.cloud_cluster_info = params_.cloud_cluster_info;
  RunChild(std::make_shared<ValidateClusterFirewallOp>(std::move(p)), false,
           [this](AwsConnectorBaseOp& child) {
             if (ChildFailed(child, child.error_detail() + " " +
                                        base::Error::ToString(child.error()))) {
               return;
             }
             progress_reporter_("Validation of VPC/Subnet and Security Group was successful.");
             GetSubnetInfo();
           });
}

// Step 2: every node address must lie in the subnet.
void CreateClusterOp::GetSubnetInfo() {
  // Runs also when the stack is skipped, because step 10 passes the address, mask and gateway on
  // to the create request.
  auto p = ChildParams<GetSubnetInfoOp::Params>();
  p.region = params_.cloud_cluster_info->physical_location();
  p.subnet_id = aws().vpn_subnet_id();
  RunChild(std::make_shared<GetSubnetInfoOp>(std::move(p)), false,
           [this](AwsConnectorBaseOp& base) {
             if (ChildFailed(base, "Failed to get subnet details error: " +
                                       base::Error::ToString(base.error()))) {
               return;
             }
             auto& child = static_cast<GetSubnetInfoOp&>(base);
             subnet_ip_ = child.subnet_ip();
             subnet_mask_ = child.subnet_mask();
             subnet_gateway_ = child.subnet_gateway();
             // Parsed before the nodes are looked at, so a bad reply from AWS is a
             // kCloudInternalError and is not blamed on the request's addresses.
             const auto subnet = net::Ip4Address::Parse(subnet_ip_);
             const auto mask = net::Ip4Address::Parse(subnet_mask_);
             if (!subnet || !mask) {
               Fail(ErrorProto::kCloudInternalError,
                    "Invalid subnet returned: " + subnet_ip_ + " mask " + subnet_mask_);
               return;
             }
             // The first bad address ends the op before anything is created. With an empty list
             // the loop passes, and only step 9 insists on an address.
             for (const std::string& address : NodeAddresses(*params_.cloud_cluster_info)) {
               const auto parsed = net::Ip4Address::Parse(address);
               if (!parsed) {
                 Fail(ErrorProto::kInvalidRequest,
                      "The IP Address : " + address + " is not a valid IPv4 address");
                 return;
               }
               if (!parsed->IsEqual(*subnet, *mask)) {
                 Fail(ErrorProto::kInvalidRequest, "The IP Address : " + address +
                                                       " doesn't belong to the subnet : " +
                                                       subnet_ip_);
                 return;
               }
             }
             if (FLAGS_velantra_aws_skip_cloud_formation_stack_creation) {
               IssueClusterCreateRequest();
             } else {
               CheckIfStackExists();
             }
           });
}

// Step 3: the stack name must be free.
void CreateClusterOp::CheckIfStackExists() {
  if (mem_tracer()) mem_tracer()->Print(0, "CheckIfStackExists");
  progress_reporter_("Checking if a cluster with the given name already exists.");
  auto p = ChildParams<GetStackTemplateNanoOp::Params>();
  p.cf_client = cf_client_;
  p.region = params_.cloud_cluster_info->physical_location();
  p.stack_name = params_.cloud_cluster_info->name();
  RunChild(std::make_shared<GetStackTemplateNanoOp>(std::move(p)), false,
           [this](AwsConnectorBaseOp& child) {
             // Here the error is the good outcome: kNonExistent means that no stack has this name.
             // It must be tested before ChildFailed, or every new cluster would fail.
             if (child.error() == ErrorProto::kNonExistent) {
               GenerateCloudFormationTemplate();
               return;
             }
             if (child.error() == ErrorProto::kNoError) {
               Fail(ErrorProto::kInvalidRequest,
                    "Cluster with name: " + params_.cloud_cluster_info->name() +
                        " already exists. Please change the cluster name or destroy the "
                        "existing cluster before retrying");
               return;
             }
             // Other errors leave the question open, so the op fails rather than risk a clash. The
             // result can be ignored, as the child did fail and nothing follows.
             ChildFailed(child, StringPrintf("Failed to validate the cluster name with error: %d",
                                             child.error()));
           });
}

// Step 4: the template file.
void CreateClusterOp::GenerateCloudFormationTemplate() {
  if (mem_tracer()) mem_tracer()->Print(0, "GenerateCloudFormationTemplate");
  const CloudClusterInfo& info = *params_.cloud_cluster_info;
  // Set before the skip check, because the next step aborts on an empty path.
  cf_template_file_path_ = StringPrintf("%s/%s_template.json",
                                        FLAGS_velantra_aws_cloud_formation_templates_dir.c_str(),
                                        info.name().c_str());
  if (FLAGS_velantra_aws_skip_cloud_formation_template_creation) {
    progress_reporter_("Skipping cloud formation template creation.");
    CreateCloudFormationStack();
    return;
  }
  progress_reporter_("Generating cloud formation template.");
  auto p = ChildParams<GenerateClusterTemplateOp::Params>();
  p.cloud_cluster_info = params_.cloud_cluster_info;
  p.cf_template_file_path = cf_template_file_path_;
  // The layouts whose nodes run SSM commands get the role that lets those
  // commands read their secrets from the parameter store.
  p.add_instance_profile =
      info.type() == CloudClusterInfo::kXLarge || info.type() == CloudClusterInfo::kNextGen;
  RunChild(std::make_shared<GenerateClusterTemplateOp>(std::move(p)), false,
           [this](AwsConnectorBaseOp& child) {
             if (ChildFailed(child,
                             StringPrintf("Failed to generate cloud formation template for "
                                          "cluster: %s with error: %d",
                                          params_.cloud_cluster_info->name().c_str(),
                                          child.error()))) {
               return;
             }
             // Set only for a file written by this run, so a failure report does not list a
             // template that the operator supplied.
             template_written_ = true;
             CreateCloudFormationStack();
           });
}

// Step 5: the manual-edit wait, the template read and its validation.
void CreateClusterOp::CreateCloudFormationStack() {
  // May run more than once in one op: after the manual-edit wait and again for each retry of the
  // create request. A pass that gets beyond the wait reads and validates the file afresh, so later
  // edits to it are picked up.
  if (mem_tracer()) mem_tracer()->Print(0, "CreateCloudFormationStack");
  CHECK(!cf_template_file_path_.empty());
  const int64_t wait_secs = FLAGS_velantra_aws_cloud_formation_template_manual_edit_wait_secs;
  // exchange returns the old value, so only the first caller in the process sees false and waits.
  // A wait of zero is tested first and does not use up that one turn.
  if (wait_secs > 0 && !manual_edit_wait_done.exchange(true)) {
    progress_reporter_(
        "Waiting for CFT manual editing to complete. Go and edit the template file at: " +
        cf_template_file_path_);
    // Seconds to milliseconds with a cap: 90 becomes 90000, and anything above INT64_MAX / 1000
    // becomes INT64_MAX instead of overflowing.
    const int64_t msecs = wait_secs > INT64_MAX / 1000 ? INT64_MAX : wait_secs * 1000;
    std::function<void()> again = [this] { CreateCloudFormationStack(); };
    muter_.Wrap(&again);
    runner_->Add(std::move(again), ScaledWaitMsecs(msecs));
    return;
  }
  progress_reporter_("Loading cloud formation template.");
  // Read here rather than with the connector's reader: with template
  // creation skipped, or after an operator's edit, the file may be missing.
  std::ifstream in(cf_template_file_path_, std::ios::binary);
  std::ostringstream body;
  // Streaming an empty file inserts no characters, which sets failbit on body, so an empty
  // template is rejected here like a missing one.
  if (!in || !(body << in.rdbuf())) {
    Fail(ErrorProto::kInvalidRequest,
         "Cannot read the cloud formation template file: " + cf_template_file_path_);
    return;
  }
  progress_reporter_("Validating cloud formation template.");
  // Sent like every other call, so a slow validation holds no runner.
  Cf::Model::ValidateTemplateRequest request;
  request.TemplateBody = body.str();
  using Outcome = Cf::CloudFormationClient::Outcome<Cf::Model::ValidateTemplateResult>;
  Cf::CloudFormationClient::Handler<Cf::Model::ValidateTemplateRequest,
                                    Cf::Model::ValidateTemplateResult>
      handler = [this](const Cf::CloudFormationClient*,
                       const Cf::Model::ValidateTemplateRequest& sent, const Outcome& outcome) {
        if (!outcome.IsSuccess()) {
          Fail(ErrorProto::kInvalidRequest,
               StringPrintf("Failed to validate cloud formation template with error: %s, file "
                            "path: %s",
                            outcome.GetError().GetMessage().c_str(),
                            cf_template_file_path_.c_str()));
          return;
        }
        // Uses the body that was validated, not a second read, so an edit to the file in between
        // cannot slip in unvalidated.
        SendCreateStack(sent.TemplateBody);
      };
  muter_.Wrap(&handler);
  runner_->Wrap(&handler, true, false, true);
  cf_client_->ValidateTemplateAsync(request, handler);
}

// Steps 5 (the request) and 6 (its reply).
void CreateClusterOp::SendCreateStack(const std::string& body) {
  progress_reporter_("Creating the stack using the template.");
  Cf::Model::CreateStackRequest request;
  request.StackName = params_.cloud_cluster_info->name();
  request.TemplateBody = body;
  // AWS refuses a template that creates IAM resources with custom names unless the request
  // acknowledges it with this capability.
  request.Capabilities = {"CAPABILITY_NAMED_IAM"};
  if (aws().tags_size() > 0) {
    request.Tags.emplace();
    for (const auto& tag : aws().tags()) {
      // Left out because AWS reserves such keys for itself and rejects requests that set them.
      if (IsAWSReservedTag(tag.key())) continue;
      request.Tags->push_back({tag.key(), tag.value()});
    }
  }
  using Outcome = Cf::CloudFormationClient::Outcome<Cf::Model::CreateStackResult>;
  Cf::CloudFormationClient::Handler<Cf::Model::CreateStackRequest, Cf::Model::CreateStackResult>
      handler = [this](const Cf::CloudFormationClient*, const Cf::Model::CreateStackRequest&,
                       const Outcome& outcome) {
        if (outcome.IsSuccess()) {
          num_retries_ = 0;
          stack_accepted_ = true;
          WaitForStackCreationToComplete();
          return;
        }
        const Cf::CloudFormationError error(outcome.GetError());
        // A resend after a lost answer that finds the name taken: the first
        // send got through (the name was free at step 3).
        if (create_stack_unanswered_ &&
            error.GetErrorType() ==
                static_cast<int>(Cf::CloudFormationErrors::ALREADY_EXISTS)) {
          LOG(WARNING) << "CreateStack of " << params_.cloud_cluster_info->name()
                       << " was taken by an earlier send whose answer was lost";
          num_retries_ = 0;
          stack_accepted_ = true;
          WaitForStackCreationToComplete();
          return;
        }
        const ErrorProto::Type type = StackCallErrorType(error);
        // Sticky: once one answer is lost, a later error of another type does not clear it. If
        // send 1 is lost, send 2 fails otherwise and is retried, and send 3 reports
        // ALREADY_EXISTS, that still counts as this op's own stack. Without a lost answer the same
        // error means that the name was taken after step 3, and it stays an error.
        create_stack_unanswered_ =
            create_stack_unanswered_ || type == ErrorProto::kCloudNetworkConnectionError;
        error_ = type;
        error_detail_ =
            StringPrintf("Failed to create AWS stack with error: %s", error.GetMessage().c_str());
        LOG(ERROR) << error_detail_;
        if (!ShouldRetry()) {
          FinishFailed();
          return;
        }
        progress_reporter_("Retrying...");
        // Goes back to reading the file, not just to the send, so the retry is validated again.
        // The manual-edit wait is not repeated, since its one turn is spent.
        std::function<void()> again = [this] { CreateCloudFormationStack(); };
        muter_.Wrap(&again);
        runner_->Add(std::move(again), GetRetryDelayMsecs(num_retries_));
      };
  muter_.Wrap(&handler);
  runner_->Wrap(&handler, true, false, true);
  cf_client_->CreateStackAsync(request, handler);
}

// Step 7.
void CreateClusterOp::WaitForStackCreationToComplete() {
  if (mem_tracer()) mem_tracer()->Print(0, "WaitForStackCreationToComplete");
  auto p = ChildParams<WaitForStackStateNanoOp::Params>();
  p.cf_client = cf_client_;
  p.stack_name = params_.cloud_cluster_info->name();
  // A successful CreateStack only means that AWS accepted the request; the resources are ready
  // once this state is reached. The child is run as long-running, so the op's id is renewed during
  // the wait.
  p.desired_state = WaitForStackStateNanoOp::kCreateComplete;
  RunChild(std::make_shared<WaitForStackStateNanoOp>(std::move(p)), true,
           [this](AwsConnectorBaseOp& child) {
             if (ChildFailed(child, "Failed to create cloud formation stack with error: " +
                                        base::Error::ToString(child.error()))) {
               return;
             }
             progress_reporter_(StringPrintf("Cloud formation stack: %s is created",
                                             params_.cloud_cluster_info->name().c_str()));
             WaitForInstancesToBeRunning();
           });
}

// Step 8.
void CreateClusterOp::WaitForInstancesToBeRunning() {
  if (mem_tracer()) mem_tracer()->Print(0, "WaitForInstancesToBeRunning");
  auto p = ChildParams<UpdateStackInstanceStateOp::Params>();
  p.region = params_.cloud_cluster_info->physical_location();
  p.stack_name = params_.cloud_cluster_info->name();
  p.start_instances = true;
  RunChild(std::make_shared<UpdateStackInstanceStateOp>(std::move(p)), true,
           [this](AwsConnectorBaseOp& child) {
             if (ChildFailed(child, "Failed to checking instance status with error: " +
                                        base::Error::ToString(child.error()))) {
               return;
             }
             progress_reporter_("Instances are up and running.");
             if (FLAGS_check_connectivity_between_setup_vm_and_cluster_instance) {
               CheckConnectivityBetweenSetupVMAndClusterInstance();
             } else {
               IssueClusterCreateRequest();
             }
           });
}

// Step 9: this machine must reach the last node.
void CreateClusterOp::CheckConnectivityBetweenSetupVMAndClusterInstance() {
  const std::vector<std::string> addresses = NodeAddresses(*params_.cloud_cluster_info);
  if (addresses.empty()) {
    Fail(ErrorProto::kInvalidRequest,
         "No node address to check the connectivity between the Setup VM and the cluster");
    return;
  }
  auto ed = std::make_shared<thread::EventDriver>(1, "", 1);
  std::vector<std::string> argv = {FLAGS_velantra_aws_ping_path, "-c", "20", addresses.back()};
  // Must be built before argv is moved into the child below.
  const std::string display = Join(argv, " ");
  auto child = util::misc::WrappedSubprocessOp::CreatePtr(
      context_, ed, std::move(argv),
      [](std::shared_ptr<const ZeroCopyBuffer> chunk) {
        LOG(ERROR) << "Output for the connectivity betweeen the Setup VM and "
                   << "the cluster instance: " << chunk->ToString();
      },
      [](std::shared_ptr<const ZeroCopyBuffer> chunk) {
        LOG(ERROR) << "Error for the connectivity between the Setup VM and the"
                   << " cluster instance: " << chunk->ToString();
      },
      false, display, false, nullptr);
  child_ = child;
  // Shared by the two callbacks below, which outlive this method's frame: stop sets it and done
  // reads it.
  auto timed_out = std::make_shared<bool>(false);
  const int64_t timeout_secs = FLAGS_velantra_aws_connectivity_check_timeout_secs;
  std::function<void()> done = [this, raw = child.get(), timed_out, timeout_secs] {
    const auto rc = raw->GetReturnCode();
    CHECK(rc);
    runner_->Add([finished = std::move(child_)] {});
    // Tested before the exit status, since a stopped ping also ends without success and would be
    // reported as an ordinary failure.
    if (*timed_out) {
      Fail(ErrorProto::kCloudClusterCreateError,
           StringPrintf("The connectivity check between the Setup VM and the cluster instance "
                        "did not end within %ld secs",
                        timeout_secs));
      return;
    }
    // The usual Linux ping exits with 0 if at least one of its requests is answered, so partial
    // packet loss still passes.
    if (rc->exited() && rc->exitStatus() == 0) {
      IssueClusterCreateRequest();
      return;
    }
    // The status is ping's, not an error type of ours: one failure type,
    // the status in the detail.
    Fail(ErrorProto::kCloudClusterCreateError,
         rc->exited() ? StringPrintf("Subprocess failed, exit code: %d", rc->exitStatus())
                      : rc->str());
  };
  muter_.Wrap(&done);
  runner_->Wrap(&done, true, false, true);
  // The weak_ptr keeps the pending timer from holding the child. If ping ended in time, done has
  // already emptied child_, or a later step has put another child there, so the timer does
  // nothing.
  std::function<void()> stop = [this, weak = std::weak_ptr<util::misc::WrappedSubprocessOp>(child),
                                timed_out] {
    auto running = weak.lock();
    // timed_out takes what Cancel returns, so if that is false the exit status decides as usual.
    if (!running || running != child_ || running->finished()) return;
    *timed_out = running->Cancel(true);
  };
  muter_.Wrap(&stop);
  runner_->Add(std::move(stop), ScaledWaitMsecs(timeout_secs * 1000));
  child->Start(std::move(done), true);
}

// Step 10.
void CreateClusterOp::IssueClusterCreateRequest() {
  if (mem_tracer()) mem_tracer()->Print(0, "IssueClusterCreateRequest");
  if (FLAGS_velantra_aws_skip_cluster_creation) {
    progress_reporter_("Skipping cluster creation");
    Finish();
    return;
  }
  auto p = ChildParams<IssueClusterCreateRequestOp::Params>();
  p.cloud_cluster_info = params_.cloud_cluster_info;
  p.subnet_ip = subnet_ip_;
  p.subnet_mask = subnet_mask_;
  p.subnet_gateway = subnet_gateway_;
  RunChild(std::make_shared<IssueClusterCreateRequestOp>(std::move(p)), true,
           [this](AwsConnectorBaseOp& child) {
             if (ChildFailed(child, "Failed to issue cluster create request with error: " +
                                        base::Error::ToString(child.error()))) {
               return;
             }
             progress_reporter_("Successfully created the cluster.");
             const auto type = params_.cloud_cluster_info->type();
             // Only these two types go on to register the external target; for the others the op
             // is done. kNextGen ends after step 12, and only kXLarge reaches step 13.
             if (!FLAGS_velantra_aws_skip_external_target_registration &&
                 (type == CloudClusterInfo::kXLarge || type == CloudClusterInfo::kNextGen)) {
               DescribeAWSCFStack();
               return;
             }
             Finish();
           });
}

// Step 11: the instance id of the first node, from the stack's outputs.
void CreateClusterOp::DescribeAWSCFStack() {
  if (mem_tracer()) mem_tracer()->Print(0, "DescribeAWSCFStack");
  auto p = ChildParams<DescribeAWSCFStackOp::Params>();
  p.stack_name = params_.cloud_cluster_info->name();
  p.region = params_.cloud_cluster_info->physical_location();
  RunChild(std::make_shared<DescribeAWSCFStackOp>(std::move(p)), true,
           [this](AwsConnectorBaseOp& base) {
             if (ChildFailed(base, "Failed to fetch AWS Cloudformation stack info: " +
                                       params_.cloud_cluster_info->name() + ". error: " +
                                       base::Error::ToString(base.error()))) {
               return;
             }
             const auto& stack = static_cast<DescribeAWSCFStackOp&>(base).stack();
             // A reply without a stack, without the output or with an empty value leaves
             // instance_id_ empty and ends in the one failure below.
             if (stack) {
               for (const auto& output : stack->Outputs) {
                 if (output.OutputKey != "InstanceId") continue;
                 // The ids are joined by colons: i-0a1:i-0b2:i-0c3 gives i-0a1, the node that
                 // steps 12 and 13 address.
                 const auto ids = Split(output.OutputValue, ":", true, true);
                 if (!ids.empty()) instance_id_ = ids.front();
                 break;
               }
             }
             // Without an instance the commands below would go nowhere.
             if (instance_id_.empty()) {
               Fail(ErrorProto::kCloudInternalError,
                    "The cloud formation stack: " + params_.cloud_cluster_info->name() +
                        " names no instance in its InstanceId output");
               return;
             }
             progress_reporter_("Fetched AWS cloudformation stack info.");
             IssueRegisterTargetRequest();
           });
}

// Step 12.
void CreateClusterOp::IssueRegisterTargetRequest() {
  if (mem_tracer()) mem_tracer()->Print(0, "IssueRegisterTargetRequest");
  const auto& target = aws().external_target();
  auto external = std::make_shared<IssueRegisterTargetRequestOp::ExternalTargetParams>();
  external->access_key_id = target.access_key_id();
  external->secret_access_key = target.secret_access_key();
  external->region_name = target.region_name();
  external->bucket_name = target.bucket_name();
  external->target_name = target.target_name();
  external->tier_type = target.tier_type();
  external->is_gov_target = target.is_gov_target();
  IssueRegisterTargetRequestOp::Params p;
  p.op_context = params_.context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.external_target_params = std::move(external);
  p.region = params_.cloud_cluster_info->physical_location();
  p.instance_id = instance_id_;
  p.is_next_gen_cluster = params_.cloud_cluster_info->type() == CloudClusterInfo::kNextGen;
  RunChild(std::make_shared<IssueRegisterTargetRequestOp>(std::move(p)), true,
           [this](AwsConnectorBaseOp& child) {
             if (ChildFailed(child, "Failed to register target with error: " +
                                        base::Error::ToString(child.error()))) {
               return;
             }
             progress_reporter_("Successfully registered the external target.");
             // Tiering is enabled only after registration has succeeded, since it refers to the
             // target by name.
             if (params_.cloud_cluster_info->type() == CloudClusterInfo::kXLarge) {
               IssueEnableCloudTierRequest();
               return;
             }
             Finish();
           });
}

// Step 13.
void CreateClusterOp::IssueEnableCloudTierRequest() {
  if (mem_tracer()) mem_tracer()->Print(0, "IssueEnableCloudTierRequest");
  IssueEnableCloudTierRequestOp::Params p;
  p.op_context = params_.context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.storage_domain_name = kDefaultStorageDomain;
  // The name under which step 12 registered the target; the two must stay the same field, or
  // tiering would refer to a vault that was not registered here.
  p.vault_name = aws().external_target().target_name();
  p.region = params_.cloud_cluster_info->physical_location();
  p.instance_id = instance_id_;
  RunChild(std::make_shared<IssueEnableCloudTierRequestOp>(std::move(p)), true,
           [this](AwsConnectorBaseOp& child) {
             if (ChildFailed(child, "Failed to enable cloud tier on cluster: " +
                                        base::Error::ToString(child.error()))) {
               return;
             }
             progress_reporter_("Successfully enabled Cloud tiering on the cluster.");
             Finish();
           });
}

}  // namespace velantra::kavix::cloud::aws
