#include "kavix/cloud/connectors/aws/aws_connector_context.h"

#include <gflags/gflags.h>

DEFINE_bool(kavix_cloud_use_proxy_to_fetch_cluster_instance, false,
            "This determines whether we should use proxy server(if provided) to fetch the "
            "cluster instance details.");
