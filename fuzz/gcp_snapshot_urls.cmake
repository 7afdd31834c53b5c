# GCP snapshot requests: the URL builders with arbitrary names and zones.
velantra_fuzz_target(gcp_snapshot_urls_fuzz SOURCES gcp_snapshot_urls_fuzz.cc
  DEPS kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp)
