#pragma once

// The shape the resource listings share: GET a collection, append one
// entry per listed resource to the caller's list, follow "nextLink" until
// the collection ends. Entries of earlier pages stay after a failure on a
// later one; the error tells whether the list is complete.

#include <memory>
#include <string>

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

template <typename ReplyMessage>
class PagedListingOp : public NetworkOpBase {
 public:
  using Results = AzureConnectorInterface::ListEntityResults;

  ~PagedListingOp() override {
    muter_.MuteCallbacks();
    muter_.WaitForCompletion(__FILE__, __LINE__);
  }

  int32_t pages() const { return pages_; }

 protected:
  PagedListingOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
                 std::shared_ptr<ConnectorContext> connector_context,
                 std::function<void(std::string)> progress_reporter, std::string resource_group,
                 std::shared_ptr<Results> result)
      : NetworkOpBase(std::move(op_context), std::move(connector_context),
                      std::move(progress_reporter), std::move(resource_group)),
        result_(std::move(result)) {}

  // The first page's URL; empty after a refused parameter (error set).
  virtual std::string FirstUrl() = 0;
  virtual const char* PageLogText() const = 0;
  // Whether an entry's location is copied.
  virtual bool CopiesLocation() const { return true; }

  void StartImpl() override {
    url_ = FirstUrl();
    if (url_.empty()) {
      FinishOnRunner();
      return;
    }
    ListPage();
  }

  // A name that would go out as an empty URL segment is refused.
  bool Refused(const std::string& value, const char* condition) {
    return SanityCheckFailed(!value.empty(), condition);
  }

  std::shared_ptr<Results> result_;

 private:
  void ListPage() {
    ++pages_;
    SendRetried(
        [this] {
          OutgoingRequest outgoing;
          outgoing.url = url_;
          VLOG(1) << "Listing page " << pages_ << " using url: " << url_;
          return outgoing;
        },
        [this](const RpcPtr& rpc) { PageReply(rpc); });
  }

  void PageReply(const RpcPtr& rpc) {
    RefreshOperationId();
    ReplyMessage reply;
    if (IsCheckAndSetErrors(rpc, &reply)) {
      FinishOnRunner();
      return;
    }
    VLOG(2) << PageLogText() << reply.value_size();
    // Without a list the caller only asks whether the first page can be read.
    if (!result_) {
      FinishOnRunner();
      return;
    }
    for (const auto& entry : reply.value()) {
      AzureConnectorInterface::ListEntityResult item;
      item.id = entry.id();
      item.name = entry.name();
      if (CopiesLocation()) item.location = Location(entry);
      result_->push_back(std::move(item));
    }
    if (reply.has_next_url() && !reply.next_url().empty()) {
      url_ = reply.next_url();
      ListPage();
      return;
    }
    FinishOnRunner();
  }

  template <typename Entry>
  static std::string Location(const Entry& entry) {
    if constexpr (requires { entry.location(); }) {
      return entry.location();
    } else {
      return "";
    }
  }

  std::string url_;
  int32_t pages_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
