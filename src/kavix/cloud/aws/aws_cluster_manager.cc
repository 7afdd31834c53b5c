/*
 * Turns requests on an AWS cluster into connector operations and passes each operation's final
 * error to the caller. Initialize has to complete first, because the operations run on the
 * connector context it obtains. A request is then screened by Admit, which answers a refusal
 * itself, gets its parameters from OpParams and is launched by StartClusterOp. Validation takes
 * the same path without a cluster description, and a restart is left to the base class. Completion
 * callbacks go through the muter, so a destroyed manager no longer calls back.
 */
#include "kavix/cloud/aws/aws_cluster_manager.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/create_cluster_op.h"
#include "kavix/cloud/connectors/aws/ops/destroy_cluster_op.h"
#include "kavix/cloud/connectors/aws/ops/expand_cluster_op.h"
#include "kavix/cloud/connectors/aws/ops/remove_nodes_op.h"
#include "kavix/cloud/connectors/aws/ops/update_stack_instance_state_op.h"
#include "kavix/cloud/connectors/aws/ops/validate_cluster_create_op.h"

// Read when a manager is constructed, so a later change affects only managers made after it.
DEFINE_int32(kavix_cloud_aws_cluster_manager_eventdriver_threads, 2,
             "Total number of threads to be used in AWS cluster manager's event driver.");

namespace velantra::kavix::cloud::aws {

using base::Error;
using base::ErrorProto;

// The body reads params_, the base's member, because the params argument has already been moved
// from. Unusable credentials end the process here instead of failing a later request.
AwsClusterManager::AwsClusterManager(Params params)
    : ClusterManagerBase(std::move(params), FLAGS_kavix_cloud_aws_cluster_manager_eventdriver_threads,
                         "aws_cluster_manager", "AwsClusterManager") {
  const Credentials* cloud_credentials = params_.cloud_credentials.get();
  CHECK(cloud_credentials->has_aws_credentials());
  const auto& aws = cloud_credentials->aws_credentials();
  // Two ways to authenticate are accepted: an access key ID together with its secret, or, without
  // a key ID, an IAM role or the C2S details.
  if (aws.has_access_key_id()) {
    CHECK(aws.has_secret_access_key());
  } else {
    CHECK(aws.has_iam_role_arn() || aws.has_c2s_server_cap_info());
  }
  // Checked whenever C2S details are present, even beside an access key, so a half-filled record
  // is not accepted.
  if (aws.has_c2s_server_cap_info()) {
    const auto& cap = aws.c2s_server_cap_info();
    CHECK(cap.has_agency());
    CHECK(cap.has_mission());
    CHECK(cap.has_role());
    CHECK(cap.has_base_url());
    CHECK(cap.has_decrypted_password());
    CHECK(cap.has_server_ca_certificate());
    CHECK(cap.has_client_certificate());
    CHECK(cap.has_client_private_key());
  }
}

void AwsClusterManager::Initialize(DoneCallback done) {
  // The base stores the context before this runs, and mutes it with the
  // manager.
  ClusterManagerBase::Initialize([this, done = std::move(done)](Error error) {
    // The flag is set even when error reports a failure, which is why Refusal tests the context
    // pointer as well. The release store pairs with the acquire load there, so a thread that sees
    // true also sees the stored context. It comes before done so that the caller may start a
    // request from inside that callback.
    initialized_.store(true, std::memory_order_release);
    if (done) done(error);
  });
}

void AwsClusterManager::RefreshAccessToken(DoneCallback done) {
  CHECK(done);
  Answer(std::move(done), Error());
}

// Returns the first reason that applies, so the order matters: the flag is read before the context
// pointer, and info is tested for null before its fields are read. With needs_info false only the
// context counts and info may be null.
Error AwsClusterManager::Refusal(const CloudClusterInfo* info, bool needs_info,
                                 bool needs_aws_part) const {
  // An operation on a null context would crash on its first client.
  if (!initialized_.load(std::memory_order_acquire) || !connector_context_) {
    return Error(ErrorProto::kInvalidState,
                 "The AWS cluster manager has no connector context: Initialize has not succeeded");
  }
  if (!needs_info) return Error();
  // The operations hold these as invariants: refuse here rather than end
  // the process on a caller's description.
  if (info == nullptr) return Error(ErrorProto::kInvalidRequest, "No cluster description given");
  if (info->name().empty()) {
    return Error(ErrorProto::kInvalidRequest, "The cluster description has no name");
  }
  if (info->physical_location().empty()) {
    return Error(ErrorProto::kInvalidRequest,
                 "The cluster description has no region (physical_location)");
  }
  // Both levels are tested because a provider part may be present without the AWS part inside it.
  if (needs_aws_part && !(info->has_provider_cluster_info() &&
                          info->provider_cluster_info().has_aws_cluster_info())) {
    return Error(ErrorProto::kInvalidRequest, "The cluster description has no AWS part");
  }
  return Error();
}

// Takes done by pointer because it is used up only on a refusal. After true the callback is
// untouched and the request must still pass it on; after false it has been moved away, and the
// request must return without using it.
bool AwsClusterManager::Admit(const CloudClusterInfo* info,
                              const ProgressReporter& progress_reporter, DoneCallback* done,
                              bool needs_aws_part) {
  CHECK(*done) << "done_cb ";
  CHECK(progress_reporter) << "progress_reporter ";
  Error refusal = Refusal(info, true, needs_aws_part);
  if (refusal.type() == ErrorProto::kNoError) return true;
  Answer(std::move(*done), std::move(refusal));
  return false;
}

template <typename P>
P AwsClusterManager::OpParams(ProgressReporter progress_reporter) {
  // Only the fields shared by the operations are filled here. The caller adds the rest, such as
  // the description or the stack name, before it builds the operation.
  P p;
  // Two shapes of record: the connector base's and the cluster ops' own.
  if constexpr (requires { p.op_context; }) {
    p.op_context = op_context_;
  } else {
    p.context = op_context_;
  }
  p.connector_context = connector_context_;
  p.progress_reporter = std::move(progress_reporter);
  return p;
}

template <typename Op>
void AwsClusterManager::StartClusterOp(std::shared_ptr<Op> op, DoneCallback done) {
  // Start holds the op until it has finished, so the raw pointer is live.
  Op* raw = op.get();
  // The operation reports its result through error() and error_detail(), so they are read when it
  // finishes, not when it starts. The error is a plain value there and needs the cast to the
  // proto's type.
  std::function<void()> finished = [raw, done = std::move(done)] {
    done(Error(static_cast<ErrorProto::Type>(raw->error()), raw->error_detail()));
  };
  // Has to happen before Start, which takes the callback away. From then on, muting stops the
  // caller's done from being reached, even though the operation itself may still be running.
  muter_.Wrap(&finished);
  raw->Start(std::move(finished), true, std::move(op));
}

void AwsClusterManager::ValidateCloudTargetConfig(DoneCallback done) {
  CHECK(done) << "done_cb ";
  // There is no description to check, so this asks only whether the connector context is there.
  if (Error refusal = Refusal(nullptr, false, false); refusal.type() != ErrorProto::kNoError) {
    Answer(std::move(done), std::move(refusal));
    return;
  }
  // The caller of this request supplies no progress reporter, so the operation's messages go to
  // the log.
  std::function<void(std::string)> progress = [](std::string text) {
    LOG(INFO) << "Progress: " << text;
  };
  muter_.Wrap(&progress);
  StartClusterOp(std::make_shared<ValidateClusterCreateOp>(
                     OpParams<ValidateClusterCreateOp::Params>(std::move(progress))),
                 std::move(done));
}

// The four requests that run one operation over the caller's description.
#define VELANTRA_AWS_CLUSTER_REQUEST(Method, Op, needs_aws_part)                           \
  void AwsClusterManager::Method(const CloudClusterInfo* info,                             \
                                 ProgressReporter progress_reporter, DoneCallback done) {  \
    if (!Admit(info, progress_reporter, &done, needs_aws_part)) return;                    \
    auto p = OpParams<Op::Params>(std::move(progress_reporter));                           \
    p.cloud_cluster_info = info;                                                           \
    StartClusterOp(std::make_shared<Op>(std::move(p)), std::move(done));                   \
  }
// The last argument says whether the AWS part of the description is required: creating a cluster
// or adding VMs needs it, while destroying or removing works without it. For example, a
// description with only a name and region is refused by CreateCloudCluster but admitted by
// GarbageCollectCloudCluster. The operation receives the caller's own pointer, so the description
// should stay alive and unchanged until done is called.
VELANTRA_AWS_CLUSTER_REQUEST(CreateCloudCluster, CreateClusterOp, true)
VELANTRA_AWS_CLUSTER_REQUEST(GarbageCollectCloudCluster, DestroyClusterOp, false)
VELANTRA_AWS_CLUSTER_REQUEST(CreateVelantraVMs, ExpandClusterOp, true)
VELANTRA_AWS_CLUSTER_REQUEST(DeleteVelantraVMs, RemoveNodesOp, false)
#undef VELANTRA_AWS_CLUSTER_REQUEST

void AwsClusterManager::StartOrStopCluster(bool start, const CloudClusterInfo* info,
                                           ProgressReporter progress_reporter,
                                           DoneCallback done) {
  // No AWS part is needed, since the region and the stack name are all that is taken from the
  // description.
  if (!Admit(info, progress_reporter, &done, false)) return;
  auto p = OpParams<UpdateStackInstanceStateOp::Params>(std::move(progress_reporter));
  // Copied now: the caller may drop the description once this returns.
  p.region = info->physical_location();
  // The cluster's name doubles as the name of its stack, so a cluster called c1 is started and
  // stopped through stack c1.
  p.stack_name = info->name();
  p.start_instances = start;
  StartClusterOp(std::make_shared<UpdateStackInstanceStateOp>(std::move(p)), std::move(done));
}

void AwsClusterManager::ShutdownCloudCluster(const CloudClusterInfo* info,
                                             ProgressReporter progress_reporter,
                                             DoneCallback done) {
  CHECK(done) << "done_cb ";
  CHECK(progress_reporter) << "progress_reporter ";
  StartOrStopCluster(false, info, std::move(progress_reporter), std::move(done));
}

void AwsClusterManager::StartupCloudCluster(const CloudClusterInfo* info,
                                            ProgressReporter progress_reporter,
                                            DoneCallback done) {
  CHECK(done) << "done_cb ";
  CHECK(progress_reporter) << "progress_reporter ";
  StartOrStopCluster(true, info, std::move(progress_reporter), std::move(done));
}

void AwsClusterManager::RestartCloudCluster(const CloudClusterInfo* info,
                                            ProgressReporter progress_reporter,
                                            DoneCallback done) {
  // The start follows only a successful stop; if the stop fails, the caller gets that error. The
  // description is read again for the start, so unlike for a single stop it must remain valid
  // until done is called.
  StopThenStart(info, std::move(progress_reporter), std::move(done));
}

}  // namespace velantra::kavix::cloud::aws
