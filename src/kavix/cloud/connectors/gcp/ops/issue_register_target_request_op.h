#pragma once

// Registers the cluster description's storage bucket as an external target
// of a new cluster: runs the GCP register-target program on the node
// addresses, again after a delay when a run fails, up to a retry limit.

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_program_op.h"

DECLARE_string(velantra_gcp_register_target_bin_path);
DECLARE_bool(velantra_gcp_forever_incremental_archival_enabled);
DECLARE_bool(velantra_gcp_source_side_dedup_enabled);
DECLARE_int32(velantra_gcp_max_retries_to_register_external_target);
DECLARE_int32(velantra_gcp_register_external_target_retry_delay_ms);

namespace velantra::kavix::cloud::gcp {

class IssueRegisterTargetRequestOp : public GcpClusterProgramOp {
 public:
  struct Params : BaseParams {
    std::shared_ptr<const CloudClusterInfo> cloud_cluster_info_ptr;
    std::vector<std::string> node_ips;
    bool is_next_gen = false;
  };

  explicit IssueRegisterTargetRequestOp(Params params);
  ~IssueRegisterTargetRequestOp() override;

  // The program's argument words, the program first.
  static std::vector<std::string> CommandLine(const Params& params, const std::string& password);

 protected:
  void StartImpl() override;

 private:
  // One run; `attempt` is 0 for the first.
  void RegisterExternalTarget(std::vector<std::string> argv, int attempt);
  void RunEnded(std::vector<std::string> argv, int attempt, int32_t type, std::string detail);

  Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
