// Any bytes as the remote storage file: the checker reads what it can and
// never crashes; the figures it keeps are the members that were integers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "configs/remote_storage_object_checker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velantra::configs::RemoteStorageObjectChecker;
  static const std::string path = [] {
    char dir[] = "/tmp/remote_storage_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    std::string dir_path = dir;
    // Removed when the run ends; nothing else lives there.
    static const std::string cleanup_dir = dir_path;
    atexit([] {
      unlink((cleanup_dir + "/remote_storage.json").c_str());
      rmdir(cleanup_dir.c_str());
    });
    return dir_path + "/remote_storage.json";
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto checker = RemoteStorageObjectChecker::CreateForTesting(path);
  RemoteStorageObjectChecker::StorageInfo info;
  checker->GetRemoteStorageInfo(&info);
  RemoteStorageObjectChecker::DiskInfo disk;
  for (int64_t id = -1; id < 4; ++id) checker->GetRemoteStorageDiskInfo(id, &disk);
  return 0;
}
