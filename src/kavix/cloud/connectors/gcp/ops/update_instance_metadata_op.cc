#include "kavix/cloud/connectors/gcp/ops/update_instance_metadata_op.h"

#include <string_view>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/ssh_key_lines.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

namespace {

constexpr int kPreconditionFailed = 412;

}  // namespace

UpdateInstanceMetadataOp::UpdateInstanceMetadataOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

UpdateInstanceMetadataOp::~UpdateInstanceMetadataOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void UpdateInstanceMetadataOp::Trace(const char* step) {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, step);
}

std::string UpdateInstanceMetadataOp::CheckRequest(const Params& p) {
  if (p.project_id.empty() || p.instance_name.empty() || p.zone.empty() || p.username.empty() ||
      p.public_key.empty()) {
    return "Updating instance metadata needs a project, an instance, a zone, a user name and a "
           "public key";
  }
  if (!p.key_value || p.key_value->key.empty() || p.key_value->value.empty()) {
    return "Updating instance metadata needs a marker item with a key and a value";
  }
  if (p.key_value->key == kInstanceSSHMetadataKey) {
    return "The marker item must not be the \"ssh-keys\" item";
  }
  return SshKeyLineRefusal(p.username, p.public_key);
}

UpdateInstanceMetadataOp::Change UpdateInstanceMetadataOp::CalculateInstanceMetadata(
    Items* metadata, const std::string& username, const std::string& public_key,
    const KeyValue& marker, bool add_key) {
  auto keys = metadata->find(kInstanceSSHMetadataKey);
  const std::string entry = username + ":" + public_key;
  if (keys == metadata->end()) {
    if (!add_key) return Change::kNone;
    (*metadata)[kInstanceSSHMetadataKey] = entry;
    return Change::kWrite;
  }
  std::vector<std::string_view> lines;
  ForEachPiece(keys->second, '\n', [&](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  const auto join_except_user = [&] {
    std::string out;
    for (const auto line : lines) {
      if (ReadSshKeyLine(line).user == username) continue;
      if (!out.empty()) out += '\n';
      out += line;
    }
    return out;
  };
  if (!add_key) {
    bool found = false;
    for (const auto line : lines) found = found || ReadSshKeyLine(line).user == username;
    if (!found) return Change::kNone;
    keys->second = join_except_user();
    return Change::kWrite;
  }
  const auto m = metadata->find(marker.key);
  const bool own = m != metadata->end() && m->second == marker.value;
  bool dropped = false;
  for (const auto line : lines) {
    const SshKeyLine pieces = ReadSshKeyLine(line);
    if (pieces.user != username) continue;
    if (!own) return Change::kOtherTask;
    if (pieces.key == public_key) return Change::kNone;
    dropped = true;
  }
  // Without a line of the user the stored text stays as it was.
  keys->second = (dropped ? join_except_user() : keys->second) + "\n" + entry;
  return Change::kWrite;
}

std::vector<std::pair<std::string, std::string>> UpdateInstanceMetadataOp::ItemsToWrite(
    const Items& metadata, const KeyValue& marker, bool add_key) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : metadata) {
    if (key != marker.key) out.emplace_back(key, value);
  }
  if (add_key) out.emplace_back(marker.key, marker.value);
  return out;
}

std::string UpdateInstanceMetadataOp::BuildBody(const std::string& fingerprint,
                                                const Items& metadata, const KeyValue& marker,
                                                bool add_key) {
  Json::Value body(Json::objectValue);
  if (!fingerprint.empty()) body["fingerprint"] = fingerprint;
  body["items"] = Json::Value(Json::arrayValue);
  for (const auto& [key, value] : ItemsToWrite(metadata, marker, add_key)) {
    Json::Value item(Json::objectValue);
    item["key"] = key;
    item["value"] = value;
    body["items"].append(item);
  }
  return JsonUtil::ToCompactString(body);
}

bool UpdateInstanceMetadataOp::CheckCustomMetadata() const {
  const auto it = metadata_.find(params_.key_value->key);
  return it != metadata_.end() && it->second == params_.key_value->value;
}

void UpdateInstanceMetadataOp::StartImpl() {
  Trace("StartImpl");
  VLOG(1) << "Updating metadata of instance: " << params_.instance_name
          << " in project: " << params_.project_id
          << " with ssh keys for user: " << params_.username;
  std::string refused = CheckRequest(params_);
  if (!refused.empty()) {
    LOG(ERROR) << refused;
    SetError(ErrorProto::kInvalidRequest, std::move(refused));
    FinishOnRunner();
    return;
  }
  AutoRefresh("Updating instance metdata");
  FetchInstanceMetadata(false);
}

void UpdateInstanceMetadataOp::FetchInstanceMetadata(bool after_conflict) {
  Trace("FetchInstanceMetadata");
  VLOG(1) << "Fetching metadata of instance: " << params_.instance_name
          << " in project: " << params_.project_id;
  auto p = FetchVMInfoOp::Query(ChildParams<BaseParams>(progress_reporter_), params_.zone,
                                params_.project_id, params_.instance_name);
  auto result = p.result;
  auto child = std::make_shared<FetchVMInfoOp>(std::move(p));
  child->AddOpIdRefreshListener(GetOpIdRefreshCallback(30));
  StartChild(child, [this, child, result, after_conflict] {
    if (child->error() != ErrorProto::kNoError || !result->vm_info) {
      SetError(child->error() != ErrorProto::kNoError ? child->error()
                                                      : ErrorProto::kCloudInternalError,
               child->error_detail());
      FinishOnRunner();
      return;
    }
    Fetched(result->vm_info.get(), after_conflict);
  });
}

void UpdateInstanceMetadataOp::Fetched(const GcpConnectorInterface::VMInfo* vm,
                                       bool after_conflict) {
  Items read;
  std::string fingerprint;
  if (vm->metadata) {
    fingerprint = vm->metadata->fingerprint;
    for (const auto& item : vm->metadata->items) {
      if (item) read[item->key] = item->value;
    }
  }
  if (after_conflict) {
    // A write that landed while its answer was lost makes the resend's
    // fingerprint stale: what the instance holds now tells.
    const auto wanted = ItemsToWrite(metadata_, *params_.key_value, params_.add_key);
    if (Items(wanted.begin(), wanted.end()) == read) {
      LOG(INFO) << "An earlier write of the ssh keys of instance " << params_.instance_name
                << " landed";
      SetError(ErrorProto::kNoError, "");
    } else {
      SetError(conflict_type_, conflict_detail_);
      TraceError(conflict_detail_);
    }
    FinishOnRunner();
    return;
  }
  metadata_ = std::move(read);
  fingerprint_ = std::move(fingerprint);
  CalculateInstanceMetadata();
}

void UpdateInstanceMetadataOp::CalculateInstanceMetadata() {
  Trace("CalculateInstanceMetadata");
  Trace("CheckCustomMetadata");
  switch (CalculateInstanceMetadata(&metadata_, params_.username, params_.public_key,
                                    *params_.key_value, params_.add_key)) {
    case Change::kOtherTask:
      LOG(ERROR) << "SSH keys already present on the instance";
      SetError(ErrorProto::kCloudInternalError,
               StringPrintf("Instance %s contains ssh keys added by another task",
                            params_.instance_name.c_str()));
      FinishOnRunner();
      return;
    case Change::kNone:
      VLOG(1) << (params_.add_key
                      ? "Key already added to instance by current task, no update needed"
                      : "Key not present on VM, no update needed");
      FinishOnRunner();
      return;
    case Change::kWrite:
      UpdateInstanceMetadata();
      return;
  }
}

void UpdateInstanceMetadataOp::UpdateInstanceMetadata() {
  Trace("UpdateInstanceMetadata");
  if (params_.add_key) {
    VLOG(1) << "Adding ssh key: " << params_.username << " to instance: " << params_.instance_name
            << " in project: " << params_.project_id;
  } else {
    VLOG(1) << "Removing ssh key: " << params_.username
            << " from instance: " << params_.instance_name << " in project: " << params_.project_id;
  }
  const std::string url = GetURLPrefix(Segment(params_.project_id)) + "/zones/" +
                          Segment(params_.zone) + "/instances/" +
                          Segment(params_.instance_name) + "/setMetadata";
  ++writes_;
  if (!PostJson(url, BuildBody(fingerprint_, metadata_, *params_.key_value, params_.add_key),
                [this](const std::shared_ptr<util::net::CurlHttpRpc>& rpc) { Replied(rpc); })) {
    FinishOnRunner();
  }
}

void UpdateInstanceMetadataOp::Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError) {
    LOG(INFO) << "Successfully updated ssh keys in instance " << params_.instance_name
              << " in project: " << params_.project_id;
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
    return;
  }
  SetError(type, "");
  if (ShouldRetryOp(rpc, false)) {
    LOG(INFO) << "Retrying updating ssh keys on instance: " << params_.instance_name
              << " attempt number: " << num_retries_;
    ScheduleRetry([this] { UpdateInstanceMetadata(); });
    return;
  }
  std::string detail = StringPrintf(
      "Updating ssh keys on instance %s in  project %s failed. Curl rpc %ld error: %s, error "
      "detail: %s",
      params_.instance_name.c_str(), params_.project_id.c_str(),
      static_cast<long>(rpc->rpc_id()), base::Error::ToString(type).c_str(),
      FetchResponseStr(rpc).c_str());
  if (rpc->response() && rpc->response()->http_status() == kPreconditionFailed && writes_ > 1) {
    conflict_type_ = type;
    conflict_detail_ = std::move(detail);
    FetchInstanceMetadata(true);
    return;
  }
  SetError(type, std::move(detail));
  TraceError(error_detail_);
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
