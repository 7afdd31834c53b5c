#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_program_op.h"

#include <csignal>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/process_util.h"
#include "util/utils/secret_file.h"

DEFINE_string(velantra_gcp_ivra_cli_file_path, "ivra_cli", "Path to ivra_cli.");
DEFINE_string(issue_ivra_cli_timeout_minutes, "10",
              "Timeout in minutes for one ivra_cli command, handed to the cluster programs.");
DEFINE_string(gcp_cluster_username, "admin", "Cluster Username.");
// No built-in value: the operator supplies the password.
DEFINE_string(gcp_cluster_password, "", "Cluster Password.");
DEFINE_string(gcp_cluster_password_file, "",
              "File holding the cluster password (mode 0600); used instead of "
              "-gcp_cluster_password when set.");
DEFINE_bool(gcp_cluster_skip_password_prompt, true,
            "Whether to skip password prompt while using ivra_cli");
DEFINE_bool(gcp_cluster_skip_force_password_change, true,
            "Whether to skip force password change while using ivra_cli");
DEFINE_int32(gcp_cluster_program_deadline_secs, 7200,
             "How long one run of the cluster creator or the register-target program may take "
             "before it is killed.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

namespace {

constexpr char kMask[] = "****";

}  // namespace

GcpClusterProgramOp::~GcpClusterProgramOp() = default;

bool GcpClusterProgramOp::ClusterPassword(std::string* password, std::string* error) {
  if (!FLAGS_gcp_cluster_password_file.empty()) {
    auto [value, err] = utils::ReadSecretFile(FLAGS_gcp_cluster_password_file);
    if (err) {
      *error = err.text();
      return false;
    }
    *password = std::move(value);
  } else {
    *password = FLAGS_gcp_cluster_password;
  }
  if (password->empty()) {
    *error = "No cluster password is set (--gcp_cluster_password or --gcp_cluster_password_file)";
    return false;
  }
  return true;
}

std::vector<std::string> GcpClusterProgramOp::ClientWords(const std::string& password) {
  return {
      "-cluster_username=" + FLAGS_gcp_cluster_username,
      kPasswordFlag + password,
      std::string("-skip_password_prompt=") + TrueFalse(FLAGS_gcp_cluster_skip_password_prompt),
      std::string("-skip_force_password_change=") +
          TrueFalse(FLAGS_gcp_cluster_skip_force_password_change),
  };
}

std::string GcpClusterProgramOp::DisplayText(const std::vector<std::string>& argv) {
  std::vector<std::string> shown = argv;
  for (auto& word : shown) {
    if (word.starts_with(kPasswordFlag)) word = std::string(kPasswordFlag) + kMask;
  }
  return Join(shown, " ");
}

void GcpClusterProgramOp::RunOutcome(const ::ProcessReturnCode& rc, int32_t* type,
                                     std::string* detail) {
  if (rc.exited() && rc.exitStatus() == 0) {
    *type = ErrorProto::kNoError;
    detail->clear();
  } else if (rc.exited()) {
    *type = ErrorProto::kCloudClusterCreateError;
    *detail = kExitDetailPrefix + std::to_string(rc.exitStatus());
  } else {
    *type = ErrorProto::kCloudClusterCreateError;
    *detail = rc.str();
  }
}

void GcpClusterProgramOp::RunProgram(std::vector<std::string> argv,
                                     const std::string& event_driver_name,
                                     std::function<void(int32_t, std::string)> done) {
  const std::string display = DisplayText(argv);
  VLOG(1) << "Issuing the following command: " << display;
  // Started without a shell, so every word reaches the program unchanged.
  const std::string program = util::misc::FindProgramOnPath(argv[0]);
  if (program.empty()) {
    done(ErrorProto::kCloudClusterCreateError, "The program " + argv[0] + " is not found");
    return;
  }
  argv[0] = program;
  auto ed = std::make_shared<thread::EventDriver>(1, event_driver_name, 1);
  auto child = util::misc::WrappedSubprocessOp::CreatePtr(
      context_, ed, std::move(argv),
      [](std::shared_ptr<const ZeroCopyBuffer> chunk) {
        if (chunk) {
          VLOG(2) << "Velantra cluster creator stdout: " << chunk->MakeAccessor()->FetchString(-1);
        }
      },
      [](std::shared_ptr<const ZeroCopyBuffer> chunk) {
        if (chunk) {
          LOG(WARNING) << "Velantra cluster creator stderr: "
                       << chunk->MakeAccessor()->FetchString(-1);
        }
      },
      /*use_shell=*/false, display, /*auto_refresh_op_id=*/false, nullptr);
  std::shared_ptr<util::misc::SubprocessOp> held = child;
  timed_out_ = false;
  std::function<void()> ended = [this, held, done = std::move(done)]() mutable {
    if (deadline_id_ >= 0) runner_->Cancel(deadline_id_);
    deadline_id_ = -1;
    const auto rc = held->GetReturnCode();
    CHECK(rc) << "ret_code ";
    int32_t type = ErrorProto::kNoError;
    std::string detail;
    if (timed_out_) {
      type = ErrorProto::kTimeout;
      detail = StringPrintf("The program did not finish within %d seconds",
                            FLAGS_gcp_cluster_program_deadline_secs);
    } else {
      RunOutcome(*rc, &type, &detail);
    }
    // The child's event driver must not be destroyed on its own thread.
    held.reset();
    done(type, std::move(detail));
  };
  muter_.Wrap(&ended);
  runner_->Wrap(&ended, false, true, false);
  std::function<void()> deadline = [this, weak = std::weak_ptr<util::misc::SubprocessOp>(child)] {
    deadline_id_ = -1;
    auto running = weak.lock();
    if (running && !running->finished() && running->Cancel(SIGKILL)) timed_out_ = true;
  };
  muter_.Wrap(&deadline);
  deadline_id_ = runner_->Add(
      std::move(deadline),
      ScaledWaitMsecs(int64_t{FLAGS_gcp_cluster_program_deadline_secs} * 1000));
  child->Start(std::move(ended), true, nullptr);
}

}  // namespace velantra::kavix::cloud::gcp
