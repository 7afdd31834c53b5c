#include "kavix/cloud/connectors/gcp/ops/gcp_authorize_op.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "open_util/base/string_util.h"
#include "util/misc/subprocess.h"
#include "util/misc/subprocess_op.h"

DEFINE_string(kavix_cloud_gcp_gcloud_auth_cmd, "gcloud auth activate-service-account",
              "Command to authorize GCP console clients");
DEFINE_string(kavix_cloud_gcp_gcloud_config_dir, "",
              "Configuration folder of the Google Cloud command-line tools (CLOUDSDK_CONFIG); "
              "the activation copies the service account's key into it, so it is kept "
              "owner-only (0700). Empty: the tools' own default.");

extern char** environ;

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

namespace {

// The folder exists, is a folder and is the owner's alone afterwards.
bool PrepareConfigDir(const std::string& dir, std::string* error) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "Cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = dir + " is not a folder";
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    *error = "Cannot make " + dir + " owner-only: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

GcpAuthorizeOp::GcpAuthorizeOp(Params params)
    : GcpConnectorBaseOp(std::move(params.op_context), std::move(params.connector_context),
                         std::move(params.progress_reporter)),
      key_file_path_(std::move(params.key_file_path)) {}

GcpAuthorizeOp::~GcpAuthorizeOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string GcpAuthorizeOp::CommandLine() const {
  return FLAGS_kavix_cloud_gcp_gcloud_auth_cmd + " --key-file " +
         ::ShellQuote(key_file_path_);
}

void GcpAuthorizeOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Started authorizing using the key file";
  std::shared_ptr<std::vector<std::string>> env;
  if (!FLAGS_kavix_cloud_gcp_gcloud_config_dir.empty()) {
    std::string error;
    if (!PrepareConfigDir(FLAGS_kavix_cloud_gcp_gcloud_config_dir, &error)) {
      SetError(ErrorProto::kCloudClusterCreateError, error);
      progress_reporter_(StringPrintf("GCP authorize op failed with error code: %d, details: %s",
                                      error_, error_detail_.c_str()));
      FinishOnRunner();
      return;
    }
    env = std::make_shared<std::vector<std::string>>();
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (std::strncmp(*e, "CLOUDSDK_CONFIG=", 16) != 0) env->emplace_back(*e);
    }
    env->push_back("CLOUDSDK_CONFIG=" + FLAGS_kavix_cloud_gcp_gcloud_config_dir);
  }
  auto ed = std::make_shared<thread::EventDriver>(1, "", 1);
  auto log_chunk = [](const char* prefix) {
    return [prefix](std::shared_ptr<const ZeroCopyBuffer> chunk) {
      if (!chunk) return;
      LOG(INFO) << prefix << chunk->MakeAccessor()->FetchString(-1);
    };
  };
  auto child = std::make_shared<util::misc::SubprocessOp>(
      context_, ed, std::vector<std::string>{CommandLine()},
      log_chunk("GCP authorize op stdout: "), log_chunk("GCP authorize op stderr: "),
      /*use_shell=*/true, /*display_command=*/"", /*auto_refresh_op_id=*/false, env,
      /*new_process_group=*/false, nullptr, /*keep_on_parent_death=*/false);
  util::misc::SubprocessOp* raw = child.get();
  std::function<void()> done = [this, raw, child, ed]() mutable {
    auto rc = raw->GetReturnCode();
    if (!rc) {
      ChildEnded(-1, false, "no return code");
    } else {
      ChildEnded(rc->exited() ? rc->exitStatus() : -1, rc->exited(), rc->str());
    }
    // The child's event driver must not be destroyed on its own thread.
    child.reset();
  };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, true, false);
  raw->Start(std::move(done), true, child);
}

void GcpAuthorizeOp::ChildEnded(int exit_status, bool exited,
                                const std::string& return_code_text) {
  // An exit status is not an error type (1 would read as "retry"): every
  // failure of the tool is a failed cluster-creation step, its status or
  // signal in the detail.
  if (exited && exit_status == 0) {
    SetError(ErrorProto::kNoError, "");
  } else if (exited) {
    SetError(ErrorProto::kCloudClusterCreateError,
             StringPrintf("Subprocess failed, exit code: %d", exit_status));
  } else {
    SetError(ErrorProto::kCloudClusterCreateError, return_code_text);
  }
  if (error_ != ErrorProto::kNoError) {
    progress_reporter_(StringPrintf("GCP authorize op failed with error code: %d, details: %s",
                                    error_, error_detail_.c_str()));
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
