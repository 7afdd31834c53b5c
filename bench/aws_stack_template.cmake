# Cluster template generation beside `jq -c .` (bench/aws_stack_template_bench.cc).
velantra_benchmark(aws_stack_template_bench SOURCES aws_stack_template_bench.cc
  DEPS kavix_cloud_connectors_aws_ops)
