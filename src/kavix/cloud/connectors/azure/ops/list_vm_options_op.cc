/*
 * Asks for a location's VM sizes with one retried GET and turns the reply into result entries.
 * StartImpl refuses an empty location and sends; Reply checks the complete list before it appends,
 * so the shared result gains all the sizes of a reply or none.
 */
#include "kavix/cloud/connectors/azure/ops/list_vm_options_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

// The base gets an empty resource group, since the URL is built from the subscription and the
// location alone.
ListVMOptionsOp::ListVMOptionsOp(AzureConnectorInterface::ListVMOptionsParams params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), ""),
      location_(std::move(params.location)),
      result_(std::move(params.result)) {
  CHECK(result_);
}

ListVMOptionsOp::~ListVMOptionsOp() {
  // Muted first and then waited for, so that no handler runs on members already destroyed.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ListVMOptionsOp::StartImpl() {
  if (SanityCheckFailed(!location_.empty(), "!location.empty()")) {
    FinishOnRunner();
    return;
  }
  SendRetried(
      [this] {
        OutgoingRequest outgoing;
        outgoing.url = StringPrintf(
            "%ssubscriptions/%s/providers/Microsoft.Compute/locations/%s/vmSizes?api-version="
            "2016-03-30",
            Endpoint().c_str(), Subscription().c_str(), location_.c_str());
        return outgoing;
      },
      [this](const RpcPtr& rpc) { Reply(rpc); });
}

void ListVMOptionsOp::Reply(const RpcPtr& rpc) {
  VMOptionsResponse sizes;
  if (IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc) ||
      IsCheckAndSetParseResponseError(rpc, &sizes)) {
    FinishOnRunner();
    return;
  }
  VLOG(2) << "Number of VM options received: " << sizes.value_size();
  // All entries are checked before any is kept: a broken reply adds nothing.
  for (const auto& size : sizes.value()) {
    // Presence is tested, not value: a size that reports 0 data disks passes, while one without
    // the field fails the operation.
    if (!size.has_name() || !size.has_numberofcores() || !size.has_memoryinmb() ||
        !size.has_maxdatadiskcount()) {
      SetError(ErrorProto::kInvalidRequest,
               "Incomplete VM size in the response: " + size.ShortDebugString());
      TraceError(error_detail_);
      FinishOnRunner();
      return;
    }
  }
  // With an empty list neither loop runs, and the operation finishes with no error and the result
  // unchanged.
  for (const auto& size : sizes.value()) {
    AzureConnectorInterface::ListEntityResult entry;
    entry.name = size.name();
    // The location keeps ids of the same size apart: "Standard_A1" in "westus2" becomes
    // "Standard_A1-westus2".
    entry.id = size.name() + "-" + location_;
    entry.num_cores = size.numberofcores();
    entry.memory_in_mb = size.memoryinmb();
    entry.max_data_disk_count = size.maxdatadiskcount();
    result_->push_back(std::move(entry));
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::azure
