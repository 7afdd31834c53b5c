// Disks, block devices and HBAs of the node: lsblk, sg_inq, sg_readcap,
// udevadm, lspci and sysfs. Device paths are node paths (see node_root.h).
// Tool output that cannot be read is an error to the caller.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/utils/err.h"

namespace velantra::utils {

inline constexpr char KLsBlkTypeDisk[] = "disk";
inline constexpr char kLsBlk[] = "/usr/bin/lsblk";
inline constexpr char kLsBlkColumns[] =
    "TYPE,NAME,PKNAME,FSTYPE,MOUNTPOINT,UUID,LABEL,VENDOR,MODEL,SERIAL,ROTA,SIZE,RM,HCTL,DISC-MAX,"
    "MAJ:MIN,TRAN";
inline constexpr char kDiskWhitelistFile[] = "/home/velantra/data/kavix/disk_whitelist.json";

struct DiskInfo {
  std::string Path;
  std::string Vendor;
  std::string Type;
  std::string Model;
  std::string Serial;
  uint64_t Capacity = 0;  // bytes
  std::string Revision;
  bool IsSsd = false;
  bool IsNvmeSsd = false;
  bool IsSataSsd = false;
  bool IsUSB = false;
  bool IsSystemDisk = false;
  std::string Address;  // the HCTL, or the PCI address of an NVMe disk
};

struct AttachedDiskInfo {
  uint32_t NumOfDisk = 0;
  std::vector<DiskInfo> DiskList;
};

struct AllAttachedDiskInfo {
  AttachedDiskInfo SystemDiskInfo;
  AttachedDiskInfo NvmeSsdInfo;
  AttachedDiskInfo SataSsdInfo;
  AttachedDiskInfo HddInfo;
};

// One lsblk entry: column name -> value. Every line of a listing carries
// every column asked for, so a missing one is a fault of the caller (a
// fatal stop).
class LsBlkDeviceAttrs {
 public:
  LsBlkDeviceAttrs() = default;
  explicit LsBlkDeviceAttrs(std::map<std::string, std::string> values)
      : values_(std::move(values)) {}
  const std::string& GetValue(const std::string& name) const;
  bool empty() const { return values_.empty(); }
  bool operator==(const LsBlkDeviceAttrs&) const = default;

 private:
  std::map<std::string, std::string> values_;
};

// Lines of "lsblk -P" (KEY="value" pairs, \xHH escapes) into entries; a
// line of another form, or one lacking a column of kLsBlkColumns, is an
// error naming it.
std::pair<std::vector<LsBlkDeviceAttrs>, Err> ParseLsBlkPairs(const std::string& output);

// lsblk of `device` (all devices when empty) as root. With `skip_external`,
// external disks (on an iSCSI or Fibre Channel transport) that the disk
// whitelist does not hold, and the devices on them, are left out.
std::pair<std::vector<LsBlkDeviceAttrs>, Err> RunLsBlk(const std::string& device,
                                                       bool skip_external);

struct LsBlkFilter {
  bool removable = false;
  std::vector<std::string> labels_to_skip;
  std::optional<std::string> type;
  uint64_t min_size_bytes = 0;
};
LsBlkFilter NewLsBlkFilterParams(bool removable, std::vector<std::string> labels_to_skip,
                                 std::optional<std::string> type, uint64_t min_size_bytes);
// The listing (external disks skipped) reduced by the filter; a device
// carrying a label to skip takes every device of its disk with it.
std::pair<std::vector<LsBlkDeviceAttrs>, Err> GetFilteredLsBlkEntries(const LsBlkFilter& filter);

std::pair<std::string, Err> GetDiskPropertyFromUdevadm(const std::string& device,
                                                       const std::string& property);
// The lsblk serial of the device named `name`, then its udev SCSI serial
// when that differs; no entry gives an empty list and entry.
std::pair<std::vector<std::string>, LsBlkDeviceAttrs> GetAllSerialsForDisk(const std::string& name);

// Whether the disk whitelist holds `serial` (flag disk_whitelist on).
bool IsDiskWhitelisted(const std::string& serial);

std::vector<std::string> FindAllAttachedHddDisks();

// Logical blocks × block length of an sg_readcap report (exposed for tests
// and fuzzing).
std::pair<uint64_t, Err> ParseSgReadcap(const std::string& report);
std::pair<uint64_t, Err> FindDiskCapacity(const std::string& device);

// From /sys/block/<name>/queue/rotational: "0" is an SSD, "1" not; a
// missing file is logged and gives false; other content is an error.
std::pair<bool, Err> IsSsdByRotational(const std::string& device);
std::pair<bool, Err> IsHddByRotational(const std::string& device);

// Above 64e9 and below 800e9 bytes.
bool IsSystemDiskSize(uint64_t bytes);
bool IsSystemDiskBySize(const std::string& device);

struct SgInqFields {
  std::string Vendor, Model, Revision, Serial;
};
SgInqFields ParseSgInq(const std::string& report);

std::pair<DiskInfo, Err> GetBasicDiskInfo(const std::string& device);
// host:channel:target:lun from the device link in sysfs; "" without one.
std::string GetHctl(const std::string& device);
AllAttachedDiskInfo GetAllAttachedDiskInfo();
void Print(const AllAttachedDiskInfo& info, bool debug);

std::pair<float, Err> GetSsdHddRatio();
Err CheckDiskConf(uint64_t max_hdd_count, uint64_t max_hdd_size_bytes);
Err CheckBootDiskHealth();

// HBAs, as lspci lists the node's storage controllers.
struct HwRecord {
  std::string Slot, Class, Vendor, Device, SVendor, Driver;
};
struct HbaInfo {
  int Model = 0;  // see ConvertHbaModelNameFromID; 0 for an unrecognised one
  HwRecord HwInfo;
};
inline constexpr char kLspci[] = "/usr/bin/lspci";
// The storage controllers of an "lspci -D -vmm -k" report, in order.
std::vector<HbaInfo> ParseLspciStorage(const std::string& report);
std::optional<HbaInfo> GetDefaultHba();
int GetDefaultHbaModel();
std::string ConvertHbaModelNameFromID(int id);
std::string GetDefaultHbaDriver();

}  // namespace velantra::utils
