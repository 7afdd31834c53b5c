// The partition layout of one disk, as the partitioner applies it and as
// product model database files carry it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "util/utils/err.h"
#include "util/utils/file_util.h"

namespace velantra::utils {

struct PartitionDef {
  int64_t Number = 0;
  std::string Label;  // the partition's name on a "gpt" disk
  int64_t Size = 0;   // MiB; -1 is the rest of the disk
  std::string Type;   // parted partition type, used where the label is not "gpt"
  std::string FsType;
  int64_t Start = 0;  // MiB, filled in when applied
  int64_t End = 0;
  std::vector<std::string> Flags;

  bool operator==(const PartitionDef&) const = default;
  OrderedJson ToJson() const;
  // A value of the wrong JSON type is an error.
  Err FromJson(const Json::Value& v);
};

struct DiskPartitionScheme {
  int64_t Start = 0;  // MiB at which the first partition begins
  std::string DiskLabel;
  std::vector<std::string> Slots;
  uint64_t MinCapacity = 0;  // bytes, 0 for none
  uint64_t MaxCapacity = 0;
  std::vector<std::string> Flags;
  std::vector<int64_t> BootParts;  // 1-based partition numbers
  std::vector<int64_t> RaidParts;
  std::vector<PartitionDef> Partitions;

  bool operator==(const DiskPartitionScheme&) const = default;
  OrderedJson ToJson() const;
  Err FromJson(const Json::Value& v);
};

}  // namespace velantra::utils
