#pragma once

// Lists the VM instances of one zone whose names begin with a prefix,
// every page; optionally only the nodes of one cluster.

#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class ListVirtualMachinesOp : public GcpQueryOp {
 public:
  struct Params : BaseParams {
    std::string zone;
    // Empty: every instance of the zone.
    std::string instance_name_prefix;
    // Empty: the credentials' project.
    std::string project_id;
    // Keep only the nodes of the cluster whose instance name prefix
    // (`<cluster>-vm-`) is `instance_name_prefix`: IsClusterVm.
    bool cluster_nodes_only = false;
  };
  using VMList = std::vector<std::shared_ptr<const VMInfo>>;

  explicit ListVirtualMachinesOp(Params params);

  // The instances of every page read, in the service's order; null until
  // a page was read.
  const std::shared_ptr<VMList>& vm_info_vec() const { return vm_info_vec_; }

  // "?filter=name eq <prefix>.*" encoded, the prefix's regular-expression
  // metacharacters escaped so it matches only itself; "" for no prefix.
  static std::string FilterQuery(const std::string& prefix);
  // `name` is `<prefix><digits>`: a node of the cluster of `prefix` and not
  // of a cluster whose name merely begins the same way ("c1-vm-x-vm-0").
  static bool IsClusterNodeName(const std::string& prefix, const std::string& name);
  // A node name whose "velantra-cluster-name" metadata, when it has one,
  // names the cluster of `prefix`.
  static bool IsClusterVm(const std::string& prefix, const VMInfo& vm);

 protected:
  void StartImpl() override { StartQuery("List virtual machines"); }
  std::string Url() override;
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  std::string FailureText(const std::string& type) override {
    return "Listing VM instances failed with error " + type;
  }
  std::string FinalLine() override { return "Listing VM instances"; }
  void ReportRetry(int32_t count) override { ReportRetryTrace("Retry attempt: ", count); }

 private:
  Params params_;
  std::shared_ptr<VMList> vm_info_vec_;
};

}  // namespace velantra::kavix::cloud::gcp
