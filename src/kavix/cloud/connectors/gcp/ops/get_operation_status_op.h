#pragma once

// Follows one GCP zone operation until it is done: polls its state with
// growing pauses while it is pending or running, up to a deadline, and ends
// with the operation's own error when it is done with errors.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_int32(kavix_cloud_gcp_operation_status_deadline_secs);

namespace velantra::kavix::cloud::gcp {

class GetOperationStatusOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    std::string zone;
    std::string project_id;
    std::string operation_id;
  };

  explicit GetOperationStatusOp(Params params);
  ~GetOperationStatusOp() override;

  // Answers read so far; 0 again once the operation ended as done.
  int32_t retry_count() const { return retry_count_; }

  // What one successful reply says: done, poll again, failed with a type
  // and a detail (to follow the failure text), or not readable.
  struct Verdict {
    enum Kind { kDone, kPoll, kFailed, kUnreadable } kind = kFailed;
    int32_t type = 0;
    std::string detail;
  };
  static Verdict JudgeReply(const std::string& body);

 protected:
  void StartImpl() override;

 private:
  void GetOperationStatus();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void Fail(int32_t type, std::string detail);

  Params params_;
  int32_t retry_count_ = 0;
  int64_t deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
