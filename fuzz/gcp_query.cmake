# GCP query operations: names through the path-segment and query escaping,
# subnetwork names, network and usable-subnetwork entries.
velantra_fuzz_target(gcp_query_fuzz SOURCES gcp_query_fuzz.cc
  DEPS kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp)
