#pragma once

// VM instances seeded into the stand-in for the VM operation tests, and the
// cluster description they belong to.

#include <string>
#include <vector>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_disk_ops_testing.h"

namespace velantra::kavix::cloud::gcp::testing {

inline GcpDiskFamily::Instance SeedVm(DiskOpsRig* rig, const std::string& name,
                                      const std::string& status = "RUNNING",
                                      const std::string& cluster = "") {
  GcpDiskFamily::Instance vm;
  vm.project = GcpTestEnv::kProject;
  vm.zone = DiskOpsRig::kZone;
  vm.name = name;
  vm.status = status;
  if (!cluster.empty()) vm.metadata.push_back({"velantra-cluster-name", cluster});
  rig->family().SetInstance(vm);
  return vm;
}

// Cluster `name` in the rig's zone and region.
inline CloudClusterInfo ClusterInfo(const std::string& name,
                                    const std::vector<std::string>& vm_vec = {}) {
  CloudClusterInfo info;
  info.set_name(name);
  auto* gcp = info.mutable_provider_cluster_info()->mutable_gcp_cluster_info();
  gcp->set_availability_zone(DiskOpsRig::kZone);
  gcp->set_region(DiskOpsRig::kRegion);
  for (const auto& vm : vm_vec) info.add_vm_vec(vm);
  return info;
}

// The stand-in's instance names that begin with `prefix`.
inline std::vector<std::string> InstancesWith(DiskOpsRig* rig, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& n : rig->family().InstanceNames()) {
    if (n.starts_with(prefix)) out.push_back(n);
  }
  return out;
}

}  // namespace velantra::kavix::cloud::gcp::testing
