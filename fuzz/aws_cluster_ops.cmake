# The AWS cluster operations' readers of outside input.
velantra_fuzz_target(aws_ec2_instances_reply_fuzz SOURCES aws_ec2_instances_reply_fuzz.cc
  DEPS kavix_cloud_connectors_aws_ops)
