#include "kavix/cloud/connectors/gcp/ops/generate_ssh_keys_op.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/process_util.h"
#include "util/misc/subprocess_op.h"

DEFINE_string(gcp_restore_ssh_keys_filepath, "/home/velantra/software/trevo/conf",
              "Location on the Velantra node where keys need to be generated for given username.");
DEFINE_int32(kavix_cloud_gcp_ssh_keygen_timeout_secs, 300,
             "Longest run of the SSH key generator; then it is killed and the key generation "
             "fails.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

namespace {

constexpr char kKeygenProgram[] = "ssh-keygen";

}  // namespace

GenerateSSHKeysOp::GenerateSSHKeysOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

GenerateSSHKeysOp::~GenerateSSHKeysOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string GenerateSSHKeysOp::CheckKeyFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") {
    return "The key file name '" + name + "' is no file name";
  }
  if (name.find('/') != std::string::npos) {
    return "The key file name '" + name + "' must not hold a '/'";
  }
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "The key file name holds a control character";
  }
  return "";
}

std::string GenerateSSHKeysOp::CheckKeyFolder(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "The SSH key folder " + dir + " is not a folder";
  }
  if (st.st_uid != ::geteuid()) {
    return "The SSH key folder " + dir + " belongs to another user";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "The SSH key folder " + dir + " may be written by other users";
  }
  return "";
}

std::vector<std::string> GenerateSSHKeysOp::KeygenArgs(const std::string& private_key_path,
                                                       const std::string& username) {
  return {"-t", "rsa", "-f", private_key_path, "-C", username, "-N", ""};
}

std::string GenerateSSHKeysOp::private_key_path() const {
  return FLAGS_gcp_restore_ssh_keys_filepath + "/" + params_.key_file_name;
}

void GenerateSSHKeysOp::Refuse(std::string detail) {
  LOG(ERROR) << detail;
  SetError(ErrorProto::kInvalidRequest, std::move(detail));
  FinishOnRunner();
}

void GenerateSSHKeysOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Generating ssh keys";
  std::string refused = CheckKeyFileName(params_.key_file_name);
  if (refused.empty()) {
    for (const unsigned char c : params_.username) {
      if (c < 0x20 || c == 0x7f) refused = "The user name holds a control character";
    }
  }
  if (refused.empty()) refused = CheckKeyFolder(FLAGS_gcp_restore_ssh_keys_filepath);
  if (!refused.empty()) {
    Refuse(std::move(refused));
    return;
  }
  AutoRefresh("Generating ssh keys");
  GenerateSSHKeys();
}

void GenerateSSHKeysOp::GenerateSSHKeys() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "GenerateSSHKeys");
  }
  const std::string key_path = private_key_path();
  VLOG(1) << "Removing ssh key files already present for this user";
  std::remove(key_path.c_str());
  std::remove((key_path + ".pub").c_str());
  VLOG(1) << "Creating ssh keys for user: " << params_.username;
  std::vector<std::string> argv = {kKeygenProgram};
  for (auto& a : KeygenArgs(key_path, params_.username)) argv.push_back(std::move(a));
  VLOG(1) << "Issuing the following command: " << Join(argv, " ");
  // Started without a shell: the program is looked up here.
  argv[0] = util::misc::FindProgramOnPath(kKeygenProgram);
  if (argv[0].empty()) {
    SetError(ErrorProto::kCloudInternalError, std::string(kKeygenProgram) + " is not found");
    progress_reporter_(StringPrintf("SSH key generation failed with error code: %d, details: %s",
                                    error_, error_detail_.c_str()));
    FinishOnRunner();
    return;
  }
  auto ed = std::make_shared<thread::EventDriver>(1, "", 1);
  auto child = util::misc::WrappedSubprocessOp::CreatePtr(
      context_, ed, std::move(argv),
      [](std::shared_ptr<const ZeroCopyBuffer> chunk) {
        if (chunk) VLOG(2) << "SSH keygen stdout: " << chunk->MakeAccessor()->FetchString(-1);
      },
      [](std::shared_ptr<const ZeroCopyBuffer> chunk) {
        if (chunk) LOG(WARNING) << "SSH keygen stderr: " << chunk->MakeAccessor()->FetchString(-1);
      },
      /*use_shell=*/false, "", /*auto_refresh_op_id=*/false, nullptr);
  std::shared_ptr<util::misc::SubprocessOp> held = child;
  std::function<void()> done = [this, held]() mutable {
    ChildDone(held);
    // The child's event driver must not be destroyed on its own thread.
    held.reset();
  };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, true, false);
  std::function<void()> timeout = [this, weak = std::weak_ptr<util::misc::SubprocessOp>(child)] {
    TimeOut(weak);
  };
  muter_.Wrap(&timeout);
  timeout_id_ = runner_->Add(
      std::move(timeout),
      ScaledWaitMsecs(int64_t{FLAGS_kavix_cloud_gcp_ssh_keygen_timeout_secs} * 1000));
  child->Start(std::move(done), true, nullptr);
}

void GenerateSSHKeysOp::TimeOut(const std::weak_ptr<util::misc::SubprocessOp>& weak) {
  auto child = weak.lock();
  if (!child || child->finished()) return;
  if (child->Cancel(SIGKILL)) timed_out_ = true;
}

void GenerateSSHKeysOp::ChildDone(const std::shared_ptr<util::misc::SubprocessOp>& child) {
  if (timeout_id_ >= 0) runner_->Cancel(timeout_id_);
  timeout_id_ = -1;
  const auto ret_code = child->GetReturnCode();
  if (timed_out_) {
    SetError(ErrorProto::kTimeout,
             StringPrintf("The SSH key generator did not finish within %d seconds",
                          FLAGS_kavix_cloud_gcp_ssh_keygen_timeout_secs));
  } else if (!ret_code) {
    SetError(ErrorProto::kCloudInternalError, "The SSH key generator gave no outcome");
  } else if (ret_code->exited() && ret_code->exitStatus() == 0) {
    SetError(ErrorProto::kNoError, "");
  } else if (ret_code->exited()) {
    // An exit status is no error type of ours (1 would read as "retry").
    SetError(ErrorProto::kCloudInternalError,
             StringPrintf("Subprocess exit code: %d", ret_code->exitStatus()));
  } else {
    SetError(ErrorProto::kCloudInternalError, ret_code->str());
  }
  if (error_ != ErrorProto::kNoError) {
    progress_reporter_(StringPrintf("SSH key generation failed with error code: %d, details: %s",
                                    error_, error_detail_.c_str()));
  } else {
    VLOG(1) << "Successfully generated keys for user: " << params_.username
            << " at location: " << private_key_path();
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
