#include "util/utils/disk_whitelist.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "util/utils/disk_info.h"
#include "util/utils/file_util.h"

DECLARE_bool(disk_whitelist);

namespace velantra::utils {
namespace {

// The whitelist as it is; a missing file is an empty one.
std::pair<Json::Value, Err> ReadWhitelist() {
  if (!FileExists(kDiskWhitelistFile)) return {Json::Value(Json::objectValue), {}};
  auto [v, err] = ReadJsonFile(kDiskWhitelistFile);
  if (err) return {v, err};
  if (!v.isObject()) return {v, Err(std::string(kDiskWhitelistFile) + ": not a JSON object")};
  return {v, {}};
}

Err WriteWhitelist(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = " ";
  return WriteJsonTextFile(kDiskWhitelistFile, Json::writeString(b, v));
}

bool FeatureOn() {
  if (!FLAGS_disk_whitelist) VLOG(2) << "Disk whitelist feature is disabled.";
  return FLAGS_disk_whitelist;
}

}  // namespace

Err AddDiskIntoWhitelist(const std::string& vendor, const std::string& model,
                         const std::string& serial, const std::string& cause) {
  if (!FeatureOn()) return {};
  if (vendor.empty() || model.empty() || serial.empty()) {
    LOG(ERROR) << "vendor or model or serial is NULL. " << vendor << " " << model << " " << serial;
    return {};
  }
  auto [list, err] = ReadWhitelist();
  if (err) {
    LOG(ERROR) << err.text();
    return err;
  }
  if (list.isMember(serial)) return {};
  LOG(INFO) << "Adding disk into whitelist, vendor= " << vendor << " model= " << model
            << " serial= " << serial << " cause= " << cause;
  Json::Value entry(Json::objectValue);
  entry["vendor"] = vendor;
  entry["model"] = model;
  entry["serial"] = serial;
  entry["cause"] = cause;
  list[serial] = entry;
  return WriteWhitelist(list);
}

Err RemoveDiskFromWhitelist(const std::vector<std::string>& serials) {
  if (!FeatureOn()) return {};
  if (serials.empty()) {
    LOG(ERROR) << "Disk serial list is NULL.";
    return {};
  }
  auto [list, err] = ReadWhitelist();
  if (err) {
    LOG(ERROR) << err.text();
    return err;
  }
  for (const auto& s : serials) {
    if (list.isMember(s)) {
      LOG(INFO) << "Removing disk from whitelist, serial= " << s;
      list.removeMember(s);
    } else {
      LOG(INFO) << "Disk with serial " << s << " is not in whitelist.";
    }
  }
  return WriteWhitelist(list);
}

}  // namespace velantra::utils
