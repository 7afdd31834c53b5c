/*
 * Checks, before a cluster is created, that an AWS identity's IAM policies allow a required list
 * of actions. StartImpl queries the role's policies when the connector context has a role ARN,
 * else the user's; both queries end in Check, which sets error_ and finishes the operation. Unless
 * the query failed or reported full access, Check hands the documents to Judge. Judge pools their
 * Allow and Deny patterns in one Grants and matches the entries of the permissions file against
 * them with ActionMatches.
 */
#include "kavix/cloud/connectors/aws/ops/validate_cluster_create_op.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <unordered_set>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/cloud/connectors/aws/ops/fetch_iam_role_policy_info_op.h"
#include "kavix/cloud/connectors/aws/ops/fetch_iam_user_policy_info_op.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

// The file must hold a JSON object whose "permissions" is an array of strings, such as
// {"permissions":["ec2:RunInstances"]}.
DEFINE_string(iam_permissions_file_path,
              "/home/velantra/software/trevo/conf/platform/cloud/aws/iam_user_credentials.json",
              "Path to the file containing the IAM user permissions needed to create the cluster.");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The action patterns of every statement, by effect.
struct Grants {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

// Adds what `doc` allows and denies; false when a part of it has a kind a
// policy cannot have (what was read before stays).
bool ReadDocument(const Json::Value& doc, Grants* grants) {
  if (doc.isNull()) return true;
  if (!doc.isObject()) return false;
  const Json::Value& statements = doc["Statement"];
  std::vector<const Json::Value*> list;
  if (statements.isObject()) {
    // A policy may hold a single statement without an array around it. The list points into `doc`
    // and copies nothing.
    list.push_back(&statements);
  } else if (statements.isArray()) {
    for (const auto& s : statements) list.push_back(&s);
  } else if (!statements.isNull()) {
    return false;
  }
  for (const Json::Value* s : list) {
    if (!s->isObject()) return false;
    const Json::Value& effect = (*s)["Effect"];
    const bool deny = effect.isString() && Lower(effect.asString()) == "deny";
    // A statement without an Allow effect grants nothing.
    if (!deny && !(effect.isString() && Lower(effect.asString()) == "allow")) continue;
    auto& into = deny ? grants->denied : grants->allowed;
    const Json::Value& action = (*s)["Action"];
    if (action.isString()) {
      into.push_back(Lower(action.asString()));
    } else if (action.isArray()) {
      for (const auto& a : action) {
        if (!a.isString()) return false;
        // Patterns are added as they are read, so a bad entry leaves the earlier ones in place:
        // ["ec2:Run*", 7] adds "ec2:run*" and then returns false.
        into.push_back(Lower(a.asString()));
      }
    } else if (!action.isNull()) {
      return false;
    }
  }
  return true;
}

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& action) {
  for (const auto& p : patterns) {
    if (ValidateClusterCreateOp::ActionMatches(p, action)) return true;
  }
  return false;
}

}  // namespace

bool ValidateClusterCreateOp::ActionMatches(const std::string& pattern, const std::string& action) {
  const std::string p = Lower(pattern);
  const std::string a = Lower(action);
  // Glob with backtracking over the last "*".
  size_t pi = 0, ai = 0, star = std::string::npos, mark = 0;
  while (ai < a.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == a[ai])) {
      ++pi;
      ++ai;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ai;
    } else if (star != std::string::npos) {
      // On a mismatch after a "*", let the star take one more character and retry from just behind
      // it. With "*ab" and "aab", the first try matches "a" and fails on the second "a"; mark
      // becomes 1, and "ab" then matches to the end.
      pi = star + 1;
      ai = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Once the action is used up, only "*" may remain. "ec2:*" against "ec2" stops at ":" and fails,
  // while "ec2:" passes.
  return pi == p.size();
}

ErrorProto::Type ValidateClusterCreateOp::Judge(const std::vector<std::string>& documents,
                                                const std::string& permissions_path, bool role) {
  // One Grants serves all documents, so a Deny in one cancels an Allow in another, whatever their
  // order.
  Grants grants;
  for (const auto& text : documents) {
    Json::Value doc;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &doc, &errors)) {
      LOG(ERROR) << "Failed to parse the IAM user policy document: " << text;
      return ErrorProto::kInvalidRequest;
    }
    // Text that is not JSON ends the judgement, but a document of the wrong shape is only logged,
    // and what was read from it still counts.
    if (!ReadDocument(doc, &grants)) LOG(ERROR) << "Failed to process the policy document.";
  }
  if (grants.allowed.empty()) {
    LOG(ERROR) << "Parsing the policy document for the IAM user "
               << "permissions was unsuccessful.";
    return ErrorProto::kInvalidRequest;
  }
  // Everything allowed and nothing denied: no list can ask for more.
  if (grants.denied.empty() && MatchesAny(grants.allowed, "*") &&
      std::find(grants.allowed.begin(), grants.allowed.end(), "*") != grants.allowed.end()) {
    // std::find asks for a literal "*", because a pattern like "?" also matches the one-character
    // text "*" without covering real actions. Returning here leaves the permissions file unopened.
    return ErrorProto::kNoError;
  }
  Json::Value file;
  if (!JsonUtil::ReadFile(permissions_path, &file, false)) {
    LOG(ERROR) << "Unable to read the IAM user permissions template file: " << permissions_path;
    return ErrorProto::kInvalidRequest;
  }
  const auto invalid_file = [] {
    LOG(ERROR) << "Invalid type in the JSON file containing the IAM "
               << "permissions needed to create a cluster.";
    return ErrorProto::kInvalidRequest;
  };
  // isObject has to come first: looking up a key by name in a JSON array such as [1] is an error
  // in JsonCpp.
  if (!file.isObject() || !file["permissions"].isArray()) return invalid_file();
  const Json::Value& required = file["permissions"];
  // Every type is checked before any action is compared, so a malformed file is reported as such
  // even when an earlier entry is not granted.
  for (const auto& entry : required) {
    if (!entry.isString()) return invalid_file();
  }
  for (const auto& entry : required) {
    const std::string action = Lower(entry.asString());
    if (!MatchesAny(grants.allowed, action) || MatchesAny(grants.denied, action)) {
      LOG(ERROR) << "Permission: " << action << " " << "is not provided for "
                 << (role ? "the IAM role so cluster cannot be created."
                          : "the IAM user so cluster cannot be created.");
      return ErrorProto::kInvalidRequest;
    }
  }
  return ErrorProto::kNoError;
}

ValidateClusterCreateOp::ValidateClusterCreateOp(Params params)
    : AwsConnectorBaseOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

ValidateClusterCreateOp::~ValidateClusterCreateOp() {
  // The query callbacks hold a bare `this`, so they are muted and waited for while the members
  // still exist.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ValidateClusterCreateOp::StartImpl() {
  if (connector_context_->iam_role_arn().empty()) {
    ValidateIAMUserPermissions();
  } else {
    ValidateIAMRolePermissions();
  }
}

void ValidateClusterCreateOp::ValidateIAMRolePermissions() {
  FetchIAMRolePolicyInfoOp::Params p;
  static_cast<BaseParams&>(p) = params_;
  auto query = std::make_shared<FetchIAMRolePolicyInfoOp>(std::move(p));
  std::function<void()> done = [this, query] {
    // Full access is passed as false for a role; one that allows "*" still gets through by Judge's
    // own shortcut.
    Check(query->error(), query->policy_documents(), false, true);
  };
  muter_.Wrap(&done);
  runner()->Wrap(&done, false, false, false);
  query->Start(std::move(done), true, query);
}

void ValidateClusterCreateOp::ValidateIAMUserPermissions() {
  auto iam_client = CreateIAMClient(CreateAwsClientConfig(""));
  CHECK(iam_client) << "Failed to create IAM client.";
  FetchIAMUserPolicyInfoOp::Params p;
  static_cast<BaseParams&>(p) = params_;
  p.iam_client = std::move(iam_client);
  auto query = std::make_shared<FetchIAMUserPolicyInfoOp>(std::move(p));
  std::function<void()> done = [this, query] {
    Check(query->error(), query->policy_documents(), query->has_admin_access(), false);
  };
  muter_.Wrap(&done);
  runner()->Wrap(&done, false, false, false);
  query->Start(std::move(done), true, query);
}

void ValidateClusterCreateOp::Check(int32_t query_error, const std::vector<std::string>& documents,
                                    bool full_access, bool role) {
  if (query_error != ErrorProto::kNoError) {
    LOG(ERROR) << (role ? "Failed to fetch the IAM role policy information "
                        : "Failed to fetch the IAM user policy information ")
               << " with error: " << query_error;
    // Only the error type is taken from the query; error_detail_ is left alone.
    error_ = query_error;
    Finish();
    return;
  }
  error_ = full_access ? ErrorProto::kNoError
                       : Judge(documents, FLAGS_iam_permissions_file_path, role);
  if (error_ == ErrorProto::kNoError && progress_reporter_) progress_reporter_(kSuccessText);
  Finish();
}

}  // namespace velantra::kavix::cloud::aws
