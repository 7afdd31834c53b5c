#include "kavix/cloud/connectors/azure/ops/gc_cloud_cluster_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/check_cloud_service_op.h"
#include "open_util/base/string_util.h"

DEFINE_bool(kavix_cloud_azure_destroy_untagged_resource_groups, false,
            "Whether destroy_cluster deletes resource groups that do not carry the provider "
            "tag put on the groups this tool creates (such as a shared network group).");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

GCCloudClusterOp::GCCloudClusterOp(Params params)
    : ClusterLifecycleOpBase(WithoutGroup(std::move(params.base_params))),
      resource_groups_(std::move(params.resource_groups)) {}

GCCloudClusterOp::~GCCloudClusterOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GCCloudClusterOp::StartImpl() {
  const std::vector<std::string> names = SplitGroups(resource_groups_);
  // An empty name would address the subscription's whole group collection.
  if (RefuseEmptyGroupName(names, resource_groups_)) return;
  auto num_outstanding_cbs = std::make_shared<int32_t>(static_cast<int32_t>(names.size()));
  for (const auto& name : names) {
    std::function<void()> done = [this, name, num_outstanding_cbs] {
      VLOG(2) << "Got the callback after GC cloud service: " << name;
      progress_reporter_(StringPrintf("GCed resource group: %s", name.c_str()));
      CHECK_GT(*num_outstanding_cbs, 0);
      if (--*num_outstanding_cbs == 0) FinishOnRunner();
    };
    CheckTagAndGC(name, std::move(done));
  }
}

void GCCloudClusterOp::CheckTagAndGC(const std::string& name, std::function<void()> done) {
  if (FLAGS_kavix_cloud_azure_destroy_untagged_resource_groups) {
    GCCloudService(name, std::move(done));
    return;
  }
  OutgoingRequest outgoing;
  outgoing.method = util::net::kGet;
  outgoing.url = CheckCloudServiceOp::ResourceGroupUrl(Endpoint(), Subscription(), name);
  SendResending(
      std::move(outgoing),
      [this, name, done = std::move(done)](const RpcPtr& rpc) {
        const int32_t type = base::Error::FromCurlHttpRpc(rpc);
        if (type == ErrorProto::kNonExistent) {
          RecordFailure(ErrorProto::kNonExistent, "Resource group " + name + " does not exist");
          LOG(ERROR) << "Resource group " << name << " does not exist";
          done();
          return;
        }
        if (type != ErrorProto::kNoError) {
          if (!failed()) IsCheckAndSetPermissionError(rpc, false);
          done();
          return;
        }
        Json::Value group;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const std::string body = FetchResponseStr(rpc);
        std::string errors;
        const std::string provider = AzureConnector::ProviderGuid();
        const bool tagged =
            reader->parse(body.data(), body.data() + body.size(), &group, &errors) &&
            group.isObject() && group["tags"].isObject() &&
            group["tags"]["provider"].isString() &&
            group["tags"]["provider"].asString() == provider;
        if (!tagged) {
          RecordFailure(ErrorProto::kPermissionDenied,
                        "Resource group " + name + " does not carry the tag provider=" +
                            provider +
                            " of the groups this tool creates; not deleting it (set "
                            "-kavix_cloud_azure_destroy_untagged_resource_groups to delete it)");
          LOG(ERROR) << error_detail_;
          done();
          return;
        }
        GCCloudService(name, done);
      },
      false);
}

void GCCloudClusterOp::GCCloudService(const std::string& name, std::function<void()> done) {
  VLOG(2) << "GCing VM for: " << resource_group_;
  OutgoingRequest outgoing;
  outgoing.method = util::net::kDelete;
  outgoing.url = StringPrintf("%ssubscriptions/%s/resourcegroups/%s?api-version=2015-01-01",
                              Endpoint().c_str(), Subscription().c_str(), name.c_str());
  LOG(INFO) << "Sending GC request for cloud service: " << name;
  // Every group's deletion goes through even after another group failed.
  SendResending(
      std::move(outgoing),
      [this, name, done = std::move(done)](const RpcPtr& rpc) { GCReply(name, done, rpc); },
      false);
}

void GCCloudClusterOp::GCReply(const std::string& name, const std::function<void()>& done,
                               const RpcPtr& rpc) {
  RefreshOperationId();
  const int32_t type = base::Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNonExistent) {
    // Most often a misspelt name: saying "destroyed" would hide that the
    // group meant is still there.
    RecordFailure(ErrorProto::kNonExistent, "Resource group " + name + " does not exist");
    LOG(ERROR) << error_detail_;
    done();
    return;
  }
  if (type != ErrorProto::kNoError) {
    if (failed()) {
      LOG(ERROR) << "Deletion of resource group " << name << " failed too, status "
                 << rpc->response()->http_status();
    } else {
      IsCheckAndSetPermissionError(rpc, false);
    }
    done();
    return;
  }
  const int status = rpc->response()->http_status();
  if (status == 200 || status == 204) {
    done();
    return;
  }
  const bool following = FollowLocation(rpc, kStatusPollSecs, [this, name, done](
                                                                  int32_t type, std::string detail) {
    if (type != ErrorProto::kNoError) {
      LOG(ERROR) << "Deletion of resource group " << name << " did not finish: " << detail;
    }
    RecordFailure(type, std::move(detail));
    done();
  });
  if (!following) {
    LOG(ERROR) << "Unable to find location header in the response.";
    RecordFailure(ErrorProto::kCloudInternalError,
                  "Unable to find location header in the response.");
    done();
  }
}

}  // namespace velantra::kavix::cloud::azure
