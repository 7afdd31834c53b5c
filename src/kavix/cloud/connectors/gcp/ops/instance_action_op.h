#pragma once

// One action POST on a VM instance (".../instances/<name>/<action>", no
// body), resent as the retry rule grants, so that one throttled or
// expired-token answer does not fail the caller; the caller's own count
// of retries per VM.

#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

namespace velantra::kavix::cloud::gcp {

class InstanceActionOp : public GcpMutationOp {
 public:
  struct Params : BaseParams {
    std::string zone;
    // Empty: the credentials' project.
    std::string project_id;
    std::string instance_name;
    // "start" or "stop".
    std::string action;
    // The failure's detail: "<what> failed with error <type>", with
    // `detail_has_body` "<what> failed with error type <type>, details:
    // <reply body>".
    std::string what;
    bool detail_has_body = false;
  };

  explicit InstanceActionOp(Params params);
  ~InstanceActionOp() override;

  static std::string InstanceUrl(const std::string& url_prefix, const std::string& zone,
                                 const std::string& name);

 protected:
  void StartImpl() override;

 private:
  void Send();
  void Replied(const Rpc& rpc);

  const Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
