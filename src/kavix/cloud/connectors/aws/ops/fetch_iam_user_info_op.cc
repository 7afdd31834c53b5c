/*
 * Finds the IAM identity behind a connection and writes its display name and ARN into the result
 * object shared with the caller. StartImpl tries three sources in a fixed order: a role ARN,
 * parsed locally; a C2S login, joined from its three fields; and last a GetUser request, whose
 * answer arrives in OnUser. Only the GetUser path retries, by scheduling StartImpl again after a
 * pause. Each path that ends the operation does so through Finish, with either the error or the
 * user name and result set beforehand.
 */
#include "kavix/cloud/connectors/aws/ops/fetch_iam_user_info_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "kavix/cloud/connectors/aws/ops/iam_policy_gathering.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

// The base class is initialized before params_, so its arguments are read before params is moved
// from.
FetchIAMUserInfoOp::FetchIAMUserInfoOp(Params params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(params_.result);
}

FetchIAMUserInfoOp::~FetchIAMUserInfoOp() {
  // The wrapped callbacks capture a bare this, so they are muted and waited for while the members
  // they use still exist.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
}

bool FetchIAMUserInfoOp::GetUserName(const std::string& arn, std::string* name) {
  LOG(INFO) << "Resource ARN: " << arn;
  const std::vector<std::string> fields = ArnFields(arn);
  // The sixth field is read below, so a shorter ARN has to be turned away here.
  if (fields.size() < 6) return false;
  const std::string& account = fields[4];
  const std::string& resource = fields[5];
  const size_t slash = resource.find('/');
  // Cutting at the first slash drops the type and keeps the path: "user/division/user1" becomes
  // "123456789012/division/user1". Only without a slash does the field count matter, so
  // "user:Seventh" gives "123456789012/Seventh" and "root" gives "123456789012/root".
  if (slash != std::string::npos) {
    *name = account + resource.substr(slash);
  } else if (fields.size() == 7) {
    *name = account + "/" + fields[6];
  } else {
    *name = account + "/" + resource;
  }
  return true;
}

bool FetchIAMUserInfoOp::GetAccountId(const std::string& arn, std::string* account_id) {
  VLOG(2) << "Resource ARN: " << arn;
  const std::vector<std::string> fields = ArnFields(arn);
  if (fields.size() < 5) return false;
  *account_id = fields[4];
  return true;
}

std::string FetchIAMUserInfoOp::GetC2SUserName() const {
  return connector_context_->c2s_cap_agency() + "/" + connector_context_->c2s_cap_mission() +
         "/" + connector_context_->c2s_cap_role();
}

void FetchIAMUserInfoOp::Refuse(ErrorProto::Type type, const std::string& detail) {
  error_ = type;
  error_detail_ = detail;
  LOG(ERROR) << error_detail_;
  Finish();
}

void FetchIAMUserInfoOp::StartImpl() {
  iam_client_ = CreateIAMClient();
  CHECK(iam_client_) << "Failed to create IAM client.";
  const std::string& role_arn = connector_context_->iam_role_arn();
  // A role ARN wins even on a C2S connection, because it is looked at first.
  if (!role_arn.empty()) {
    std::string name;
    std::string account_id;
    // Short ARNs are refused rather than read past their fields.
    if (!GetUserName(role_arn, &name) || !GetAccountId(role_arn, &account_id)) {
      Refuse(ErrorProto::kInvalidRequest, "Invalid IAM role ARN: " + role_arn);
      return;
    }
    user_name_ = name;
    params_.result->display_name = name;
    params_.result->arn = role_arn;
    // Only the display name changes; user_name_ and the ARN still identify the role.
    if (params_.use_account_id_as_display_name) {
      VLOG(1) << "Setting account id " << account_id << " as the display name for Drevan";
      params_.result->display_name = account_id;
    }
    Finish();
    return;
  }
  if (connector_context_->subscription_type() == kAWSC2S) {
    user_name_ = GetC2SUserName();
    params_.result->display_name = user_name_;
    params_.result->arn = user_name_;
    Finish();
    return;
  }
  Aws::IAM::IamResponseReceivedHandler handler =
      [this](const Aws::IAM::IAMClient*, const Aws::IAM::IamRequest&,
             const Aws::IAM::IamOutcome& outcome) { OnUser(outcome); };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  iam_client_->CallAsync({"GetUser", {}}, handler);
}

void FetchIAMUserInfoOp::OnUser(const Aws::IAM::IamOutcome& outcome) {
  if (outcome.IsSuccess()) {
    const Aws::IAM::IamResult& r = outcome.GetResult();
    const std::string arn = r.Field("User.Arn");
    std::string display_name;
    // Parsed into a local first, so a malformed answer leaves the caller's result untouched.
    if (r.Field("User.UserName").empty() || !GetUserName(arn, &display_name)) {
      Refuse(ErrorProto::kCloudInternalError, "Invalid IAM user returned. ARN: " + arn);
      return;
    }
    // Later requests need the bare "standin", while the display name carries account and path, as
    // in "123456789012/division/standin".
    user_name_ = r.Field("User.UserName");
    params_.result->display_name = display_name;
    params_.result->arn = arn;
    Finish();
    return;
  }
  const auto& error = outcome.GetError();
  error_ = ConvertAwsServiceError(AwsErrorService::kIAM, error);
  error_detail_ =
      StringPrintf("Error fetching IAM user info. Error: %d msg: %s", error_, error.GetMessage().c_str());
  LOG(ERROR) << error_detail_;
  if (!ShouldRetry()) {
    Finish();
    return;
  }
  MaybeRefreshOperationId(30, false);
  progress_reporter_("Retrying StartImpl");
  // A retry runs StartImpl from the top, which also creates a new client.
  std::function<void()> again = [this] { StartImpl(); };
  muter_.Wrap(&again);
  runner()->Add(std::move(again), static_cast<int>(GetRetryDelayMsecs(num_retries_)));
}

}  // namespace velantra::kavix::cloud::aws
