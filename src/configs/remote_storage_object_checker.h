#pragma once

// Capacity and usage figures that a remote storage reports for itself and
// its disks, read from a JSON file on the node and refreshed on a fixed
// period on the checker's own thread. Readers never wait for file I/O.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::configs {

class RemoteStorageObjectChecker : public thread::CallbackMuter {
 public:
  struct StorageInfo {
    int64_t total_capacity = 0;
    int64_t total_usage = 0;
    int64_t cluster_provisioned = 0;
    int64_t cluster_usage = 0;
  };
  struct DiskInfo {
    int64_t disk_id = -1;
    int64_t physical_capacity = 0;
    int64_t provisioned_capacity = 0;
    int64_t logical_usage = 0;
    int64_t physical_usage = 0;
  };

  // The process-wide checker, made (and first refreshed) on the first call.
  static RemoteStorageObjectChecker* Singleton();

  // A checker of its own over `path`, for tests.
  static std::unique_ptr<RemoteStorageObjectChecker> CreateForTesting(std::string path);

  ~RemoteStorageObjectChecker();

  RemoteStorageObjectChecker(const RemoteStorageObjectChecker&) = delete;
  RemoteStorageObjectChecker& operator=(const RemoteStorageObjectChecker&) = delete;

  // A null pointer leaves everything untouched.
  void GetRemoteStorageInfo(StorageInfo* storage_info) const;
  // True when the disk is known and `disk_info` was filled.
  bool GetRemoteStorageDiskInfo(int64_t disk_id, DiskInfo* disk_info) const;

 private:
  explicit RemoteStorageObjectChecker(std::string path);

  // One refresh, then the next one is armed.
  void AlarmHandler();
  void UpdateDiskMap();

  const std::string path_;
  std::shared_ptr<thread::EventDriver> ed_;
  mutable thread::SpinLock lock_;
  StorageInfo storage_info_;
  std::unordered_map<int64_t, DiskInfo> disk_map_;
};

}  // namespace velantra::configs
