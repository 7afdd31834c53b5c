#include "kavix/cloud/connectors/aws/flags.h"

#include <gflags/gflags.h>

DEFINE_string(aws_ebs_volume_types, "gp2,gp3,io1,io2,sc1,st1,standard",
              "Comma-separated list of supported AWS EBS volume types.");
DEFINE_string(aws_ebs_provisioned_iops_volume_types, "gp3,io1,io2",
              "Comma-separated list of supported AWS EBS volume types that support IOPS "
              "provisioning.");
DEFINE_string(aws_ebs_provisioned_throughput_volume_types, "gp3",
              "Comma-separated list of supported AWS EBS volume types that support Throughput "
              "provisioning.");
DEFINE_double(kavix_aws_connector_wait_scale, 1.0,
              "Factor applied to every wait of the AWS connector (operation and SDK retry "
              "delays, polls, time limits); below 1 only for tests against a stand-in.");
