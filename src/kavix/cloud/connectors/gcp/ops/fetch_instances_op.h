#pragma once

// The inventory of one zone's VM instances that this system did not
// create: identity, first network interface, tags, metadata, labels, power
// state, disks and a total size taken from a disk listing of the zone (and
// region) read first. Every page of instances is read; a resent page is
// the same page again, so nothing is reported twice.

#include <cstdint>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_disks_op.h"

namespace velantra::kavix::cloud::gcp {

class FetchInstancesOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::FetchInstancesParams;

  explicit FetchInstancesOp(Params params);
  ~FetchInstancesOp() override;

  // Whether the VM carries the metadata key of this system's nodes or of
  // its fleet instances (flag kavix_cloud_gcp_proxy_vm_tag).
  static bool IsVelantraVMInstance(const VMInfo& vm);
  // The sum of the sizes of the VM's non-SCRATCH disks in `sizes`, by the
  // base name of their source; -1 when one is missing.
  static int64_t CalculateVMSize(const VMInfo& vm, const ListDisksOp::SizeMap& sizes);
  // The inventory record of one VM.
  static GcpConnectorInterface::Instance ToInstance(const VMInfo& vm,
                                                    const ListDisksOp::SizeMap& sizes);

 protected:
  void StartImpl() override;
  std::string Url() override;
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching instances in zone " + params_.zone; }
  void ReportRetry(int32_t count) override { ReportRetryTrace("Retry attempt ", count); }

 private:
  void FetchDiskInfo();

  Params params_;
  ListDisksOp::SizeMap disk_size_map_;
};

}  // namespace velantra::kavix::cloud::gcp
