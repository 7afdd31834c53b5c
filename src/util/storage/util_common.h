#pragma once

#include <gflags/gflags_declare.h>

DECLARE_string(storage_proxy_nfs_mount_dir);
