// disk_location.json: the UI slot of each disk, per disk type.
#pragma once

#include <map>
#include <string>
#include <utility>

#include <json/json.h>

#include "util/utils/err.h"
#include "util/utils/file_util.h"

namespace velantra::utils {

inline constexpr char kDiskLocationFile[] = "/home/velantra/data/kavix/disk_location.json";

struct DiskIdentifier {
  std::string Model, Path, Serial, Vendor;
  bool operator==(const DiskIdentifier&) const = default;
};

struct DiskLocationMap {
  std::map<std::string, DiskIdentifier> slotMap;  // UI slot → disk
};

struct AllDiskLocationMap {
  std::map<std::string, DiskLocationMap> locationMap;  // disk type word → slots

  OrderedJson ToJson() const;
  // A member of the wrong JSON type is an error.
  Err FromJson(const Json::Value& v);
  // The slot of the first disk (any type) whose Path is `devPath`; "A" and
  // an error naming the three arguments otherwise.
  std::pair<std::string, Err> LookupUiSlot(const std::string& devPath, const std::string& serial,
                                           const std::string& diskType) const;
};

std::pair<AllDiskLocationMap, Err> GetDiskLocationMapFromJsonFile(const std::string& path);
// Whole, through a temporary file and a rename.
Err SaveDiskLocationMapIntoJsonFile(const std::string& path, const AllDiskLocationMap& map);

}  // namespace velantra::utils
