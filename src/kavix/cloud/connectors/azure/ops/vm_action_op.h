#pragma once

// A VM action without an answer body (power-off, compute deletion): one
// request sent with resends, its answer checked, then done on 200 or 204 or
// followed on the answer's Location URL to its end.

#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class VMActionOp : public NetworkOpBase {
 public:
  struct Action {
    // printf formats: the progress text takes the VM name; the URL the
    // endpoint, the subscription, the group and the VM name.
    const char* progress_format;
    util::net::TypeProto method;
    const char* url_format;
    const char* url_log_prefix;
  };

 protected:
  VMActionOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
             std::shared_ptr<ConnectorContext> connector_context,
             std::function<void(std::string)> progress_reporter, std::string resource_group,
             std::string vm_name, const Action& action);
  ~VMActionOp() override;

  void StartImpl() override;

 private:
  static constexpr int32_t kStatusPollSecs = 60;

  const std::string vm_name_;
  const Action action_;
};

}  // namespace velantra::kavix::cloud::azure
