# The node checks of a cluster expansion: 64 lookups through one client at
# 20 ms latency (bench/aws_expand_cluster_bench.cc).
velantra_benchmark(aws_expand_cluster_bench SOURCES aws_expand_cluster_bench.cc
  DEPS kavix_cloud_connectors_aws_ops kavix_cloud_connectors_aws_testing)
