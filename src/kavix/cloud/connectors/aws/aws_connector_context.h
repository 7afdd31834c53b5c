#pragma once

// The connection state shared by the AWS operations of one connection.

#include <gflags/gflags_declare.h>

DECLARE_bool(kavix_cloud_use_proxy_to_fetch_cluster_instance);
