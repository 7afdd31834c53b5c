# GCP query operations: the 5000-item usable-subnetwork listing read over
# its pages, beside curl + jq fetching and reading the same pages.
velantra_benchmark(gcp_query_bench SOURCES gcp_query_bench.cc
  DEPS kavix_cloud_connectors_gcp kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp_testing)
