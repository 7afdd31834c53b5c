# GCP disk operations: a 5000-disk listing over pages beside curl + jq
# following the same pages, and a VM read with 24 disks at 20 ms latency
# beside curl --parallel --parallel-max 3 of the same GETs.
velantra_benchmark(gcp_disks_bench SOURCES gcp_disks_bench.cc
  DEPS kavix_cloud_connectors_gcp kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp_testing)
