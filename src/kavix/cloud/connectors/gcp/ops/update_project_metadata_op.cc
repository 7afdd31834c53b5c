#include "kavix/cloud/connectors/gcp/ops/update_project_metadata_op.h"

#include <cctype>
#include <string_view>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "kavix/cloud/connectors/gcp/ops/ssh_key_lines.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;
using googleapis::client::EscapeForUrl;

UpdateProjectMetadataOp::UpdateProjectMetadataOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

UpdateProjectMetadataOp::~UpdateProjectMetadataOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

namespace {

bool PiecesMatch(std::string_view line, const std::string& username,
                 const std::string& public_key) {
  const SshKeyLine pieces = ReadSshKeyLine(line);
  return pieces.user == username && pieces.key == public_key;
}

}  // namespace

bool UpdateProjectMetadataOp::LineMatches(const std::string& line, const std::string& username,
                                          const std::string& public_key) {
  return PiecesMatch(line, username, public_key);
}

std::string UpdateProjectMetadataOp::MergeSshKeys(const std::string& value,
                                                  const std::string& username,
                                                  const std::string& public_key, bool add_key) {
  if (add_key) {
    bool present = false;
    ForEachPiece(value, '\n', [&](std::string_view line) {
      present = PiecesMatch(line, username, public_key);
      return !present;
    });
    if (present) return value;
    const std::string entry = username + ":" + public_key;
    // No empty line before the new one.
    if (value.empty() || value.back() == '\n') return value + entry;
    return value + "\n" + entry;
  }
  std::string out;
  out.reserve(value.size());
  ForEachPiece(value, '\n', [&](std::string_view line) {
    if (PiecesMatch(line, username, public_key)) return true;
    if (!out.empty()) out += '\n';
    out += line;
    return true;
  });
  return out;
}

UpdateProjectMetadataOp::Items UpdateProjectMetadataOp::CalculateProjectMetadata(
    const Items& existing, const std::string& username, const std::string& public_key,
    bool add_key) {
  Items out;
  bool had_keys = false;
  for (const auto& [key, value] : existing) {
    if (key == kProjectWideSSHMetadataKey) {
      had_keys = true;
      out.emplace_back(key, MergeSshKeys(value, username, public_key, add_key));
    } else {
      out.emplace_back(key, value);
    }
  }
  if (add_key && !had_keys) out.emplace_back(kProjectWideSSHMetadataKey, username + ":" + public_key);
  return out;
}

void UpdateProjectMetadataOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Updating metadata of project " << params_.project_id << " with ssh keys for user "
          << params_.username;
  if (params_.project_id.empty() || params_.username.empty() || params_.public_key.empty()) {
    SetError(ErrorProto::kInvalidRequest,
             "Updating project metadata needs a project id, a user name and a public key.");
    FinishOnRunner();
    return;
  }
  std::string refused = SshKeyLineRefusal(params_.username, params_.public_key);
  if (!refused.empty()) {
    LOG(ERROR) << refused;
    SetError(ErrorProto::kInvalidRequest, std::move(refused));
    FinishOnRunner();
    return;
  }
  AutoRefresh("updating project metdata");
  FetchProjectMetadata();
}

void UpdateProjectMetadataOp::FetchProjectMetadata() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "FetchProjectMetadata");
  }
  VLOG(1) << "Fetching metadata of project: " << params_.project_id;
  ++reads_;
  SendRequest(util::net::kGet, GetURLPrefix(EscapeForUrl(params_.project_id)), "",
              [this](const Rpc& rpc) { Fetched(rpc); });
}

void UpdateProjectMetadataOp::Fetched(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type != ErrorProto::kNoError) {
    RetryOrFail(rpc, type,
                StringPrintf("Fetching properties failed with error %s",
                             Error::ToString(type).c_str()),
                "Fetching properties of project " + params_.project_id, "Retry attempt",
                [this] { FetchProjectMetadata(); });
    return;
  }
  ProjectInfo info;
  if (IsCheckAndSetParseResponseError(rpc, &info)) {
    FinishOnRunner();
    return;
  }
  existing_metadata_.clear();
  for (const auto& item : info.common_instance_metadata().items()) {
    existing_metadata_.emplace_back(item.key(), item.value());
  }
  fingerprint_ = info.common_instance_metadata().fingerprint();
  Json::Value body(Json::objectValue);
  // The service refuses the write when the metadata changed since this
  // read.
  if (!fingerprint_.empty()) body["fingerprint"] = fingerprint_;
  body["items"] = Json::Value(Json::arrayValue);
  for (const auto& [key, value] : CalculateProjectMetadata(
           existing_metadata_, params_.username, params_.public_key, params_.add_key)) {
    Json::Value item;
    item["key"] = key;
    item["value"] = value;
    body["items"].append(item);
  }
  request_body_ = JsonUtil::ToCompactString(body);
  UpdateProjectMetadata();
}

void UpdateProjectMetadataOp::UpdateProjectMetadata() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "UpdateProjectMetadata");
  }
  VLOG(1) << "Updating ssh key from project: " << params_.project_id;
  SendRequest(util::net::kPost,
              StringPrintf("%s/setCommonInstanceMetadata",
                           GetURLPrefix(EscapeForUrl(params_.project_id)).c_str()),
              request_body_, [this](const Rpc& rpc) { Updated(rpc); });
}

void UpdateProjectMetadataOp::Updated(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError) {
    LOG(INFO) << "Successfully updated ssh keys from project " << params_.project_id;
    FinishOnRunner();
    return;
  }
  if (rpc->response() && rpc->response()->http_status() == 412 &&
      reads_ <= FLAGS_gcp_ops_max_retries) {
    // Another writer came first: merge into what it wrote.
    LOG(INFO) << "Metadata of project " << params_.project_id
              << " changed since it was read; reading it again";
    FetchProjectMetadata();
    return;
  }
  RetryOrFail(rpc, type,
              StringPrintf("Updating ssh keys from project %s failed with error %s. error detail: %s",
                           params_.project_id.c_str(), Error::ToString(type).c_str(),
                           FetchResponseStr(rpc).c_str()),
              "Updating ssh keys from project " + params_.project_id,
              "Retry updating ssh keys from project: " + params_.project_id + " attempt number:",
              [this] { UpdateProjectMetadata(); });
}

}  // namespace velantra::kavix::cloud::gcp
