#include "kavix/cloud/connectors/aws/ops/ssm_node_secrets.h"

#include <mutex>
#include <random>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"
#include "open_util/base/string_util.h"
#include "open_util/thread/closure_runner.h"
#include "util/misc/subprocess.h"

DEFINE_string(velantra_aws_ssm_secret_parameter_prefix, "/velantra/node-secrets",
              "Path under which the SecureString parameters that hand secrets to the commands run "
              "on a cluster's node live while those commands run; the nodes' role may read only "
              "below it.");

namespace velantra::kavix::cloud::aws::ssm_internal {

using base::ErrorProto;

namespace {

enum class Stage { kNone, kPutSent, kStored, kDeleted };

std::string NewToken() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> l(mu);
  return StringPrintf("%016llx", static_cast<unsigned long long>(rng()));
}

bool CodeIs(const Aws::Client::AWSError& error, Aws::SSM::SSMErrors code) {
  return Aws::SSM::SSMError(error).GetErrorType() == static_cast<int>(code);
}

// Deletes `name`, answered by nobody but the log.
void DeleteUnanswered(const std::shared_ptr<Aws::SSM::SSMClient>& client, const std::string& name) {
  Aws::SSM::Model::DeleteParameterRequest request;
  request.Name = name;
  client->DeleteParameterAsync(
      request, [client](const Aws::SSM::SSMClient*, const Aws::SSM::Model::DeleteParameterRequest& r,
                        const Aws::SSM::DeleteParameterOutcome& outcome) {
        if (!outcome.IsSuccess() &&
            !CodeIs(outcome.GetError(), Aws::SSM::SSMErrors::PARAMETER_NOT_FOUND)) {
          LOG(ERROR) << "SSM parameter " << r.Name
                     << " was left in the store: " << outcome.GetError().GetMessage();
        }
      });
}

}  // namespace

struct NodeSecrets::State {
  std::mutex mu;
  bool abandoned = false;
  std::vector<Stage> stages;
};

NodeSecrets::NodeSecrets(std::shared_ptr<Aws::SSM::SSMClient> client, std::string region,
                         std::string instance_id)
    : client_(std::move(client)),
      region_(std::move(region)),
      instance_id_(std::move(instance_id)),
      token_(NewToken()),
      state_(std::make_shared<State>()) {}

NodeSecrets::~NodeSecrets() {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->abandoned = true;
  for (size_t i = 0; i < secrets_.size(); ++i) {
    // One still being put is deleted by its own answer (PutOne).
    if (state_->stages[i] != Stage::kStored) continue;
    state_->stages[i] = Stage::kDeleted;
    DeleteUnanswered(client_, secrets_[i].name);
  }
}

std::string NodeSecrets::Add(const std::string& variable, std::string value) {
  secrets_.push_back({variable,
                      FLAGS_velantra_aws_ssm_secret_parameter_prefix + "/" + instance_id_ + "/" +
                          token_ + "/" + variable,
                      std::move(value)});
  std::lock_guard<std::mutex> l(state_->mu);
  state_->stages.push_back(Stage::kNone);
  return Word(variable);
}

std::vector<std::string> NodeSecrets::ReadLines() const {
  std::vector<std::string> lines;
  for (const auto& s : secrets_) {
    lines.push_back(s.variable + "=$(aws ssm get-parameter --with-decryption --region " +
                    ::ShellQuote(region_) + " --name " + ::ShellQuote(s.name) +
                    " --query Parameter.Value --output text) || exit");
  }
  return lines;
}

std::vector<std::string> NodeSecrets::Names() const {
  std::vector<std::string> names;
  for (const auto& s : secrets_) names.push_back(s.name);
  return names;
}

void NodeSecrets::Put(misc::BaseOp* op, std::function<void(int32_t, const std::string&)> done) {
  PutOne(op, 0, 0, std::move(done));
}

void NodeSecrets::PutOne(misc::BaseOp* op, size_t index, int32_t retries,
                         std::function<void(int32_t, const std::string&)> done) {
  if (index == secrets_.size()) {
    done(ErrorProto::kNoError, "");
    return;
  }
  const Secret& secret = secrets_[index];
  {
    std::lock_guard<std::mutex> l(state_->mu);
    state_->stages[index] = Stage::kPutSent;
  }
  std::function<void(const Aws::SSM::PutParameterOutcome&)> answered =
      [this, op, index, retries, done](const Aws::SSM::PutParameterOutcome& outcome) {
        const std::string& name = secrets_[index].name;
        bool stored = outcome.IsSuccess();
        // The name is this request's own: on a resend, "already exists" is
        // the earlier try that landed.
        if (!stored && retries > 0 &&
            CodeIs(outcome.GetError(), Aws::SSM::SSMErrors::PARAMETER_ALREADY_EXISTS)) {
          stored = true;
        }
        if (stored) {
          PutOne(op, index + 1, 0, done);
          return;
        }
        const int32_t type = ConvertAwsServiceError(AwsErrorService::kSSM, outcome.GetError());
        const std::string detail =
            StringPrintf("Error in storing SSM parameter %s. Error: %d msg: %s", name.c_str(), type,
                         outcome.GetError().GetMessage().c_str());
        LOG(ERROR) << detail;
        if (AwsOpRetryAllowed(type, retries + 1)) {
          std::function<void()> again = [this, op, index, retries, done] {
            PutOne(op, index, retries + 1, done);
          };
          op->muter()->Wrap(&again);
          op->runner()->Add(std::move(again), static_cast<int>(AwsOpRetryDelayMsecs(retries + 1)));
          return;
        }
        done(type, detail);
      };
  op->muter()->Wrap(&answered);
  op->runner()->Wrap(&answered, true, false, true);
  Aws::SSM::Model::PutParameterRequest request;
  request.Name = secret.name;
  request.Value = secret.value;
  request.Type = "SecureString";
  request.Overwrite = false;
  auto state = state_;
  auto client = client_;
  const std::string name = secret.name;
  client_->PutParameterAsync(
      request, [state, client, index, name, answered](const Aws::SSM::SSMClient*,
                                                      const Aws::SSM::Model::PutParameterRequest&,
                                                      const Aws::SSM::PutParameterOutcome& outcome) {
        {
          std::lock_guard<std::mutex> l(state->mu);
          if (state->abandoned) {
            state->stages[index] = Stage::kDeleted;
            if (outcome.IsSuccess()) DeleteUnanswered(client, name);
            return;
          }
          // A resend's "already exists" is judged on the runner; the
          // parameter is ours either way and is deleted with the rest.
          state->stages[index] =
              outcome.IsSuccess() ||
                      CodeIs(outcome.GetError(), Aws::SSM::SSMErrors::PARAMETER_ALREADY_EXISTS)
                  ? Stage::kStored
                  : Stage::kNone;
        }
        answered(outcome);
      });
}

void NodeSecrets::Delete(misc::BaseOp* op, std::function<void(std::string)> progress,
                         std::function<void()> done) {
  DeleteOne(op, 0, 0, std::move(progress), std::move(done));
}

void NodeSecrets::DeleteOne(misc::BaseOp* op, size_t index, int32_t retries,
                            std::function<void(std::string)> progress, std::function<void()> done) {
  for (;; ++index) {
    if (index == secrets_.size()) {
      done();
      return;
    }
    std::lock_guard<std::mutex> l(state_->mu);
    if (state_->stages[index] == Stage::kStored) break;
  }
  std::function<void(const Aws::SSM::DeleteParameterOutcome&)> answered =
      [this, op, index, retries, progress, done](const Aws::SSM::DeleteParameterOutcome& outcome) {
        const std::string& name = secrets_[index].name;
        if (outcome.IsSuccess() ||
            CodeIs(outcome.GetError(), Aws::SSM::SSMErrors::PARAMETER_NOT_FOUND)) {
          {
            std::lock_guard<std::mutex> l(state_->mu);
            state_->stages[index] = Stage::kDeleted;
          }
          DeleteOne(op, index + 1, 0, progress, done);
          return;
        }
        const int32_t type = ConvertAwsServiceError(AwsErrorService::kSSM, outcome.GetError());
        if (AwsOpRetryAllowed(type, retries + 1)) {
          std::function<void()> again = [this, op, index, retries, progress, done] {
            DeleteOne(op, index, retries + 1, progress, done);
          };
          op->muter()->Wrap(&again);
          op->runner()->Add(std::move(again), static_cast<int>(AwsOpRetryDelayMsecs(retries + 1)));
          return;
        }
        // Still stored: the destructor tries once more.
        const std::string text =
            StringPrintf("SSM parameter %s could not be deleted. Error: %d msg: %s", name.c_str(),
                         type, outcome.GetError().GetMessage().c_str());
        LOG(ERROR) << text;
        if (progress) progress(text);
        DeleteOne(op, index + 1, 0, progress, done);
      };
  op->muter()->Wrap(&answered);
  op->runner()->Wrap(&answered, true, false, true);
  Aws::SSM::Model::DeleteParameterRequest request;
  request.Name = secrets_[index].name;
  client_->DeleteParameterAsync(
      request, [answered](const Aws::SSM::SSMClient*, const Aws::SSM::Model::DeleteParameterRequest&,
                          const Aws::SSM::DeleteParameterOutcome& outcome) { answered(outcome); });
}

}  // namespace velantra::kavix::cloud::aws::ssm_internal
