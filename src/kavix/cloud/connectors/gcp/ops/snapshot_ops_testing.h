#pragma once

// What the snapshot operation tests share: a rig with the disks a snapshot
// may be taken of, and request records on its runner.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/stand_in_rig_testing.h"

namespace velantra::kavix::cloud::gcp::testing {

class SnapshotRig : public StandInRig {
 public:
  using FetchResult = GcpConnectorInterface::FetchSnapshotInfoResult;

  // Logs in and seeds disk d1 in zone us-east1-b and in region us-east1.
  bool Prepare() {
    if (!ok()) return false;
    stand_in().AddSnapshotSourceDisk(GcpTestEnv::kProject, "zones/us-east1-b", "d1", 20);
    stand_in().AddSnapshotSourceDisk(GcpTestEnv::kProject, "regions/us-east1", "d1", 30);
    Base();
    return true;
  }

  GcpConnectorInterface::CreateSnapshotParams CreateParams(const std::string& snapshot,
                                                           bool wait) {
    GcpConnectorInterface::CreateSnapshotParams p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = Base();
    p.zone = "us-east1-b";
    p.disk_name = "d1";
    p.snapshot_name = snapshot;
    p.wait_for_completion = wait;
    p.result = std::make_shared<GcpConnectorInterface::ResourceProperties>();
    return p;
  }

  // The GETs of one snapshot.
  int SnapshotGets(const std::string& name) { return Requests("GET", "/global/snapshots/" + name); }
};

}  // namespace velantra::kavix::cloud::gcp::testing
