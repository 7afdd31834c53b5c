# The new cluster's address check over a 20 000-interface listing beside jq
# (bench/azure_cluster_bench.cc); the road per step is bench/azure_cluster_road.sh.
velantra_benchmark(azure_cluster_bench SOURCES azure_cluster_bench.cc
  DEPS kavix_cloud_connectors_azure_ops kavix_cloud_connectors_azure util_base)
