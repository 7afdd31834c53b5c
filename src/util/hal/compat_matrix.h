// Per hardware model: the releases that may run on it and the models that
// may share a cluster with it.
#pragma once

#include <string>
#include <vector>

#include "kavix/ulvane/base/ulvane.pb.h"

namespace velantra::hal {

using HardwareCompatibility = kavix::ulvane::CompatibilityProto::HardwareCompatibility;

// The groups of model names the rows' model lists are built from.
const std::vector<std::string>& HwCompatGroupAppliance();
const std::vector<std::string>& HwCompatGroupAll();
// The 156 rows.
const std::vector<HardwareCompatibility>& AllHardwareCompatibilities();
// The row of `hardware_model`, or null.
const HardwareCompatibility* GetHardwareCompatibility(const std::string& hardware_model);

}  // namespace velantra::hal
