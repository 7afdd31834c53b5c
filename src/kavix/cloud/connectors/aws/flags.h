#pragma once

// Settings of the AWS connector core that live beside its utilities.

#include <gflags/gflags_declare.h>

// Comma-separated lists of EBS volume types; split on every use.
DECLARE_string(aws_ebs_volume_types);
DECLARE_string(aws_ebs_provisioned_iops_volume_types);
DECLARE_string(aws_ebs_provisioned_throughput_volume_types);

// Factor on every wait of the AWS connector (see aws::ScaledWaitMsecs).
DECLARE_double(kavix_aws_connector_wait_scale);
