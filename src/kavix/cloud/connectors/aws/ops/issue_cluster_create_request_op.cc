/*
 * Has an external creator program issue the request that forms a new AWS cluster, and turns the
 * way that program ends into the result of the operation. StartImpl() checks the setting, finds
 * the program, obtains the password and builds the argument list; a failure in any of these ends
 * the operation before a child exists. Otherwise the child runs on an event driver of its own
 * while Tick() reports the elapsed time, and Completed() is brought back to the operation's
 * runner. Failures found here go through Fail(), which records them before it finishes the
 * operation.
 */
#include "kavix/cloud/connectors/aws/ops/issue_cluster_create_request_op.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/cluster_cli_flags.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "util/misc/subprocess_op.h"

// No default: a creator that takes other words would fail every creation.
DEFINE_string(velantra_aws_cloud_cluster_creator_bin_path, "",
              "Path to the program that issues the cluster create request to one of the "
              "instances of a new AWS cluster; it must be set to create clusters on AWS.");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

namespace {

constexpr int64_t kProgressIntervalMsecs = 30000;
// Position of the "-cluster_password=" word in the list CommandLine() builds, counting the program
// as 0. StartImpl() masks this word for the log, so adding, removing or moving a word before it
// means changing this number too; otherwise the password would be logged in clear text.
constexpr size_t kPasswordIndex = 14;
constexpr char kMask[] = "****";

// A creator that floods its streams must not flood the log: each chunk is
// logged up to this many bytes, with the size of what was left out.
constexpr size_t kMaxLoggedChunkBytes = 4096;

std::string LoggedChunk(const ZeroCopyBuffer& chunk) {
  std::string text = chunk.ToString();
  if (text.size() <= kMaxLoggedChunkBytes) return text;
  // Has to be computed before the text is cut. A chunk of 5000 bytes is logged as its first 4096
  // followed by "... (904 more bytes)".
  const size_t left_out = text.size() - kMaxLoggedChunkBytes;
  text.resize(kMaxLoggedChunkBytes);
  return text + StringPrintf("... (%zu more bytes)", left_out);
}

const char* Bool(bool value) { return value ? "true" : "false"; }

std::string ClusterSize(CloudClusterInfo::Type type) {
  switch (type) {
    case CloudClusterInfo::kSmall:
      return "small";
    case CloudClusterInfo::kMedium:
      return "medium";
    case CloudClusterInfo::kXLarge:
      return "xlarge";
    case CloudClusterInfo::kNextGen:
      return "nextGen";
    // Large is also the answer for any type without a case above, so a new type that needs another
    // size needs its own case.
    default:
      return "large";
  }
}

}  // namespace

// The base is initialized first and reads its three values while params is still whole; only then
// is params moved into the member. Elapsed times in the progress texts count from this
// construction, not from StartImpl().
IssueClusterCreateRequestOp::IssueClusterCreateRequestOp(Params params)
    : AwsConnectorBaseOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)),
      created_usecs_(WallTime::NowUsecs()) {
  // CommandLine() dereferences the cluster info without a test, so a missing one stops the process
  // here.
  CHECK(params_.cloud_cluster_info);
  CHECK(params_.cloud_cluster_info->has_provider_cluster_info());
  CHECK(params_.cloud_cluster_info->provider_cluster_info().has_aws_cluster_info());
}

// The completion and tick callbacks hold a bare this. Muting keeps new ones from running, and the
// wait then lets a running one end before the members it uses are destroyed, so the order of the
// two calls matters.
IssueClusterCreateRequestOp::~IssueClusterCreateRequestOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::vector<std::string> IssueClusterCreateRequestOp::CommandLine(const Params& params,
                                                                  const std::string& program,
                                                                  const std::string& password) {
  const CloudClusterInfo& c = *params.cloud_cluster_info;
  // The order is tied to kPasswordIndex. Fault tolerance is the replication factor less one, so a
  // factor of 3 gives "-metadata_fault_tolerance=2".
  std::vector<std::string> argv = {
      program,
      "-cluster_name=" + c.name(),
      "-node_ips=" + c.vm_ip_addresses(),
      "-subnet_gateway=" + params.subnet_gateway,
      "-subnet_mask=" + params.subnet_mask,
      "-dns_server=" + c.dns_server(),
      "-ntp_servers=" + c.ntp_servers(),
      "-domain_name=" + c.domain_name(),
      "-host_name=" + c.host_name(),
      StringPrintf("-metadata_fault_tolerance=%d", static_cast<int>(c.replication_factor()) - 1),
      "-cluster_size=" + ClusterSize(c.type()),
      "-ivra_cli_file_path=" + FLAGS_velantra_aws_ivra_cli_file_path,
      std::string("-enable_encryption=") + Bool(c.is_encryption_enabled()),
      "-cluster_username=" + FLAGS_cluster_username,
      "-cluster_password=" + password,
      std::string("-skip_password_prompt=") + Bool(FLAGS_skip_password_prompt),
      std::string("-skip_force_password_change=") + Bool(FLAGS_skip_force_password_change),
  };
  // The subnet and its mask go together or not at all. They are appended at the end, which leaves
  // the password's position unchanged.
  if (!c.apps_subnet().empty() && !c.apps_subnet_mask().empty()) {
    argv.push_back("apps-subnet=" + c.apps_subnet());
    argv.push_back("apps-subnet-mask=" + c.apps_subnet_mask());
  }
  return argv;
}

// A name with a slash is returned unchecked, so a wrong path shows up when the child is run. A
// bare name is tried in each PATH directory in order and the first executable match wins; an empty
// result means none was found.
std::string IssueClusterCreateRequestOp::ResolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  for (const std::string& dir : Split(path ? path : "", ":", false, true)) {
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

void IssueClusterCreateRequestOp::StartImpl() {
  if (mem_tracer()) mem_tracer()->Print(0, "StartImpl");
  VLOG(2) << "Issuing cluster create request";
  const std::string setting = FLAGS_velantra_aws_cloud_cluster_creator_bin_path;
  if (setting.empty()) {
    Fail(ErrorProto::kInvalidRequest,
         "The AWS cluster creator program is not set "
         "(--velantra_aws_cloud_cluster_creator_bin_path)",
         false);
    return;
  }
  const std::string program = ResolveProgram(setting);
  if (program.empty()) {
    Fail(ErrorProto::kCloudClusterCreateError,
         "The AWS cluster creator program " + setting + " is not found", true);
    return;
  }
  std::string password;
  std::string error;
  if (!ClusterPassword(&password, &error)) {
    Fail(ErrorProto::kInvalidRequest, error, false);
    return;
  }
  // The words go to the program as they are, no shell between: a value
  // holding quotes or ';' stays one word.
  std::vector<std::string> argv = CommandLine(params_, program, password);
  // Copied before argv is moved into the child. An empty password is left unmasked, so the log
  // shows that none was given.
  std::vector<std::string> shown = argv;
  if (!password.empty()) shown[kPasswordIndex] = "-cluster_password=" + std::string(kMask);
  const std::string display = Join(shown, " ");
  LOG(INFO) << "Issuing the following command: " << display;

  auto ed = std::make_shared<thread::EventDriver>(1, "", 1);
  auto child = util::misc::WrappedSubprocessOp::CreatePtr(
      context_, ed, std::move(argv),
      [](std::shared_ptr<const ZeroCopyBuffer> chunk) {
        VLOG(2) << "Velantra cluster creator stdout: " << LoggedChunk(*chunk);
      },
      [](std::shared_ptr<const ZeroCopyBuffer> chunk) {
        LOG(WARNING) << "Velantra cluster creator stderr: " << LoggedChunk(*chunk);
      },
      false, display, false, nullptr);
  // Holding the child keeps it alive until its return code has been read. The muter is wrapped on
  // first and is the inner layer, so muting is checked when the callback runs on the runner, not
  // when the child posts it.
  std::function<void()> done = [this, child] { Completed(child); };
  muter_.Wrap(&done);
  runner_->Wrap(&done, true, false, true);
  // The progress text rides on the operation-id refresh: each tick renews
  // the id (and tells the caller's listeners) before it reports.
  std::function<void()> tick = [this] { Tick(); };
  muter_.Wrap(&tick);
  AutoRefreshOperationId(std::chrono::milliseconds(ScaledWaitMsecs(kProgressIntervalMsecs)),
                         std::move(tick), nullptr, 0);
  // Comes last, when the completion callback and the progress tick are both in place.
  child->Start(std::move(done), true);
}

void IssueClusterCreateRequestOp::Tick() {
  // No waiting text once the outcome is known.
  if (finished()) return;
  // Whole seconds, rounded down: 59.9 s is shown as 59.
  const int64_t elapsed_secs = (WallTime::NowUsecs() - created_usecs_) / 1000000;
  progress_reporter_(
      StringPrintf("Waiting for the cluster to be created. Elapsed time: %ld secs", elapsed_secs));
}

void IssueClusterCreateRequestOp::Completed(const std::shared_ptr<misc::BaseOp>& child) {
  // The cast is unchecked and relies on StartImpl() passing in the WrappedSubprocessOp it created.
  // A finished child must have a return code.
  const auto rc =
      static_cast<util::misc::WrappedSubprocessOp&>(*child).GetReturnCode();
  CHECK(rc);
  if (rc->exited() && rc->exitStatus() == 0) {
    Finish();
    return;
  }
  // The status says which way the creator failed, not which error type
  // this is: every failed run is one creation failure.
  if (rc->exited()) {
    Fail(ErrorProto::kCloudClusterCreateError,
         StringPrintf("Subprocess failed, exit code: %d", rc->exitStatus()), true);
  } else {
    // A child that did not exit by itself, for example one ended by a signal, has no exit code, so
    // the status's own description becomes the detail.
    Fail(ErrorProto::kCloudClusterCreateError, rc->str(), false);
  }
}

void IssueClusterCreateRequestOp::Fail(ErrorProto::Type type, const std::string& detail,
                                       bool support_text) {
  // The record is filled first because the progress text below is built from it, and Finish()
  // comes last so that both texts are out before the operation ends. Callers return right after
  // this.
  error_ = type;
  error_detail_ = detail;
  LOG(ERROR) << detail;
  if (support_text) progress_reporter_("Please contact Velantra support.");
  progress_reporter_(StringPrintf("Cluster creation failed with error code: %d, details: %s",
                                  error_, error_detail_.c_str()));
  Finish();
}

}  // namespace velantra::kavix::cloud::aws
