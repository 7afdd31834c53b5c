// Disk preparation by the product model's partition schemes, and the
// SSD/HDD capacity checks of physical and virtual nodes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "util/utils/err.h"
#include "util/utils/file_util.h"
#include "util/utils/partition_scheme.h"

namespace velantra::hal {

inline constexpr char kHomedataLabel[] = "vlt-homedata";

// disk_config.json.
struct DiskConfig {
  float MinSsdRatio = 0;
  utils::OrderedJson ToJson() const;
  utils::Err FromJson(const Json::Value& v);
};

std::pair<utils::DiskPartitionScheme, utils::Err> GetDiskPartitionScheme(
    uint32_t productModelId, const std::string& devPath, const std::string& diskType);
std::pair<utils::PartitionDef, utils::Err> getPartitionDef(int64_t number,
                                                           const utils::DiskPartitionScheme& s);
// Stops at the first failing step: a partition table that could not be
// written leaves the disk's old partitions unformatted.
utils::Err prepareDiskDefault(const std::string& devPath, const std::string& diskType);
utils::Err preparePartitionDefault(const std::string& partPath, const std::string& diskType);
bool IsHomedataPartitionOnSystemDisk();
float getMinSsdRatioFromJsonFile();
std::pair<float, utils::Err> checkSsdHddRatioDefault();
std::pair<float, utils::Err> CheckSsdHddRatioVirtualWithExtraDisks(
    float maxRatio, const std::vector<std::string>& extraDataDisks);

}  // namespace velantra::hal
