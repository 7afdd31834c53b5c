// How the data disks of each kind of node are partitioned: partition
// definitions, per-disk schemes, and per-product-model sets of schemes by
// disk type. Built once at start-up, read-only afterwards.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "util/utils/err.h"
#include "util/utils/file_util.h"
#include "util/utils/partition_scheme.h"

namespace velantra::hal {

using utils::DiskPartitionScheme;
using utils::PartitionDef;

struct PartitionSchemesDef {
  // Disk type ("NvmeSsdDisk", "SataSsdDisk", "HddDisk") → the schemes to try,
  // in order. Built-in sets point at the named schemes; a set read from a
  // file owns its own.
  std::map<std::string, std::vector<const DiskPartitionScheme*>> DiskPartitionSchemeMap;

  utils::OrderedJson ToJson() const;
  // Fills the map with schemes kept in `owned` (which must outlive the set).
  utils::Err FromJson(const Json::Value& v, std::vector<std::unique_ptr<DiskPartitionScheme>>& owned);
};

extern const PartitionDef kDefaultDataPartitionDef, kDefaultScratchPartitionDef,
    kDefaultVirtualScratchPartitionDef, kDefaultHomedataPartitionDef, kHomedataType2PartitionDef,
    kHomedataType3PartitionDef, kHomedataType4PartitionDef;

extern const DiskPartitionScheme kGenericDataDiskPartitionScheme,
    kGenericDataAndScratchDiskPartitionScheme, kDefaultHddType1DiskPartitionScheme,
    kDefaultHddType2DiskPartitionScheme, kDefaultHddType3DiskPartitionScheme,
    kDefaultHddType4DiskPartitionScheme, kDefaultHddType5DiskPartitionScheme,
    kDefaultHddType6DiskPartitionScheme, kDefaultHddType7DiskPartitionScheme,
    kDefaultHddType8DiskPartitionScheme, kDefaultHddType9DiskPartitionScheme,
    kDefaultHddType10DiskPartitionScheme, kDefaultHddType11DiskPartitionScheme,
    kDefaultHddType12DiskPartitionScheme, kDefaultType1NvmeDiskPartitionScheme,
    kDefaultType2NvmeDiskPartitionScheme, kDefaultType3NvmeDiskPartitionScheme,
    kDefaultType4NvmeDiskPartitionScheme, kDefaultType5NvmeDiskPartitionScheme,
    kDefaultType6NvmeDiskPartitionScheme, kDefaultType7NvmeDiskPartitionScheme,
    kDefaultType8NvmeDiskPartitionScheme, kDefaultType9NvmeDiskPartitionScheme,
    kDefaultType10NvmeDiskPartitionScheme, kDefaultType11NvmeDiskPartitionScheme,
    kDefaultType12NvmeDiskPartitionScheme, kDefaultType13NvmeDiskPartitionScheme,
    kDefaultType14NvmeDiskPartitionScheme, kDefaultType15NvmeDiskPartitionScheme,
    kDefaultType16NvmeDiskPartitionScheme, kDefaultType17NvmeDiskPartitionScheme,
    kDefaultType18NvmeDiskPartitionScheme, kDefaultType19NvmeDiskPartitionScheme,
    kDefaultType20NvmeDiskPartitionScheme, kDefaultType21NvmeDiskPartitionScheme,
    kDefaultType22NvmeDiskPartitionScheme, kDefaultType23NvmeDiskPartitionScheme,
    kDefaultType24NvmeDiskPartitionScheme, kDefaultType25NvmeDiskPartitionScheme,
    kDefaultType26NvmeDiskPartitionScheme, kDefaultType27NvmeDiskPartitionScheme,
    kDefaultType28NvmeDiskPartitionScheme, kDefaultType29NvmeDiskPartitionScheme,
    kDefaultType30NvmeDiskPartitionScheme, kDefaultType1SsdDiskPartitionScheme,
    kDefaultType2SsdDiskPartitionScheme, kDefaultType3SsdDiskPartitionScheme,
    kDefaultType4SsdDiskPartitionScheme, kDefaultType5SsdDiskPartitionScheme,
    kDefaultType7SsdDiskPartitionScheme;

extern const PartitionSchemesDef kPartitionSchemesGenericHybrid, kPartitionSchemesGenericAllFlash,
    kPartitionSchemesApplianceA, kPartitionSchemesApplianceB, kPartitionSchemesApplianceC,
    kPartitionSchemesApplianceD, kPartitionSchemesApplianceE, kPartitionSchemesApplianceF,
    kPartitionSchemesApplianceG, kPartitionSchemesApplianceH, kPartitionSchemesApplianceI,
    kPartitionSchemesApplianceJ, kPartitionSchemesAuriga, kPartitionSchemesUcsC240,
    kPartitionSchemesUcsC240M6, kPartitionSchemesUcsC220M5, kPartitionSchemesUcsC220M5Robo,
    kPartitionSchemesUcsC220M5SN, kPartitionSchemesUcsC220M6SN, kPartitionSchemesUcsX210CM6SN,
    kPartitionSchemesUcsS3260M5, kPartitionSchemesFujitsuRx2540M5,
    kPartitionSchemesThinkSysteSR650, kPartitionSchemesThinkSystemSR645,
    kPartitionSchemesProliantGen9, kPartitionSchemesProliantDl360Gen10Robo,
    kPartitionSchemesProliantDl360Gen10, kPartitionSchemesProliantDl360Gen10SN,
    kPartitionSchemesProliantDl360Gen10PlusSN, kPartitionSchemesProliantDl380Gen10,
    kPartitionSchemesProliantDl380Gen10SN, kPartitionSchemesProliantDl380Gen10Plus,
    kPartitionSchemesApolloR2200Gen10, kPartitionSchemesApollo4510Gen10,
    kPartitionSchemesApollo4200Gen10, kPartitionSchemesPowerEdgeR740Xd,
    kPartitionSchemesPowerEdgeC6420, kPartitionSchemesPowerEdgeR640,
    kPartitionSchemesPowerEdgeR640Robo, kPartitionSchemesR1208WF, kPartitionSchemesR2208WF,
    kPartitionSchemesSuperServer1029UTN12RV, kPartitionSchemes6029PE1CR12L,
    kPartitionSchemesMicrocloud, kPartitionSchemesVirtualMachine;

// Every built-in scheme and set, in definition order (for start-up counts).
const std::vector<const DiskPartitionScheme*>& AllDiskPartitionSchemes();
const std::vector<const PartitionSchemesDef*>& AllPartitionSchemesDefs();

// The scheme for a data disk: the set's list for `disk_type`; with
// `homedata_on_system_disk` for SSD types, copies without the homedata
// partition; a single scheme applies anywhere; otherwise the first that
// fits by capacity (strict bounds, one non-zero) or else by slot. Absent
// when none applies.
std::optional<DiskPartitionScheme> ChooseDiskPartitionScheme(const PartitionSchemesDef* set,
                                                             const std::string& disk_type,
                                                             const std::string& location,
                                                             uint64_t capacity_bytes,
                                                             bool homedata_on_system_disk);

}  // namespace velantra::hal
