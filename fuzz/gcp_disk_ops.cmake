# GCP disk operations: the base-name helper, the URL builders over
# arbitrary names, zones and tokens, the disk-key masking of log text, and
# the listing's page reader over arbitrary page sequences.
velantra_fuzz_target(gcp_disk_ops_fuzz SOURCES gcp_disk_ops_fuzz.cc
  DEPS kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp)
