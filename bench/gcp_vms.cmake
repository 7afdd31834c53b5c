# GCP VM management: 30 cluster VM deletions at 200 ms latency, 3 at a
# time, beside three curl lanes sending the same request chains.
velantra_benchmark(gcp_vms_bench SOURCES gcp_vms_bench.cc
  DEPS kavix_cloud_connectors_gcp kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp_testing
       kavix_cloud_base)
