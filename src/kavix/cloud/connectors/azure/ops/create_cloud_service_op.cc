#include "kavix/cloud/connectors/azure/ops/create_cloud_service_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/check_cloud_service_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"

DEFINE_string(kavix_cloud_azure_resource_group_tags, "",
              "Comma separated list of custom tags to attach to Resource Group.Tag format should "
              "be tag_key1:tag_value1,tag_key2:tag_value2");
DEFINE_int32(kavix_cloud_azure_resource_group_wait_secs, 600,
             "Longest wait for a resource group that Azure accepted to be provisioned.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr int64_t kPollIntervalMsecs = 5000;
constexpr char kBadTag[] =
    "Incorrect Tag given.The FLAGS_kavix_cloud_azure_resource_group_tagsshould follow format "
    "tag_key1:tag_value1,tag_key2:tag_value2";

bool Complete(const ResourceGroupDetails& d) {
  return d.has_id() && d.has_name() && d.has_location() && d.has_properties() &&
         d.properties().has_provisioningstate();
}

}  // namespace

CreateCloudServiceOp::CreateCloudServiceOp(
    AzureConnectorInterface::CreateResourceGroupParams params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      location_(std::move(params.location)),
      tags_(std::move(params.tags)),
      result_(std::make_shared<ResourceGroupDetails>()) {}

CreateCloudServiceOp::~CreateCloudServiceOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::map<std::string, std::string> CreateCloudServiceOp::MergeTags(
    const std::string& flag_value, const std::vector<TagPair>& tags,
    std::vector<std::string>* bad) {
  std::map<std::string, std::string> out;
  out["provider"] = AzureConnector::ProviderGuid();
  if (!flag_value.empty()) {
    for (const std::string& entry : Split(flag_value, ",", true, true)) {
      const auto kv = Split(entry, ":", true, true);
      if (kv.size() != 2) {
        bad->push_back(entry);
        continue;
      }
      out[kv[0]] = kv[1];
    }
  }
  for (const auto& tag : tags) {
    if (tag) out[tag->first] = tag->second;
  }
  return out;
}

void CreateCloudServiceOp::Report(const std::string& line) {
  LOG(INFO) << line;
  if (mem_tracer_) mem_tracer_->Print(0, line);
  progress_reporter_(line);
}

void CreateCloudServiceOp::StartImpl() { CheckResourceGroupExists(); }

void CreateCloudServiceOp::CheckResourceGroupExists() {
  CheckCloudServiceOp::Params params;
  params.context = context_;
  params.connector_context = azure_context_;
  params.resource_group_name = resource_group_;
  params.use_existing_resource_group = false;
  params.progress_reporter = [](std::string line) { VLOG(1) << "progress: " << line; };
  auto check = std::make_shared<CheckCloudServiceOp>(std::move(params));
  std::function<void()> done = [this, check] {
    error_ = check->error();
    if (error_ == ErrorProto::kAlreadyExists) {
      result_->set_name(resource_group_);
      Report("Resource Group " + resource_group_ + " already exists.");
      SetError(ErrorProto::kNoError, "");
      FinishOnRunner();
      return;
    }
    if (error_ != ErrorProto::kNoError) {
      error_detail_ = check->error_detail();
      FinishOnRunner();
      return;
    }
    CreateResourceGroup();
  };
  runner_->Wrap(&done, false, false, true);
  muter_.Wrap(&done);
  check->Start(std::move(done), true, nullptr);
}

void CreateCloudServiceOp::CreateResourceGroup() {
  Report("Creating resource group: " + resource_group_);
  SendRetried(
      [this] {
        CreateResourceGroupRequest request;
        request.set_location(location_);
        std::vector<std::string> bad;
        for (auto& [k, v] : MergeTags(FLAGS_kavix_cloud_azure_resource_group_tags, tags_, &bad)) {
          (*request.mutable_tags())[k] = v;
        }
        for (size_t i = 0; i < bad.size(); ++i) Report(kBadTag);
        OutgoingRequest outgoing;
        outgoing.method = util::net::kPut;
        outgoing.url = CheckCloudServiceOp::ResourceGroupUrl(Endpoint(), Subscription(),
                                                         resource_group_);
        // Printing a message of strings fails only on text that is not
        // UTF-8; the PUT then goes without tags rather than not at all.
        if (!PrintRequestJson(request, &outgoing.body)) {
          request.clear_tags();
          CHECK(PrintRequestJson(request, &outgoing.body));
        }
        VLOG(2) << "Creating resource group info using url: " << outgoing.url;
        return outgoing;
      },
      [this](const RpcPtr& rpc) { Reply(rpc, &CreateCloudServiceOp::CreateResourceGroup); });
}

void CreateCloudServiceOp::Reply(const RpcPtr& rpc, void (CreateCloudServiceOp::*again)()) {
  if (RetryLater(rpc, [this, again] { (this->*again)(); })) return;
  result_->Clear();
  if (IsCheckAndSetErrors(rpc, result_.get())) {
    FinishOnRunner();
    return;
  }
  JudgeState();
}

void CreateCloudServiceOp::JudgeState() {
  const std::string& state = result_->properties().provisioningstate();
  if (!Complete(*result_)) {
    SetError(ErrorProto::kCloudInternalError, "Unable to find appropriate fields in the result_->");
    TraceError(error_detail_ + ", details: " + RedactedShortDebugString(*result_));
    FinishOnRunner();
    return;
  }
  if (state == "Succeeded") {
    Report("Resource group: " + resource_group_ + " created.");
    VLOG(2) << "Create cloud proto result_: " << RedactedShortDebugString(*result_);
    FinishOnRunner();
    return;
  }
  if (state != "Accepted" && state != "Creating" && state != "Updating" && state != "Running") {
    SetError(ErrorProto::kCloudInternalError,
             "Resource group " + resource_group_ + " ended in provisioning state " + state);
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  // Not made yet: read the group until Azure has made it.
  const int64_t now = WallTime::NowUsecs();
  if (wait_started_usecs_ < 0) wait_started_usecs_ = now;
  const int64_t waited_msecs = (now - wait_started_usecs_) / 1000;
  if (waited_msecs + ScaledWaitMsecs(kPollIntervalMsecs) >
      ScaledWaitMsecs(int64_t{FLAGS_kavix_cloud_azure_resource_group_wait_secs} * 1000)) {
    SetError(ErrorProto::kTimeout,
             "Resource group " + resource_group_ + " still not provisioned, state: " + state);
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  Report("Resource group " + resource_group_ + " is in state " + state + ", waiting.");
  After(kPollIntervalMsecs, [this] { Poll(); });
}

void CreateCloudServiceOp::Poll() {
  SendRetried(
      [this] {
        OutgoingRequest outgoing;
        outgoing.url = CheckCloudServiceOp::ResourceGroupUrl(Endpoint(), Subscription(),
                                                         resource_group_);
        return outgoing;
      },
      [this](const RpcPtr& rpc) { Reply(rpc, &CreateCloudServiceOp::Poll); });
}

}  // namespace velantra::kavix::cloud::azure
