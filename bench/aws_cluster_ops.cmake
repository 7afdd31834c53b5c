# The instance listing against moto beside the aws CLI
# (bench/aws_fetch_instances_bench.cc).
velantra_benchmark(aws_fetch_instances_bench SOURCES aws_fetch_instances_bench.cc
  DEPS kavix_cloud_connectors_aws_ops kavix_cloud_connectors_aws_sdk open_util_qa)
