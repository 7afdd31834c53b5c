#include "util/storage/util_common.h"

#include <gflags/gflags.h>

DEFINE_string(storage_proxy_nfs_mount_dir,
              "/home/velantra/data/storage_proxy/nfs_mounts",
              "Local mountpoint directory where NFS mount will occur");
