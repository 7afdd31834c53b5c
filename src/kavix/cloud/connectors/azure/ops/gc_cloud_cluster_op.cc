#include "kavix/cloud/connectors/azure/ops/gc_cloud_cluster_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "open_util/base/string_util.h"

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
  auto num_outstanding_cbs = std::make_shared<int32_t>(static_cast<int32_t>(names.size()));
  for (const auto& name : names) {
    std::function<void()> done = [this, name, num_outstanding_cbs] {
      VLOG(2) << "Got the callback after GC cloud service: " << name;
      progress_reporter_(StringPrintf("GCed resource group: %s", name.c_str()));
      CHECK_GT(*num_outstanding_cbs, 0);
      if (--*num_outstanding_cbs == 0) FinishOnRunner();
    };
    GCCloudService(name, std::move(done));
  }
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
    // Gone already: what destroy asks for holds.
    LOG(INFO) << "Resource group " << name << " does not exist; nothing to delete.";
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
