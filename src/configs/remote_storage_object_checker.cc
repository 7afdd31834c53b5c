/*
 * Keeps an in-memory copy of storage totals and per-disk figures read from a JSON file. The
 * constructor runs AlarmHandler on the calling thread; it loads the file through UpdateDiskMap,
 * then arms its own next run on the event driver, and so on until the destructor mutes it.
 * UpdateDiskMap parses and checks without the lock, then publishes totals and disks together under
 * lock_, which the getters also take to copy figures out. A load that returns early leaves both
 * untouched.
 */
#include "configs/remote_storage_object_checker.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "configs/node_config.pb.h"
#include "util/base/json_util.h"

DEFINE_int64(config_remote_storage_checker_delay_secs, 300,
             "Remote storage will be updated in the memory every 30 seconds.");
DEFINE_string(config_remote_storage_config_filepath,
              "/home/velantra/data/kavix/remote_storage_config.json",
              "The remote storage JSON file the checker reads.");

namespace velantra::configs {
namespace {

// A missing member, or one that is no integer, reads as -1.
int64_t IntMember(const Json::Value& object, const char* key) {
  // On a const object, a missing key yields a null value and adds nothing. Fractions such as 1.5
  // and quoted numbers such as "12" fail isInt64 and become -1.
  const Json::Value& value = object[key];
  return value.isInt64() ? value.asInt64() : -1;
}

}  // namespace

RemoteStorageObjectChecker* RemoteStorageObjectChecker::Singleton() {
  static RemoteStorageObjectChecker instance(FLAGS_config_remote_storage_config_filepath);
  return &instance;
}

std::unique_ptr<RemoteStorageObjectChecker> RemoteStorageObjectChecker::CreateForTesting(
    std::string path) {
  return std::unique_ptr<RemoteStorageObjectChecker>(
      new RemoteStorageObjectChecker(std::move(path)));
}

RemoteStorageObjectChecker::RemoteStorageObjectChecker(std::string path)
    : path_(std::move(path)),
      ed_(std::make_shared<thread::EventDriver>(
          1, "remote_storage_object_checker_event_driver.", 1)),
      lock_("") {
  // The first load runs before the constructor returns, so a caller's first lookup can already
  // find disks. It needs path_, ed_ and lock_ initialised.
  AlarmHandler();
}

RemoteStorageObjectChecker::~RemoteStorageObjectChecker() {
  // The armed callback holds a raw this, so it is muted and waited for before the driver and the
  // members go away.
  MuteCallbacks();
  WaitForCompletion();
  ed_.reset();
}

void RemoteStorageObjectChecker::AlarmHandler() {
  std::function<void()> callback = [this]() { AlarmHandler(); };
  Wrap(&callback);
  UpdateDiskMap();
  // Periods beyond the 32-bit millisecond count are held at its maximum.
  const int64_t delay_msecs =
      std::clamp<int64_t>(FLAGS_config_remote_storage_checker_delay_secs, 0, INT_MAX / 1000) *
      1000;
  // Arming after the load keeps the loads of one checker from overlapping. The flag is read on
  // each pass: 300 gives 300000 ms, and the cap of 2147483 s gives 2147483000, which still fits an
  // int.
  ed_->Add(std::move(callback), static_cast<int>(delay_msecs));
}

void RemoteStorageObjectChecker::UpdateDiskMap() {
  if (path_.empty()) {
    LOG(ERROR) << "Remote storage filepath not set in NodeConfigProto. Path: " << path_;
    return;
  }
  Json::Value root;
  if (!JsonUtil::ReadFile(path_, &root, false)) {
    LOG(ERROR) << "Failed to load remote storage info from file.";
    return;
  }
  if (!root.isObject()) {
    LOG(ERROR) << "Remote storage info is of incorrect format. Path: " << path_;
    return;
  }
  StorageInfo storage_info;
  storage_info.total_capacity = IntMember(root, "totalCapacity");
  storage_info.total_usage = IntMember(root, "totalUsage");
  storage_info.cluster_provisioned = IntMember(root, "clusterProvisioned");
  storage_info.cluster_usage = IntMember(root, "clusterUsage");
  const Json::Value& stats = root["fileSystemsStats"];
  if (stats.isNull()) {
    LOG(ERROR) << "Remote storage info does not contain file system stats. Path: " << path_;
    return;
  }
  if (!stats.isArray()) {
    LOG(ERROR) << "Remote storage info is of incorrect format. Path: " << path_;
    return;
  }
  std::unordered_map<int64_t, DiskInfo> disk_map;
  for (const Json::Value& element : stats) {
    if (!element.isObject()) continue;
    DiskInfo info;
    info.disk_id = IntMember(element, "diskId");
    if (info.disk_id < 0) continue;
    if (element["name"].isNull()) continue;
    info.physical_capacity = IntMember(element, "physicalCapacity");
    info.provisioned_capacity = IntMember(element, "provisionedCapacity");
    info.physical_usage = IntMember(element, "physicalUsage");
    info.logical_usage = IntMember(element, "logicalUsage");
    // Missing and non-integer sizes arrive here as -1 and drop the element, while zero is kept.
    // The totals have no such check and may be stored as -1.
    if (info.physical_capacity < 0 || info.provisioned_capacity < 0 ||
        info.physical_usage < 0 || info.logical_usage < 0) {
      continue;
    }
    // If an id repeats, the last complete element wins.
    disk_map[info.disk_id] = info;
  }
  {
    thread::ScopedSpinLocker locker(&lock_);
    // After the swap the old entries sit in the local map and are freed only after the lock is
    // released.
    disk_map_.swap(disk_map);
    storage_info_ = storage_info;
  }
}

void RemoteStorageObjectChecker::GetRemoteStorageInfo(StorageInfo* storage_info) const {
  if (storage_info == nullptr) return;
  thread::ScopedSpinLocker locker(&lock_);
  *storage_info = storage_info_;
}

bool RemoteStorageObjectChecker::GetRemoteStorageDiskInfo(int64_t disk_id,
                                                          DiskInfo* disk_info) const {
  if (disk_info == nullptr) return false;
  thread::ScopedSpinLocker locker(&lock_);
  auto iter = disk_map_.find(disk_id);
  if (iter == disk_map_.end()) return false;
  *disk_info = iter->second;
  return true;
}

}  // namespace velantra::configs
