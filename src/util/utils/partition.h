// Disk partitioning with parted (the scheme records: partition_scheme.h). Device
// paths are node paths (see node_root.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "util/utils/err.h"
#include "util/utils/file_util.h"
#include "util/utils/partition_scheme.h"

namespace velantra::utils {

inline constexpr char kParted[] = "/usr/sbin/parted";
inline constexpr char kSystemDiskType[] = "SystemDisk";

// The parted argument lists that lay `scheme` on `device` (as it goes on
// the command line), in order; fills the partitions' Start and End (kept as
// they are for a "SystemDisk", which copies a mirror partner's layout).
std::vector<std::vector<std::string>> BuildPartedArgLists(const std::string& device,
                                                          const std::string& disk_type,
                                                          DiskPartitionScheme& scheme);

// Wipes the disk's partition table and lays the scheme on it, in up to 5
// attempts with a random pause of up to 119 s between them. A device that
// holds the root file system is always refused, one with anything mounted
// unless `rebuild` says the caller is rebuilding it.
Err InitializeAndPartitionDisk(const std::string& device, const std::string& disk_type,
                               const std::string& slot, const DiskPartitionScheme& scheme,
                               bool rebuild = false);

// The layout of "parted -s -m DEVICE unit MiB print" (exposed for tests and
// fuzzing); file system types from that report.
std::pair<DiskPartitionScheme, Err> ParsePartedMachineReport(const std::string& report);
// The disk's current layout (parted as root), file system types from lsblk.
std::pair<DiskPartitionScheme, Err> GetPartitionSchemeFromDisk(const std::string& device);

// The disk's partition paths ("/dev/sdb1", "/dev/nvme0n1p1"), in number
// order.
std::pair<std::vector<std::string>, Err> GetDevicePartitions(const std::string& device);
// "/dev/sdb2" -> ("/dev/sdb", 2), "/dev/nvme0n1p3" -> ("/dev/nvme0n1", 3);
// a path without a partition number gives itself and 0.
std::pair<std::string, int64_t> SplitDevPath(const std::string& partition);
bool PartitionExistOnDiskWithGivenLabel(const std::string& label, const std::string& device);
// Makes the file system of `def.FsType` labelled `def.Label` on the
// partition (as root, over what is there).
Err PreparePartition(const std::string& partition, const std::string& slot,
                     const std::string& disk_type, const PartitionDef& def);
// partprobe of the devices; a failure is logged.
void NotifyOsPartitionChange(const std::vector<std::string>& devices);

}  // namespace velantra::utils
