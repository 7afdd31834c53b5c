// One upgrade compatibility record per release: the releases an upgrade to
// it accepts and the services it stops together for older sources.
#pragma once

#include <string>
#include <vector>

#include "kavix/ulvane/base/ulvane.pb.h"

namespace velantra::hal {

using UpgradeCompatibility = kavix::ulvane::CompatibilityProto::UpgradeCompatibility;

// The 107 records, in the order they are built (a base before the records
// derived from it).
const std::vector<UpgradeCompatibility>& AllUpgradeCompatibilities();
// The record of `release`, or null.
const UpgradeCompatibility* GetUpgradeCompatibility(const std::string& release);

}  // namespace velantra::hal
